// The Windows side of the host layer: files, attributes, directory enumeration, ticks and the heap.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <malloc.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "io/aligned_read.h"
#include "io/directory_scan.h"
#include "io/heap.h"
#include "io/host_error.h"
#include "io/host_file.h"
#include "io/utf16.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 names are handed to CreateFileW as they are");

void* heapAlloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }
void* heapAllocZeroed(size_t bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }

void* heapRealloc(void* block, size_t bytes) {
    // HeapReAlloc takes no null block, unlike realloc.
    if (!block) return heapAlloc(bytes);
    return HeapReAlloc(GetProcessHeap(), 0, block, bytes);
}

void heapFree(void* block) {
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

void* heapAllocAligned(size_t bytes, size_t alignment) { return _aligned_malloc(bytes ? bytes : 1, alignment); }
void heapFreeAligned(void* block) { _aligned_free(block); }

const char kPathSeparator = '\\';

std::string HostErrorText(HostError error) {
    if (error == 0) return std::string();
    if (const char* own = toolErrorText(error)) return own;
    wchar_t* words = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::string text;
    if (length != 0 && words) {
        std::u16string wide(reinterpret_cast<const char16_t*>(words), length);
        text.assign(wideUtf8Length(wide.c_str()), '\0');
        wideToUtf8(wide.c_str(), reinterpret_cast<uint8_t*>(&text[0]));
    }
    if (words) LocalFree(words);
    // The system's sentence ends in a period and a line break; the messages put their own ending.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) text = "Error " + std::to_string(error);
    return text;
}

bool HostErrorIsMissing(HostError error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

namespace {

HANDLE asHandle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

static_assert(sizeof(NativeHandle) >= sizeof(HANDLE), "a HANDLE round-trips through the holder's integer");

// Names reach the host as UTF-16, never through the code page, which cannot hold every name a script gives.
// Of any length: a \\?\ name may run past 260 units, and the host, not a buffer here, decides what opens.
std::wstring wideName(const char* name) {
    std::wstring wide(utf8WideLength(name), L'\0');
    utf8ToWide(name, reinterpret_cast<char16_t*>(&wide[0]));
    return wide;
}

DWORD shareMode(uint32_t flags) {
    DWORD share = FILE_SHARE_READ;
    if ((flags & kOpenShareWriters) != 0) share |= FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    return share;
}

// The hint a read through the cache gives it.
constexpr DWORD kCachedFlags = FILE_FLAG_SEQUENTIAL_SCAN;

// Every read names its offset, so the handle's own position never matters (a handle reopened without the cache
// starts at 0). The handle is synchronous: the call returns with the read done.
int64_t readAt(void* context, void* buffer, uint32_t count, uint64_t offset, HostError* error) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(*static_cast<const HANDLE*>(context), buffer, count, &got, &at)) return got;
    const DWORD why = GetLastError();
    // A read that names its offset fails at or past the end of the file instead of delivering nothing.
    if (why == ERROR_HANDLE_EOF) return 0;
    *error = why;
    return -1;
}

// Reads without the cache take offsets and lengths in whole sectors of the volume, into memory aligned to its
// physical sector. The larger of the two serves for both: a multiple of the logical sector, and the size the
// medium reads in anyway. Without the figures (a system or file system that gives none), 4 KiB, a multiple of every
// common sector size.
DirectAlignment directAlignment(HANDLE file) {
    FILE_STORAGE_INFO storage{};
    if (!GetFileInformationByHandleEx(file, FileStorageInfo, &storage, sizeof storage) ||
        storage.LogicalBytesPerSector == 0) {
        return {4096, 4096};
    }
    uint32_t sector = storage.LogicalBytesPerSector;
    const uint32_t physical = storage.PhysicalBytesPerSectorForPerformance;
    if (physical > sector && physical % sector == 0 && physical <= kMaxDirectAlignment) sector = physical;
    return {sector, sector};
}

}  // namespace

bool HostFile::Open(const char* name, uint32_t flags) {
    Close();
    lastError = 0;
    return OpenWide(reinterpret_cast<const char16_t*>(wideName(name).c_str()), flags);
}

bool HostFile::OpenWide(const char16_t* name, uint32_t flags) {
    Close();
    lastError = 0;
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(name), GENERIC_READ, shareMode(flags), nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | kCachedFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        lastError = GetLastError();
        return false;
    }
    // Pipes and character devices (a console, NUL, a serial port) are no files to verify, and a read from
    // one may wait for ever. Files and volumes both answer FILE_TYPE_DISK; the folder run composes its paths
    // inside a folder, so a volume reaches a regular-only open only by a name no run gives.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        lastError = kHostErrorNotAFile;
        CloseHandle(h);
        return false;
    }
    handle = reinterpret_cast<NativeHandle>(h);
    openFlags = flags;
    position = 0;
    if (flags & kOpenDirect) startDirect();
    return true;
}

// The open is made again without the cache, with the same access and sharing, so that what a writer may do meanwhile
// is what the first open admitted; a volume goes the same way as a file.
bool HostFile::startDirect() {
    const HANDLE cached = asHandle(handle);
    const DirectAlignment alignment = directAlignment(cached);
    if (!usableAlignment(alignment)) {
        stopDirect(ERROR_NOT_SUPPORTED);
        return false;
    }
    bounce = static_cast<uint8_t*>(heapAllocAligned(kBounceBytes, kMaxDirectAlignment));
    if (!bounce) {
        stopDirect(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    const HANDLE uncached = ReOpenFile(cached, GENERIC_READ, shareMode(openFlags), FILE_FLAG_NO_BUFFERING);
    if (uncached == INVALID_HANDLE_VALUE) {
        stopDirect(GetLastError());
        return false;
    }
    CloseHandle(cached);
    handle = reinterpret_cast<NativeHandle>(uncached);
    offsetAlignment = alignment.offset;
    memoryAlignment = alignment.memory;
    direct = true;
    return true;
}

// Windows has no advice to drop what a read left in the cache: dropBehind only records that reads go through it.
void HostFile::stopDirect(HostError why) {
    if (direct) {
        // The cache admits any request; should even this open fail, reads stay on the uncached handle and an
        // unaligned one says why it fails.
        const HANDLE uncached = asHandle(handle);
        const HANDLE cached = ReOpenFile(uncached, GENERIC_READ, shareMode(openFlags), kCachedFlags);
        if (cached != INVALID_HANDLE_VALUE) {
            CloseHandle(uncached);
            handle = reinterpret_cast<NativeHandle>(cached);
        }
    }
    direct = false;
    dropBehind = true;
    cacheReason = why != 0 ? why : ERROR_INVALID_PARAMETER;
    heapFreeAligned(bounce);
    bounce = nullptr;
}

uint32_t HostFile::Read(void* buffer, uint32_t count) {
    lastError = 0;
    if (handle == kInvalidHandle || count == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    if (direct) {
        HANDLE h = asHandle(handle);
        const DirectAlignment alignment{offsetAlignment, memoryAlignment};
        total = readAligned(readAt, &h, alignment, bounce, position, out, count, &lastError);
        position += total;
        if (total == count || lastError == 0) return total;
        if (lastError != ERROR_INVALID_PARAMETER) {
            if (!isEdgeRequest(alignment, position, out + total, count - total)) return total;
            // The failed request took in sectors around those asked for, and the bad one may lie among those:
            // the bytes asked for are tried once more by themselves, through the cache.
            const HANDLE cached = ReOpenFile(h, GENERIC_READ, shareMode(openFlags), kCachedFlags);
            if (cached == INVALID_HANDLE_VALUE) return total;
            const NativeHandle uncached = handle;
            handle = reinterpret_cast<NativeHandle>(cached);
            lastError = 0;
            total += readCached(out + total, count - total, true);
            handle = uncached;
            CloseHandle(cached);
            return total;
        }
        // Refused after all: the rest, and every later read, goes through the cache.
        stopDirect(lastError);
        lastError = 0;
    }
    return total + readCached(out + total, count - total, dropBehind);
}

// Windows has no advice to drop what a read left in the cache, so `drop` changes nothing here.
uint32_t HostFile::readCached(uint8_t* out, uint32_t count, bool) {
    HANDLE h = asHandle(handle);
    uint32_t total = 0;
    // Ask for everything that remains; loop only on short reads.
    while (total < count) {
        const int64_t got = readAt(&h, out + total, count - total, position, &lastError);
        if (got <= 0) break;
        total += static_cast<uint32_t>(got);
        position += static_cast<uint64_t>(got);
    }
    return total;
}

uint64_t HostFile::Seek(int64_t offset, int moveMethod) {
    if (handle == kInvalidHandle) return 0;
    // Reads say where they start, so the position is the file's own.
    int64_t base = 0;
    if (moveMethod == 1) base = static_cast<int64_t>(position);
    if (moveMethod == 2) base = static_cast<int64_t>(Size());
    if (offset < 0 ? base + offset < 0 : base > INT64_MAX - offset) return 0;
    position = static_cast<uint64_t>(base + offset);
    return position;
}

uint64_t HostFile::Size() {
    LARGE_INTEGER size;
    if (handle == kInvalidHandle || !GetFileSizeEx(asHandle(handle), &size)) return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

void HostFile::Close() {
    if (handle != kInvalidHandle) {
        CloseHandle(asHandle(handle));
        handle = kInvalidHandle;
    }
    heapFreeAligned(bounce);
    bounce = nullptr;
    direct = false;
    dropBehind = false;
    cacheReason = 0;
}

bool IsDirectory(const char* path) {
    const DWORD attributes = GetFileAttributesW(wideName(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const char* path) {
    return GetFileAttributesW(wideName(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

HostError PathError(const char* path) {
    return GetFileAttributesW(wideName(path).c_str()) != INVALID_FILE_ATTRIBUTES ? 0 : GetLastError();
}

bool WriteFileWhole(const char* path, const std::string& text, HostError* error) {
    const std::wstring target = wideName(path);
    const std::wstring temporary = target + L".tamsel-" + std::to_wstring(GetCurrentProcessId());
    HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    size_t done = 0;
    HostError failed = 0;
    while (done < text.size() && failed == 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
        DWORD put = 0;
        if (!WriteFile(h, text.data() + done, chunk, &put, nullptr) || put == 0) {
            failed = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
        }
        done += put;
    }
    if (failed == 0 && !FlushFileBuffers(h)) failed = GetLastError();
    CloseHandle(h);
    if (failed == 0 && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        failed = GetLastError();
    }
    if (failed != 0) {
        DeleteFileW(temporary.c_str());
        *error = failed;
        return false;
    }
    return true;
}

bool MakeFolder(const char* path, HostError* error) {
    if (CreateDirectoryW(wideName(path).c_str(), nullptr) || IsDirectory(path)) return true;
    *error = GetLastError();
    return false;
}

std::string ResolvedPath(const char* path) {
    const std::wstring wide = wideName(*path ? path : ".");
    const DWORD units = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (units == 0) return path;
    std::wstring full(units, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), units, &full[0], nullptr);
    if (written == 0 || written >= units) return path;
    full.resize(written);
    std::string text(wideUtf8Length(reinterpret_cast<const char16_t*>(full.c_str())), '\0');
    wideToUtf8(reinterpret_cast<const char16_t*>(full.c_str()), reinterpret_cast<uint8_t*>(&text[0]));
    // Windows names compare without regard to case.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

uint32_t HostTickCount() { return GetTickCount(); }

struct DirectoryScan::State {
    HANDLE find = INVALID_HANDLE_VALUE;

    ~State() { close(); }
    void close() {
        if (find != INVALID_HANDLE_VALUE) FindClose(find);
        find = INVALID_HANDLE_VALUE;
    }
};

DirectoryScan::DirectoryScan() : state(new State) {}
DirectoryScan::~DirectoryScan() = default;

namespace {

void copyEntry(const WIN32_FIND_DATAW& data, FindEntry* entry) {
    constexpr size_t kUnits = sizeof(data.cFileName) / sizeof(data.cFileName[0]);
    static_assert(sizeof(entry->name) >= 3 * (kUnits - 1) + 1, "entry names hold what the enumeration gives");
    // The enumeration ends the name with a zero inside its array.
    const uint32_t length = wideToUtf8(reinterpret_cast<const char16_t*>(data.cFileName),
                                       reinterpret_cast<uint8_t*>(entry->name));
    entry->name[length] = 0;
    // Sizes as the enumeration reports them; for a directory that is 0.
    entry->sizeHigh = data.nFileSizeHigh;
    entry->sizeLow = data.nFileSizeLow;
    entry->isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool DirectoryScan::First(const char* pattern, FindEntry* entry) {
    state->close();
    lastError = 0;
    WIN32_FIND_DATAW data;
    state->find = FindFirstFileW(wideName(pattern).c_str(), &data);
    if (state->find == INVALID_HANDLE_VALUE) {
        lastError = GetLastError();
        return false;
    }
    copyEntry(data, entry);
    return true;
}

bool DirectoryScan::Next(FindEntry* entry) {
    if (state->find == INVALID_HANDLE_VALUE) return false;
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(state->find, &data)) {
        if (GetLastError() != ERROR_NO_MORE_FILES) lastError = GetLastError();
        // The enumeration is over; its handle goes now rather than with the scan.
        state->close();
        return false;
    }
    copyEntry(data, entry);
    return true;
}
