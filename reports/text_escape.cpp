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

// A control character at p, as the bytes it takes: C0 and DEL, a C1 control written as UTF-8 (C2 80 to C2 9F),
// or a lone byte of the C1 range outside well-formed UTF-8, which an 8-bit terminal takes as a control. 0 for
// anything else.
size_t controlAt(const unsigned char* p, size_t sequence) {
    if (p[0] < 0x20 || p[0] == 0x7F) return 1;
    if (sequence == 2 && p[0] == 0xC2 && p[1] <= 0x9F) return 2;
    if (sequence == 0 && p[0] >= 0x80 && p[0] <= 0x9F) return 1;
    return 0;
}

}  // namespace

std::string printableName(const char* name) {
    std::string shown;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    while (*p) {
        const size_t sequence = utf8Sequence(p);
        const size_t control = controlAt(p, sequence);
        if (control == 0) {
            // A byte outside well-formed UTF-8 goes as it is, one at a time.
            const size_t length = sequence != 0 ? sequence : 1;
            shown.append(reinterpret_cast<const char*>(p), length);
            p += length;
            continue;
        }
        for (size_t i = 0; i < control; ++i) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", p[i]);
            shown += escaped;
        }
        p += control;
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
        // A C1 control stays that character, escaped, so that a report shown raw cannot steer a terminal.
        if (controlAt(p, length) == 2) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", p[1]);
            *out += escaped;
            p += 2;
            continue;
        }
        out->append(reinterpret_cast<const char*>(p), length);
        p += length;
    }
    *out += '"';
}
