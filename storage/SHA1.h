// SHA-1 (FIPS 180-4) for the smart-card login's key derivation: the library
// carries its own so that it needs nothing beyond the C runtime.
#pragma once

#include <cstdint>

constexpr unsigned int kSHA1DigestSize = 20;
constexpr unsigned int kSHA1BlockSize = 64;

struct SSHA1Context {
    uint32_t digest[5];
    uint32_t countLo; // message length in bits
    uint32_t countHi;
    unsigned char data[kSHA1BlockSize];
    int bigEndian; // host word order; always little-endian here
};

void SHAInit(SSHA1Context *ctx);
void SHAUpdate(SSHA1Context *ctx, const unsigned char *data, unsigned int length);
// Writes the 20-byte digest and wipes the context.
void SHAFinal(unsigned char *digest, SSHA1Context *ctx);
void SHSTransform(SSHA1Context *ctx);

// Plain SHA-1 of data followed by data2 (data2 may be null).
void hashSHA1(const unsigned char *data, unsigned int length, const unsigned char *data2, unsigned int length2,
              unsigned char *digest);
