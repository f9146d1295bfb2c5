// Sha256HashUnit, the one-call digest of a hash unit, against the oracle and against Init, Update, Final of
// the same unit, on every engine the machine offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "digest/sha.h"
#include "engine_scope.h"
#include "reference_sha.h"

namespace {

enum class Fill { Zeros, Ones, Random };

// The unit sits inside a buffer of exactly before + unit + after bytes, so the sanitizer build catches a read
// past either end; the bytes around it are random and must not reach the digest.
struct UnitCase {
    const char* name;
    Fill fill;
    size_t before;
    size_t after;
};

const UnitCase kUnitCases[] = {
    {"zeros", Fill::Zeros, 0, 0},
    {"ones", Fill::Ones, 0, 0},
    {"random", Fill::Random, 0, 0},
    // The hardware engines load the caller's bytes straight into registers: an odd address must not matter.
    {"random at an odd address", Fill::Random, 1, 0},
    {"random between other bytes", Fill::Random, 3, 64},
};

std::vector<uint8_t> bufferFor(const UnitCase& unitCase) {
    std::mt19937 generator(77);
    std::vector<uint8_t> buffer(unitCase.before + kHashUnitBytes + unitCase.after);
    for (uint8_t& b : buffer) b = uint8_t(generator());
    if (unitCase.fill != Fill::Random) {
        const uint8_t value = unitCase.fill == Fill::Ones ? 0xff : 0x00;
        std::fill_n(buffer.data() + unitCase.before, kHashUnitBytes, value);
    }
    return buffer;
}

class Sha256HashUnitTest : public ::testing::TestWithParam<DigestEngine> {};

TEST_P(Sha256HashUnitTest, EqualsTheOracleAndInitUpdateFinal) {
    EngineScope scope(GetParam());
    ASSERT_TRUE(scope.selected());
    for (const UnitCase& unitCase : kUnitCases) {
        SCOPED_TRACE(unitCase.name);
        const std::vector<uint8_t> buffer = bufferFor(unitCase);
        const uint8_t* unit = buffer.data() + unitCase.before;
        const std::string expected = hex(referenceSha256(std::vector<uint8_t>(unit, unit + kHashUnitBytes)));

        uint8_t oneCall[kSha256DigestBytes];
        Sha256HashUnit(unit, oneCall);
        EXPECT_EQ(hex(oneCall, sizeof oneCall), expected);

        Sha256Context context;
        Sha256Init(&context);
        Sha256Update(&context, unit);
        uint8_t threeCalls[kSha256DigestBytes];
        Sha256Final(&context, threeCalls);
        EXPECT_EQ(hex(oneCall, sizeof oneCall), hex(threeCalls, sizeof threeCalls));
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha256HashUnitTest, ::testing::ValuesIn(availableEngines(true)),
                         EngineParamName());

}  // namespace
