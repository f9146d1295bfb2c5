// Direct reads split into requests the system accepts: every byte exact, no request the system would refuse.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "io/aligned_read.h"
#include "io/heap.h"

namespace {

// A file read around the cache: it refuses what a real one refuses (EINVAL for an unaligned request), and may
// fail at one byte as a bad sector does.
struct StrictFile {
    // The file's content; a request reaching past its size gets only the bytes that remain, and
    // one starting at or past the end gets 0.
    std::vector<uint8_t> bytes;
    // The offset field is the multiple that both a request's offset and its count must be; the
    // memory field is the multiple the buffer's address must be.
    DirectAlignment alignment;
    // A request fails with EIO only when this byte lies strictly after its first byte and before
    // its end, so the default fails nothing.
    uint64_t failsAt = UINT64_MAX;
    // Counts EINVAL refusals; every test expects it to stay 0, which proves readAligned never sent
    // an unaligned request.
    int refused = 0;
    int requests = 0;
};

// Stands in for the system read: it returns the bytes copied, 0 at the end, or -1 with *error set,
// and checks alignment before the bad byte, so a misaligned request over the bad byte reports
// EINVAL, not EIO.
int64_t strictReadAt(void* context, void* buffer, uint32_t count, uint64_t offset, HostError* error) {
    auto* file = static_cast<StrictFile*>(context);
    ++file->requests;
    // For example, with a 4096 block an offset of 2048 or a count of 10000 is refused, as is a
    // buffer 3 bytes past an aligned address.
    if (offset % file->alignment.offset != 0 || count % file->alignment.offset != 0 ||
        reinterpret_cast<uintptr_t>(buffer) % file->alignment.memory != 0) {
        ++file->refused;
        *error = EINVAL;
        return -1;
    }
    if (offset < file->failsAt && file->failsAt < offset + count) {
        *error = EIO;
        return -1;
    }
    if (offset >= file->bytes.size()) return 0;
    // For example, a file of 393216 + 1000 bytes read at 393216 for 196608 copies n = 1000.
    const uint64_t n = std::min<uint64_t>(count, file->bytes.size() - offset);
    std::memcpy(buffer, file->bytes.data() + offset, n);
    return static_cast<int64_t>(n);
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // Without i >> 9, bytes 512 apart would be equal, because 131 * 512 is a multiple of 256; with
    // it, index 0 gives 0 and index 512 gives 1, so data from the wrong sector cannot match by
    // chance.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return bytes;
}

struct Buffers {
    // The target is 1 MiB aligned to 4096, large enough for the 600000-byte case plus its shift,
    // so bufferShift gives a known misalignment.
    Buffers()
        : bounce(static_cast<uint8_t*>(heapAllocAligned(kBounceBytes, kMaxDirectAlignment))),
          target(static_cast<uint8_t*>(heapAllocAligned(1 << 20, 4096))) {}
    ~Buffers() {
        heapFreeAligned(bounce);
        heapFreeAligned(target);
    }
    uint8_t* bounce;
    uint8_t* target;
};

}  // namespace

TEST(ReadAligned, EveryShapeOfRequestGetsExactBytesWithoutARefusedRequest) {
    struct Case {
        const char* what;
        uint32_t block, memory;
        size_t fileSize;
        uint64_t offset;
        uint32_t count;
        size_t bufferShift;  // bytes past an aligned address
        uint32_t expected;
    };
    const Case cases[] = {
        {"aligned whole units", 4096, 4096, 600000, 196608, 196608, 0, 196608},
        {"unaligned offset and length", 4096, 4096, 600000, 2048, 10000, 0, 10000},
        {"unaligned memory", 512, 512, 100000, 0, 70000, 3, 70000},
        {"one sector into a stack-like buffer", 4096, 512, 100000, 6144, 2048, 8, 2048},
        {"file's tail: shorter than asked", 4096, 4096, 393216 + 1000, 393216, 196608, 0, 1000},
        {"tail not a multiple of the block", 512, 512, 5 * 512 + 17, 512, 8192, 0, 4 * 512 + 17},
        {"starting past the end", 4096, 4096, 8192, 12288, 4096, 0, 0},
        {"starting inside the last block", 4096, 4096, 8192 + 100, 8192 + 50, 4096, 0, 50},
        {"larger than the edge buffer, unaligned memory", 4096, 4096, 700000, 100, 600000, 1, 600000},
        {"large block", 65536, 65536, 300000, 70000, 100000, 0, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StrictFile file{pattern(c.fileSize), {c.block, c.memory}};
        Buffers buffers;
        // A shift of 3 against a 512-byte memory alignment can never be aligned, so the edge bytes
        // must pass through the bounce buffer.
        uint8_t* out = buffers.target + c.bufferShift;
        // 0xEE marks bytes never written, for the check that nothing past the delivered count is
        // touched.
        std::memset(out, 0xEE, c.count);
        // Starting at 1 shows that readAligned sets the error to 0 on success rather than leaving
        // it alone.
        HostError error = 1;
        const uint32_t got = readAligned(strictReadAt, &file, file.alignment, buffers.bounce, c.offset, out,
                                         c.count, &error);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(file.refused, 0);
        if (got != 0) {
            ASSERT_EQ(std::memcmp(out, file.bytes.data() + c.offset, got), 0);
        }
        // Nothing past what was delivered is written.
        if (got < c.count) {
            EXPECT_EQ(out[got], 0xEE);
        }
        EXPECT_TRUE(usableAlignment(file.alignment));
    }
}

TEST(ReadAligned, AFailedRequestDeliversNothingAndSaysWhy) {
    StrictFile file{pattern(400000), {4096, 4096}};
    file.failsAt = 300000;  // inside block 73
    Buffers buffers;
    HostError error = 0;
    // 393216 bytes are 96 blocks of 4096, so the request covers the bad byte at 300000.
    const uint32_t got = readAligned(strictReadAt, &file, file.alignment, buffers.bounce, 0, buffers.target, 393216,
                                     &error);
    EXPECT_EQ(error, static_cast<HostError>(EIO));
    EXPECT_EQ(file.refused, 0);
    // The whole request failed; nothing it delivered is claimed.
    EXPECT_EQ(got, 0u);

    // A request that begins past the bad byte is unaffected.
    error = 0;
    // 303104 is 74 * 4096, the first block boundary after 300000, so this request starts past the
    // bad byte.
    EXPECT_EQ(readAligned(strictReadAt, &file, file.alignment, buffers.bounce, 303104, buffers.target, 4096, &error),
              4096u);
    EXPECT_EQ(error, 0u);
}

TEST(ReadAligned, OnlyPowersOfTwoUpToTheEdgeBufferAreUsable) {
    const DirectAlignment usable[] = {{1, 1}, {512, 4}, {4096, 4096}, {65536, 512}};
    // Zero, a size that is not a power of two such as 3000, and 131072 on either side are
    // rejected; 65536 is still accepted.
    const DirectAlignment unusable[] = {{0, 512}, {512, 0}, {3000, 512}, {131072, 512}, {512, 131072}};
    for (const DirectAlignment& a : usable) EXPECT_TRUE(usableAlignment(a)) << a.offset << "/" << a.memory;
    for (const DirectAlignment& a : unusable) EXPECT_FALSE(usableAlignment(a)) << a.offset << "/" << a.memory;
}
