// The Windows side of the host layer: files, attributes, directory enumeration, ticks and the heap.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>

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

}  // namespace

bool HostFile::Open(const char* name, uint32_t flags) {
    Close();
    lastError = 0;
    return OpenWide(reinterpret_cast<const char16_t*>(wideName(name).c_str()), flags);
}

bool HostFile::OpenWide(const char16_t* name, uint32_t flags) {
    Close();
    lastError = 0;
    DWORD share = FILE_SHARE_READ;
    if ((flags & kOpenShareWriters) != 0) share |= FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(name), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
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
    return true;
}

uint32_t HostFile::Read(void* buffer, uint32_t count) {
    lastError = 0;
    if (handle == kInvalidHandle || count == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    // Ask for everything that remains; loop only on short reads.
    while (total < count) {
        DWORD got = 0;
        if (!ReadFile(asHandle(handle), out + total, count - total, &got, nullptr)) {
            lastError = GetLastError();
            break;
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

uint64_t HostFile::Seek(int64_t offset, int moveMethod) {
    if (handle == kInvalidHandle) return 0;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(asHandle(handle), distance, &position, static_cast<DWORD>(moveMethod))) return 0;
    return static_cast<uint64_t>(position.QuadPart);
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
