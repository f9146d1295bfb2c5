// The disc layout: where a disc keeps its content files and clips, and which names are clips. Spelled here once.
#pragma once

#include <cstdint>
#include <string>

// Folders inside a disc, relative to its root, names joined with '/'.
extern const char kContentFolder[];  // "AACS"
extern const char kStreamFolder[];   // "BDMV/STREAM"

// Content pair `index` (0 for the first): "Content000.cer" and "ContentHash000.tbl".
std::string contentCertificateName(uint32_t index);
std::string contentHashTableName(uint32_t index);
// "AACS/" before a name: how a run names a file of the content folder in its messages.
std::string inContentFolder(const std::string& name);

// The clip a table lists by number, named as its file would be: "00001.m2ts".
std::string clipFileName(uint32_t number);
// A folder's clips: five characters and ".m2ts", as the host's wildcard matches it.
extern const char kFolderClipPattern[];  // "?????.m2ts"
// An image's clips: exactly ten bytes ending in ".m2ts" or ".fmts", case included.
bool isImageClipName(const char* name);
// Whether a path names a folder inside a disc (its BDMV, STREAM or AACS folder) rather than the disc's root.
bool namesFolderInsideDisc(const char* path);
// What to tell a user who gave such a path.
extern const char kGiveDiscRoot[];

// The number a clip file's name gives: its leading decimal digits, after optional blanks and a sign.
uint32_t clipNumberOf(const char* name);
