// The Windows entry point: the command line is read as UTF-16, so a name in any script reaches the tool whole
// whatever the code page, and is handed on as UTF-8.
#include <cstdint>
#include <string>
#include <vector>

#include "app/tool_main.h"
#include "io/utf16.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the wide arguments are UTF-16 units");

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments(static_cast<size_t>(argc));
    std::vector<char*> pointers;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const auto* wide = reinterpret_cast<const char16_t*>(argv[i]);
        arguments[i].assign(wideUtf8Length(wide), '\0');
        wideToUtf8(wide, reinterpret_cast<uint8_t*>(&arguments[i][0]));
        pointers.push_back(&arguments[i][0]);
    }
    pointers.push_back(nullptr);
    return toolMain(argc, pointers.data());
}
