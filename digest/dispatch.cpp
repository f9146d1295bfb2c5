// Picks the engine once per process from what the processor offers; tests and benchmarks may override it.
#include "digest/sha.h"
#include "digest/sha_engine.h"

namespace {

// Detection runs once, on the first call; every later call returns that same pointer, null when no
// hardware engine is usable.
const DigestEngineTable* hardwareEngine() {
    static const DigestEngineTable* const detected = detectHardwareEngine();
    return detected;
}

// A reference, so selectDigestEngine can replace the choice; it starts at the detected hardware
// engine, else the portable one.
const DigestEngineTable*& chosenEngine() {
    static const DigestEngineTable* chosen = hardwareEngine() ? hardwareEngine() : &kPortableEngine;
    return chosen;
}

}  // namespace

const DigestEngineTable& currentDigestEngine() {
    return *chosenEngine();
}

// A hardware engine counts only when it is the one detection found.
bool digestEngineAvailable(DigestEngine engine) {
    if (engine == DigestEngine::Portable) return true;
    return hardwareEngine() != nullptr && hardwareEngine()->engine == engine;
}

DigestEngine activeDigestEngine() {
    return chosenEngine()->engine;
}

bool selectDigestEngine(DigestEngine engine) {
    if (!digestEngineAvailable(engine)) return false;
    chosenEngine() = engine == DigestEngine::Portable ? &kPortableEngine : hardwareEngine();
    return true;
}

const char* digestEngineName(DigestEngine engine) {
    switch (engine) {
        case DigestEngine::Portable:
            return "portable";
        case DigestEngine::X86Sha:
            return "x86-sha";
        case DigestEngine::ArmCrypto:
            return "arm-crypto";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}
