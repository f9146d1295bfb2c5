// Escaping names for the terminal and for JSON.
#include "reports/text_escape.h"

#include <cstdint>
#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at p (1 to 4), or 0 when the bytes there do not form one.
size_t utf8Sequence(const unsigned char* p) {
    if (p[0] < 0x80) return 1;
    size_t length = 0;
    uint32_t lowest = 0;
    if ((p[0] & 0xE0) == 0xC0) {
        length = 2;
        lowest = 0x80;
    } else if ((p[0] & 0xF0) == 0xE0) {
        length = 3;
        lowest = 0x800;
    } else if ((p[0] & 0xF8) == 0xF0) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    uint32_t code = p[0] & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        // A NUL ends the text, and it fails this test too, so nothing past the end is read.
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not well-formed.
    if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

}  // namespace

std::string printableName(const char* name) {
    std::string shown;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

void appendJsonString(std::string* out, const char* text) {
    *out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
            ++p;
            continue;
        }
        const size_t length = c < 0x20 || c == 0x7F ? 0 : utf8Sequence(p);
        if (length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            *out += escaped;
            ++p;
            continue;
        }
        out->append(reinterpret_cast<const char*>(p), length);
        p += length;
    }
    *out += '"';
}
