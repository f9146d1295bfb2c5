// The records the public entry points and the engines share: sizes, the SHA-256 context, engine names.
#pragma once

#include <cstddef>
#include <cstdint>

// Named apart from the verifier's kHashUnitSize so this folder depends on nothing of the project.
constexpr uint32_t kHashUnitBytes = 196608;
constexpr size_t kSha1DigestBytes = 20;
constexpr size_t kSha256DigestBytes = 32;

// Owned by the caller, usually on its stack for one hash unit. After a compression the block holds
// message-schedule words, not message bytes.
struct Sha256Context {
    uint32_t lengthLow;
    uint32_t lengthHigh;
    uint32_t state[8];
    uint8_t block[64];
};

// The portable engine is always built; a hardware engine only where its processor family is the target.
enum class DigestEngine { Portable, X86Sha, ArmCrypto };
