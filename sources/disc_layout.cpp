// The disc layout's names and the clip-name rules.
#include "sources/disc_layout.h"

#include <cctype>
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

const char kGiveDiscRoot[] = "a folder inside a disc; give the disc's root folder, the one that holds AACS and BDMV";

bool namesFolderInsideDisc(const char* path) {
    std::string last = path;
    // Either separator, as Windows takes both, and any number of them at the end.
    while (!last.empty() && (last.back() == '/' || last.back() == '\\')) last.pop_back();
    const size_t cut = last.find_last_of("/\\");
    if (cut != std::string::npos) last.erase(0, cut + 1);
    for (char& c : last) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return last == "BDMV" || last == "STREAM" || last == "AACS";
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
