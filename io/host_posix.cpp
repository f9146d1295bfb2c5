// The POSIX side of the host layer: files, attributes, directory enumeration, ticks and the heap.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/aligned_read.h"
#include "io/directory_scan.h"
#include "io/heap.h"
#include "io/host_error.h"
#include "io/host_file.h"
#include "io/utf16.h"

void* heapAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void* heapAllocZeroed(size_t bytes) { return std::calloc(1, bytes ? bytes : 1); }
void* heapRealloc(void* block, size_t bytes) { return std::realloc(block, bytes ? bytes : 1); }
void heapFree(void* block) { std::free(block); }
void* heapAllocAligned(size_t bytes, size_t alignment) {
    void* block = nullptr;
    return posix_memalign(&block, alignment, bytes ? bytes : 1) == 0 ? block : nullptr;
}
void heapFreeAligned(void* block) { std::free(block); }

const char kPathSeparator = '/';

namespace {
// Both forms of strerror_r, as the C library declares it: the text in the caller's buffer (an int result) or
// wherever the library put it (a pointer).
[[maybe_unused]] const char* errorTextOf(int result, const char* buffer) {
    return result == 0 || buffer[0] != '\0' ? buffer : "Unknown error";
}
[[maybe_unused]] const char* errorTextOf(const char* result, const char*) { return result; }
}  // namespace

// strerror_r, since strerror may keep its text in one buffer for all threads and two readers may ask at once.
std::string HostErrorText(HostError error) {
    if (error == 0) return std::string();
    if (const char* own = toolErrorText(error)) return own;
    char buffer[256] = {};
    return errorTextOf(strerror_r(static_cast<int>(error), buffer, sizeof buffer), buffer);
}

bool HostErrorIsMissing(HostError error) { return error == ENOENT || error == ENOTDIR; }

bool HostFile::Open(const char* name, uint32_t flags) {
    Close();
    lastError = 0;
    int fd;
    // Without O_NONBLOCK, opening a FIFO waits for a writer for ever; the file's kind is checked first and
    // blocking reads are restored once it is known to be a file.
    do {
        fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        lastError = static_cast<HostError>(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        lastError = static_cast<HostError>(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !(S_ISBLK(st.st_mode) && (flags & kOpenRegularOnly) == 0)) {
        lastError = kHostErrorNotAFile;
        ::close(fd);
        return false;
    }
    int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        lastError = static_cast<HostError>(errno);
        ::close(fd);
        return false;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    handle = fd;
    openFlags = flags;
    position = 0;
    if (flags & kOpenDirect) startDirect();
    return true;
}

namespace {

int64_t readAt(void* context, void* buffer, uint32_t count, uint64_t offset, HostError* error) {
    const int fd = *static_cast<const int*>(context);
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, count, static_cast<off_t>(offset));
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        *error = static_cast<HostError>(errno);
        return -1;
    }
}

// Reads on the descriptor go around the cache, or through it; false when the system refuses.
bool setDirectFlag(int fd, bool on) {
#if defined(__linux__) && defined(O_DIRECT)
    const int status = fcntl(fd, F_GETFL);
    return status >= 0 && fcntl(fd, F_SETFL, on ? status | O_DIRECT : status & ~O_DIRECT) == 0;
#else
    (void)fd;
    (void)on;
    errno = ENOTSUP;
    return false;
#endif
}

#ifdef __linux__
// The direct-read alignment the file system reports, else the block device's logical block, else the largest
// block common storage has. A report of none is not taken as a refusal: an emulator may leave the figures out,
// and the system itself refuses the flag, or the first read, where a file cannot be read directly.
void directAlignment(int fd, DirectAlignment* alignment) {
    *alignment = {4096, 4096};
#ifdef STATX_DIOALIGN
    struct statx info;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 && (info.stx_mask & STATX_DIOALIGN) != 0 &&
        info.stx_dio_offset_align != 0 && info.stx_dio_mem_align != 0) {
        *alignment = {info.stx_dio_offset_align, info.stx_dio_mem_align};
        return;
    }
#endif
    struct stat st;
    int logicalBlock = 0;
    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ioctl(fd, BLKSSZGET, &logicalBlock) == 0 && logicalBlock > 0) {
        *alignment = {static_cast<uint32_t>(logicalBlock), static_cast<uint32_t>(logicalBlock)};
    }
}
#endif

}  // namespace

bool HostFile::startDirect() {
    const int fd = static_cast<int>(handle);
#if defined(__linux__) && defined(O_DIRECT)
    DirectAlignment alignment{};
    directAlignment(fd, &alignment);
    if (!usableAlignment(alignment)) {
        stopDirect(EINVAL);
        return false;
    }
    bounce = static_cast<uint8_t*>(heapAllocAligned(kBounceBytes, kMaxDirectAlignment));
    if (!bounce) {
        stopDirect(ENOMEM);
        return false;
    }
    // A file system without direct reads refuses the flag here, or its first read with EINVAL.
    if (!setDirectFlag(fd, true)) {
        stopDirect(static_cast<HostError>(errno));
        return false;
    }
    offsetAlignment = alignment.offset;
    memoryAlignment = alignment.memory;
    direct = true;
    return true;
#elif defined(F_NOCACHE)
    // Reads bypass the cache with no alignment asked of them.
    if (fcntl(fd, F_NOCACHE, 1) != 0) {
        stopDirect(static_cast<HostError>(errno));
        return false;
    }
    return true;
#else
    (void)fd;
    stopDirect(ENOTSUP);
    return false;
#endif
}

void HostFile::stopDirect(HostError why) {
    if (direct) setDirectFlag(static_cast<int>(handle), false);
    direct = false;
    dropBehind = true;
    cacheReason = why != 0 ? why : EINVAL;
    heapFreeAligned(bounce);
    bounce = nullptr;
}

bool HostFile::OpenWide(const char16_t* name, uint32_t flags) {
    // File names are UTF-8 here.
    std::string narrow(wideUtf8Length(name), '\0');
    wideToUtf8(name, reinterpret_cast<uint8_t*>(&narrow[0]));
    return Open(narrow.c_str(), flags);
}

uint32_t HostFile::Read(void* buffer, uint32_t count) {
    lastError = 0;
    if (handle == kInvalidHandle || count == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    if (direct) {
        int fd = static_cast<int>(handle);
        const DirectAlignment alignment{offsetAlignment, memoryAlignment};
        total = readAligned(readAt, &fd, alignment, bounce, position, out, count, &lastError);
        position += total;
        if (total == count || lastError == 0) return total;
        if (lastError != EINVAL) {
            if (!isEdgeRequest(alignment, position, out + total, count - total)) return total;
            // The failed request took in bytes around those asked for, and the bad one may lie among those: the
            // bytes asked for are tried once more by themselves, through the cache.
            if (!setDirectFlag(fd, false)) return total;
            lastError = 0;
            total += readCached(out + total, count - total, true);
            setDirectFlag(fd, true);
            return total;
        }
        // Refused after all: the rest, and every later read, goes through the cache.
        stopDirect(lastError);
        lastError = 0;
    }
    return total + readCached(out + total, count - total, dropBehind);
}

uint32_t HostFile::readCached(uint8_t* out, uint32_t count, bool drop) {
    int fd = static_cast<int>(handle);
    const uint64_t start = position;
    uint32_t total = 0;
    // Ask for everything that remains; loop only on short reads.
    while (total < count) {
        const int64_t got = readAt(&fd, out + total, count - total, position, &lastError);
        if (got <= 0) break;
        total += static_cast<uint32_t>(got);
        position += static_cast<uint64_t>(got);
    }
#ifdef POSIX_FADV_DONTNEED
    if (drop && total != 0) {
        posix_fadvise(fd, static_cast<off_t>(start), static_cast<off_t>(total), POSIX_FADV_DONTNEED);
    }
#else
    // No advice to drop with here (macOS reads such files with F_NOCACHE instead).
    (void)drop;
    (void)start;
#endif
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
    struct stat st;
    if (handle == kInvalidHandle || fstat(static_cast<int>(handle), &st) != 0) return 0;
    if (!S_ISBLK(st.st_mode)) return static_cast<uint64_t>(st.st_size);
    // A block device reports no size in its status; its end, found by a seek, is its size. Reads say where
    // they start, so the descriptor's own position does not matter.
    const off_t end = ::lseek(static_cast<int>(handle), 0, SEEK_END);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

void HostFile::Close() {
    if (handle != kInvalidHandle) {
        ::close(static_cast<int>(handle));
        handle = kInvalidHandle;
    }
    heapFreeAligned(bounce);
    bounce = nullptr;
    direct = false;
    dropBehind = false;
    cacheReason = 0;
}

bool IsDirectory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

HostError PathError(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? 0 : static_cast<HostError>(errno);
}

bool WriteFileWhole(const char* path, const std::string& text, HostError* error) {
    const std::string temporary = std::string(path) + ".tamsel-" + std::to_string(getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = static_cast<HostError>(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    HostError failed = done == text.size() ? 0 : static_cast<HostError>(errno != 0 ? errno : EIO);
    if (failed == 0 && ::fsync(fd) != 0) failed = static_cast<HostError>(errno);
    if (::close(fd) != 0 && failed == 0) failed = static_cast<HostError>(errno);
    if (failed == 0 && ::rename(temporary.c_str(), path) != 0) failed = static_cast<HostError>(errno);
    if (failed != 0) {
        ::unlink(temporary.c_str());
        *error = failed;
        return false;
    }
    return true;
}

bool MakeFolder(const char* path, HostError* error) {
    if (::mkdir(path, 0755) == 0 || (errno == EEXIST && IsDirectory(path))) return true;
    *error = static_cast<HostError>(errno);
    return false;
}

std::string ResolvedPath(const char* path) {
    std::string given = *path ? path : ".";
    std::string rest;
    // Resolve the longest part that exists; what is left is appended as it was given.
    for (;;) {
        if (char* real = realpath(given.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            return rest.empty() ? resolved : resolved + "/" + rest;
        }
        const size_t slash = given.find_last_of('/');
        const std::string last = slash == std::string::npos ? given : given.substr(slash + 1);
        rest = rest.empty() ? last : last + "/" + rest;
        // The current folder and the root always resolve, so this ends.
        if (slash == std::string::npos) {
            given = ".";
        } else if (slash == 0) {
            given = "/";
        } else {
            given.erase(slash);
        }
    }
}

uint32_t HostTickCount() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

struct DirectoryScan::State {
    std::vector<FindEntry> entries;
    size_t next = 0;
};

DirectoryScan::DirectoryScan() = default;
DirectoryScan::~DirectoryScan() = default;

namespace {

// The order an NTFS volume keeps its index in: names compared by their upper-case form.
bool ntfsOrder(const FindEntry& a, const FindEntry& b) {
    for (size_t i = 0;; ++i) {
        unsigned char ca = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(a.name[i])));
        unsigned char cb = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(b.name[i])));
        if (ca != cb) return ca < cb;
        if (ca == 0) return false;
    }
}

}  // namespace

bool DirectoryScan::First(const char* pattern, FindEntry* entry) {
    state.reset(new State);
    lastError = 0;
    std::string full(pattern);
    size_t slash = full.rfind('/');
    std::string folder = slash == std::string::npos ? "." : full.substr(0, slash + 1);
    std::string mask = slash == std::string::npos ? full : full.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        lastError = static_cast<HostError>(errno);
        return false;
    }
    for (;;) {
        errno = 0;
        struct dirent* d = readdir(dir);
        if (!d) {
            // A folder that fails part way is not one that ended: what it hid would be called missing.
            if (errno != 0) lastError = static_cast<HostError>(errno);
            break;
        }
        if (std::strlen(d->d_name) >= sizeof(entry->name)) continue;
        if (!WildcardMatches(mask.c_str(), d->d_name)) continue;
        FindEntry found{};
        std::strcpy(found.name, d->d_name);
        struct stat st;
        if (stat((folder + d->d_name).c_str(), &st) != 0) {
            // Gone since it was listed is no fault; a name that cannot be looked at is.
            if (errno != ENOENT) lastError = static_cast<HostError>(errno);
            continue;
        }
        found.isDirectory = S_ISDIR(st.st_mode);
        uint64_t size = found.isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
        found.sizeHigh = static_cast<uint32_t>(size >> 32);
        found.sizeLow = static_cast<uint32_t>(size);
        state->entries.push_back(found);
    }
    closedir(dir);
    std::sort(state->entries.begin(), state->entries.end(), ntfsOrder);
    return Next(entry);
}

bool DirectoryScan::Next(FindEntry* entry) {
    if (!state || state->next >= state->entries.size()) return false;
    *entry = state->entries[state->next++];
    return true;
}
