// Directory enumeration with a wildcard pattern, in the order an NTFS volume returns the entries.
#pragma once

#include <cstdint>
#include <memory>

#include "io/host_file.h"

struct FindEntry {
    // UTF-8: a host name of up to 259 UTF-16 units takes at most three bytes a unit, then its terminator.
    char name[3 * 259 + 1];
    uint32_t sizeHigh;
    uint32_t sizeLow;
    bool isDirectory;
};

// One enumeration, closed when the scan is destroyed. The last path component of the pattern may hold `?`
// wildcards, each matching one character, or nothing at the end of the base name; names compare without
// regard to case. Directory entries are reported with size 0.
class DirectoryScan {
public:
    DirectoryScan();
    ~DirectoryScan();
    DirectoryScan(const DirectoryScan&) = delete;
    DirectoryScan& operator=(const DirectoryScan&) = delete;

    // False when nothing matches or the folder cannot be read; LastError then tells which.
    bool First(const char* pattern, FindEntry* entry);
    // After the scan, why it may have found less than the folder holds: 0 when the folder was read whole, a
    // missing error (see HostErrorIsMissing) when it does not exist, anything else when it exists and could
    // not be read, or not all of it.
    HostError LastError() const { return lastError; }
    // False when the enumeration is exhausted.
    bool Next(FindEntry* entry);

    struct State;

private:
    std::unique_ptr<State> state;
    HostError lastError = 0;
};

// The Windows wildcard rule for one file name, shared by the POSIX enumeration and its tests.
bool WildcardMatches(const char* pattern, const char* name);
