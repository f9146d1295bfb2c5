// UnitDigest: the digest a run compares units with, picked once when the table says which.
#pragma once

#include <cstdint>

#include "verify/run_model.h"

// Writes the last kUnitHashBytes bytes of the digest of one whole hash unit.
using UnitDigestTail = void (*)(const uint8_t* unit, uint8_t tail[kUnitHashBytes]);

struct UnitDigest {
    const char* name;  // "SHA-256" or "SHA-1"
    UnitDigestTail tailOf;
};

// SHA-256 for certificates that say so, SHA-1 otherwise.
UnitDigest unitDigestFor(bool useSha256);
