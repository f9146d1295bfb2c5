// The two unit digests, each cut to the bytes the table keeps.
#include "verify/unit_digest.h"

#include <cstring>

#include "digest/sha.h"

namespace {

void sha256Tail(const uint8_t* unit, uint8_t tail[kUnitHashBytes]) {
    uint8_t digest[kSha256DigestBytes];
    Sha256HashUnit(unit, digest);
    std::memcpy(tail, digest + kSha256DigestBytes - kUnitHashBytes, kUnitHashBytes);
}

void sha1Tail(const uint8_t* unit, uint8_t tail[kUnitHashBytes]) {
    uint8_t digest[kSha1DigestBytes];
    Sha1HashUnit(unit, digest);
    std::memcpy(tail, digest + kSha1DigestBytes - kUnitHashBytes, kUnitHashBytes);
}

// The digest engines hash exactly this many bytes per unit.
static_assert(kHashUnitBytes == kHashUnitSize, "a unit is what the digest engines hash");

}  // namespace

UnitDigest unitDigestFor(bool useSha256) {
    if (useSha256) return {"SHA-256", sha256Tail};
    return {"SHA-1", sha1Tail};
}
