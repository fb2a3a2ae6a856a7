// DES (FIPS 46-3) and triple DES (NIST SP 800-67, encrypt-decrypt-encrypt,
// keying options 1 and 2), with ECB and CBC over whole buffers padded with
// zero bytes. Parity bits are ignored and never checked.
#pragma once

#include <cstdint>

struct SDESContext {
    uint32_t encrypt[32]; // two words per round
    uint32_t decrypt[32]; // the same round keys, last round first
};

struct S3DESContext {
    // Three schedules each, in the order one pass runs them.
    uint32_t encrypt[96];
    uint32_t decrypt[96];
};

bool DESIsWeakKey(const unsigned char key[8]);
void DESSetKey(SDESContext &ctx, const unsigned char key[8]);
bool DESMakeKey(SDESContext &ctx, const unsigned char *key, unsigned int length);
void DESSet2Keys(S3DESContext &ctx, const unsigned char key1[8], const unsigned char key2[8]);
void DESSet3Keys(S3DESContext &ctx, const unsigned char key1[8], const unsigned char key2[8], const unsigned char key3[8]);
bool DESMakeKey(S3DESContext &ctx, const unsigned char *key, unsigned int length);

void DESECBCrypt(const SDESContext *ctx, const unsigned char in[8], unsigned char out[8], bool decrypt);
void TripleDESECBCrypt(const S3DESContext *ctx, const unsigned char in[8], unsigned char out[8], bool decrypt);

// Keys of 8 (DES), 16 (two-key) or 24 bytes (three-key); the output takes
// the input length rounded up to a multiple of 8. False for any other key
// length or a null output, which is then left untouched.
bool DESCrypt(const unsigned char *key, unsigned int keyLength, const unsigned char *in, unsigned int length, unsigned char *out,
              bool decrypt);
bool DESCryptCBC(const unsigned char *key, unsigned int keyLength, const unsigned char *in, unsigned int length,
                 const unsigned char *iv, unsigned char *out, bool decrypt);

// The smart-card login's form: DESCrypt with decryption off.
bool DESEncrypt(const unsigned char *key, unsigned int keyLength, const unsigned char *in, unsigned int length, unsigned char *out);
