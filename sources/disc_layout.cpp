// The disc layout's names and the clip-name rules.
#include "sources/disc_layout.h"

#include <cstdio>
#include <cstring>

const char kContentFolder[] = "AACS";
const char kStreamFolder[] = "BDMV/STREAM";
const char kFolderClipPattern[] = "?????.m2ts";

std::string contentCertificateName(uint32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "Content%03u.cer", index);
    return name;
}

std::string contentHashTableName(uint32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "ContentHash%03u.tbl", index);
    return name;
}

std::string inContentFolder(const std::string& name) { return std::string(kContentFolder) + "/" + name; }

// Printed as a signed number, as the table's clip numbers always were.
std::string clipFileName(uint32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.m2ts", static_cast<int>(number));
    return name;
}

bool isImageClipName(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (!dot || std::strlen(name) != 10) return false;
    return std::strcmp(dot + 1, "m2ts") == 0 || std::strcmp(dot + 1, "fmts") == 0;
}

uint32_t clipNumberOf(const char* name) {
    const char* p = name;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint32_t value = 0;
    // Wraps like a 32-bit number instead of overflowing on an absurdly long run of digits.
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
    return negative ? 0u - value : value;
}
