// HostFile and the path helpers: the only way the tool opens, reads and inspects host files.
#pragma once

#include <cstdint>
#include <string>

constexpr int kSeekBegin = 0;

// Why a host call failed: errno on POSIX, the system's error code on Windows, or one of the tool's own reasons
// below; 0 when nothing failed or nothing is known.
using HostError = uint32_t;
constexpr HostError kHostErrorNotAFile = 0xFFFF0001u;   // a FIFO, socket, terminal or folder where a file must be
constexpr HostError kHostErrorEmpty = 0xFFFF0002u;      // a file with nothing in it where content must be
constexpr HostError kHostErrorTooLarge = 0xFFFF0003u;   // larger than the caller takes
constexpr HostError kHostErrorShortRead = 0xFFFF0004u;  // it ended before the size it reported
// The system's words for it, "No such file or directory" style, without a final period; empty for 0.
std::string HostErrorText(HostError error);
// Whether it says that nothing of that name exists: the path, or a folder on the way to it.
bool HostErrorIsMissing(HostError error);

// A native file handle: a Windows HANDLE or a POSIX descriptor, -1 when none is open.
using NativeHandle = intptr_t;
constexpr NativeHandle kInvalidHandle = -1;

// What an open admits besides the default. By default a regular file or a block device opens, the two
// things a disc image can be; anything else (a FIFO, a socket, a terminal, a directory) is refused at once,
// never waited on.
constexpr uint32_t kOpenRegularOnly = 1;   // content files and clips: a regular file and nothing else
constexpr uint32_t kOpenShareWriters = 2;  // Windows: admit processes that hold the file open for writing,
                                           // as a copy still being written does; POSIX never locks
// Read around the system's file cache where the system allows, so that what is read is what the medium holds
// and a read of a whole disc evicts nothing else. Where it does not (a file system that refuses, a system
// without it), reads go through the cache, and where the system takes the advice, what they leave there is
// dropped behind them; CacheReason says why.
constexpr uint32_t kOpenDirect = 4;

class HostFile {
public:
    HostFile() = default;
    ~HostFile() { Close(); }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // Open an existing file for reading, shared with other readers (and writers, with kOpenShareWriters);
    // the tool never writes a file. Reads are hinted as sequential.
    bool Open(const char* name, uint32_t flags = 0);
    bool OpenWide(const char16_t* name, uint32_t flags = 0);
    // Returns the bytes delivered, any count in one call; stops early only when the OS fails or reports the
    // end of the file.
    uint32_t Read(void* buffer, uint32_t count);
    // Returns the new position, or 0 when the OS refuses.
    uint64_t Seek(int64_t offset, int moveMethod);
    // 0 when the size cannot be read. For a block device, the size of the device.
    uint64_t Size();
    void Close();
    bool IsOpen() const { return handle != kInvalidHandle; }
    // Why the last Open or Read failed or fell short; 0 after a read that ended at the end of the file.
    HostError LastError() const { return lastError; }
    // Opened with kOpenDirect: why its reads go through the system's cache after all; 0 while they go around it.
    HostError CacheReason() const { return cacheReason; }

private:
    bool startDirect();
    void stopDirect(HostError why);
    uint32_t readCached(uint8_t* out, uint32_t count, bool drop);

    NativeHandle handle = kInvalidHandle;
    HostError lastError = 0;
    HostError cacheReason = 0;
    uint32_t openFlags = 0;     // as Open was given them: a file opened again is shared as the first time
    uint64_t position = 0;      // where the next Read starts
    bool direct = false;        // reads go around the cache, in aligned requests
    bool dropBehind = false;    // reads go through the cache, and what they leave there is dropped
    uint32_t offsetAlignment = 1;
    uint32_t memoryAlignment = 1;
    uint8_t* bounce = nullptr;  // the aligned buffer a direct read's edges go through
};

// Sizes are counted in 32 bits, and the buffer holds two bytes more: no file of 4 GiB or more is loaded.
constexpr uint64_t kLoadWholeFileLimit = 0xFFFFFFFDu;

// The whole file followed by two NUL bytes, from the process heap (heapFree), or null when the file is
// missing, not a regular file, empty, larger than maxBytes (the caller's own limit, at most
// kLoadWholeFileLimit), cannot be allocated or cannot be read in full. The size is checked before any byte
// is read or allocated.
// *error (when given) says why it gave nothing.
uint8_t* LoadWholeFile(const char* name, uint64_t* size, uint64_t maxBytes = kLoadWholeFileLimit,
                       HostError* error = nullptr);
bool IsDirectory(const char* path);
bool PathExists(const char* path);
// 0 when the path can be seen, else why not.
HostError PathError(const char* path);

// The only writes the tool makes: a report file the user named (a map of the areas to read again), never a disc.
// Writes `text` whole or not at all: into a new file beside `path`, then renamed over it; *error says why not.
bool WriteFileWhole(const char* path, const std::string& text, HostError* error);
// Makes a folder; true when one is there afterwards.
bool MakeFolder(const char* path, HostError* error);
// The path with the links, "." and ".." of its existing part resolved and made absolute, so that two paths can
// be compared; the part that does not exist yet is kept as given.
std::string ResolvedPath(const char* path);

// Milliseconds since some fixed moment, wrapping at 2^32.
uint32_t HostTickCount();

// The path separator that folder-run paths are joined with on this host.
extern const char kPathSeparator;