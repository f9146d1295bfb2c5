// Splitting a read into requests a direct read accepts.
#include "io/aligned_read.h"

#include <cstring>

namespace {

bool powerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

bool usableAlignment(DirectAlignment alignment) {
    return powerOfTwo(alignment.offset) && powerOfTwo(alignment.memory) && alignment.offset <= kMaxDirectAlignment &&
           alignment.memory <= kMaxDirectAlignment;
}

bool isEdgeRequest(DirectAlignment alignment, uint64_t offset, const void* buffer, uint32_t count) {
    return offset % alignment.offset != 0 || reinterpret_cast<uintptr_t>(buffer) % alignment.memory != 0 ||
           count < alignment.offset;
}

uint32_t readAligned(ReadAtFunction readAt, void* context, DirectAlignment alignment, uint8_t* bounce,
                     uint64_t offset, void* buffer, uint32_t count, HostError* error) {
    *error = 0;
    const uint32_t block = alignment.offset;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < count) {
        const uint64_t at = offset + total;
        const uint32_t want = count - total;
        if (!isEdgeRequest(alignment, at, out + total, want)) {
            // The bulk goes straight into the caller's buffer.
            const uint32_t length = want - want % block;
            const int64_t got = readAt(context, out + total, length, at, error);
            if (got <= 0) break;
            total += static_cast<uint32_t>(got);
            continue;
        }
        // An edge: the whole blocks around it, then only the bytes asked for.
        const uint64_t base = at - at % block;
        const uint32_t skip = static_cast<uint32_t>(at - base);
        const uint64_t span = (uint64_t(skip) + want + block - 1) / block * block;
        const uint32_t length = span < kBounceBytes ? static_cast<uint32_t>(span) : kBounceBytes;
        const int64_t got = readAt(context, bounce, length, base, error);
        // Nothing at or after the position: the file ends before it.
        if (got <= static_cast<int64_t>(skip)) break;
        const uint32_t available = static_cast<uint32_t>(got) - skip;
        const uint32_t take = available < want ? available : want;
        std::memcpy(out + total, bounce + skip, take);
        total += take;
    }
    return total;
}
