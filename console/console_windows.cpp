// The Windows console: text written as UTF-16, colours as text attributes of the screen buffer, widths, errors
// and Ctrl+C.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console_os.h"

namespace {

HANDLE asHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

void (*gOnInterrupt)() = nullptr;

// The system runs this on a thread of its own, so it may take locks and print.
BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    gOnInterrupt();
    return TRUE;
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// The text as the console's own characters, each new line as CR LF as a text-mode stream would write it.
// Malformed UTF-8 shows as U+FFFD.
std::wstring consoleText(const char* text, size_t length) {
    std::string lines;
    lines.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') lines += '\r';
        lines += text[i];
    }
    const int size = static_cast<int>(lines.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, lines.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, lines.data(), size, &wide[0], units);
    return wide;
}

}  // namespace

// The bytes through the C runtime would reach a console through a code page, or the runtime's own conversion,
// and a name in another script would not show; WriteConsoleW takes the characters themselves. The standard
// handles stay what they were at start for the whole run.
void consoleWrite(bool toError, const char* text, size_t length) {
    static const bool outputIsConsole = isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
    static const bool errorIsConsole = isConsole(GetStdHandle(STD_ERROR_HANDLE));
    std::FILE* stream = toError ? stderr : stdout;
    if (toError ? errorIsConsole : outputIsConsole) {
        const std::wstring wide = consoleText(text, length);
        // Whatever the C stream still holds goes first, so the order stays.
        std::fflush(stream);
        const HANDLE handle = GetStdHandle(toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
        DWORD written = 0;
        const DWORD units = static_cast<DWORD>(wide.size());
        if (units > 0 && WriteConsoleW(handle, wide.data(), units, &written, nullptr)) return;
    }
    std::fwrite(text, 1, length, stream);
}

intptr_t consoleOutputHandle() { return reinterpret_cast<intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)); }

// Fails when standard output is redirected to a file or pipe; the caller then keeps 0 and nothing is coloured.
bool consoleReadAttributes(intptr_t handle, uint16_t* attributes) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(asHandle(handle), &info)) return false;
    *attributes = info.wAttributes;
    return true;
}

// The console keeps the attribute word itself, so restoring is just another write of the saved word.
bool consoleWriteAttributes(intptr_t handle, uint16_t attributes, uint16_t) {
    return SetConsoleTextAttribute(asHandle(handle), attributes) != 0;
}

bool consoleIsInteractive(intptr_t handle) { return isConsole(asHandle(handle)); }

void consoleClearToLineEnd(intptr_t handle) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(asHandle(handle), &info)) return;
    const DWORD count = info.dwSize.X > info.dwCursorPosition.X ? DWORD(info.dwSize.X - info.dwCursorPosition.X) : 0;
    DWORD written = 0;
    FillConsoleOutputCharacterA(asHandle(handle), ' ', count, info.dwCursorPosition, &written);
    FillConsoleOutputAttribute(asHandle(handle), info.wAttributes, count, info.dwCursorPosition, &written);
}

unsigned consoleOutputColumns(intptr_t handle) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(asHandle(handle), &info)) return 0;
    return unsigned(info.srWindow.Right - info.srWindow.Left + 1);
}

bool consoleErrorIsTerminal() { return isConsole(GetStdHandle(STD_ERROR_HANDLE)); }

unsigned consoleErrorColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return unsigned(info.srWindow.Right - info.srWindow.Left + 1);
}

// The C runtime keeps the system's error of a failed WriteFile; one it raised itself has only errno.
std::string consoleLastErrorText() {
    const DWORD error = GetLastError();
    const int runtimeError = errno;
    char* words = nullptr;
    const DWORD length =
        error == 0 ? 0
                   : FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, 0, reinterpret_cast<char*>(&words), 0, nullptr);
    if (length == 0) return std::strerror(runtimeError);
    std::string text(words, length);
    LocalFree(words);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

void consoleWatchInterrupts(void (*onInterrupt)()) {
    gOnInterrupt = onInterrupt;
    SetConsoleCtrlHandler(onControl, TRUE);
}

void consoleEndInterrupted() { std::_Exit(130); }
