// LoadWholeFile: a small file read whole into a heap buffer with two NUL bytes after it.
#include "io/heap.h"
#include "io/host_file.h"

uint8_t* LoadWholeFile(const char* name, uint64_t* size, uint64_t maxBytes, HostError* error) {
    *size = 0;
    HostError ignored = 0;
    HostError& why = error ? *error : ignored;
    why = 0;
    HostFile file;
    if (!file.Open(name, kOpenRegularOnly)) {
        why = file.LastError();
        return nullptr;
    }
    uint64_t fullSize = file.Size();
    // A file above the limit is refused rather than read in part.
    if (fullSize == 0) {
        why = kHostErrorEmpty;
        return nullptr;
    }
    if (fullSize > maxBytes || fullSize > kLoadWholeFileLimit) {
        why = kHostErrorTooLarge;
        return nullptr;
    }
    uint32_t length = static_cast<uint32_t>(fullSize);
    auto* buffer = static_cast<uint8_t*>(heapAlloc(static_cast<size_t>(length) + 2));
    if (!buffer) return nullptr;
    // A short read would leave unread bytes in the buffer; callers get nothing instead.
    if (file.Read(buffer, length) != length) {
        why = file.LastError() != 0 ? file.LastError() : kHostErrorShortRead;
        heapFree(buffer);
        return nullptr;
    }
    buffer[length] = 0;
    buffer[length + 1] = 0;
    *size = length;
    return buffer;
}
