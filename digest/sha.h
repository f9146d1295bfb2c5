// SHA-1 and SHA-256 (FIPS 180-4) of whole hash units, on the fastest engine the processor offers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/sha_context.h"

// The digest of exactly one hash unit of kHashUnitBytes bytes.
void Sha1HashUnit(const uint8_t* data, uint8_t digest[20]);
void Sha256HashUnit(const uint8_t* data, uint8_t digest[32]);

// Init, Update once with one hash unit, Final; the context is spent after Final. Update takes no length:
// it always reads exactly kHashUnitBytes bytes from data, so data must hold a whole hash unit. Any other
// length goes through Sha256UpdateBytes.
void Sha256Init(Sha256Context* context);
void Sha256Update(Sha256Context* context, const uint8_t* data);
void Sha256Final(Sha256Context* context, uint8_t digest[32]);

// Any length (SHA-256 in any number of pieces), on the same engines and the same final step.
void Sha256UpdateBytes(Sha256Context* context, const uint8_t* data, size_t length);
void Sha256Bytes(const uint8_t* data, size_t length, uint8_t digest[32]);
void Sha1Bytes(const uint8_t* data, size_t length, uint8_t digest[20]);

// Built into this binary and supported by the processor it runs on.
bool digestEngineAvailable(DigestEngine engine);
// The best available engine unless selectDigestEngine chose another.
DigestEngine activeDigestEngine();
// For tests and benchmarks. Returns false and changes nothing if the engine is not available.
bool selectDigestEngine(DigestEngine engine);
const char* digestEngineName(DigestEngine engine);
