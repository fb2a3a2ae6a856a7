// The legacy frame cipher of the older tunnel protocol: a table-driven GOST
// 28147-89 with a session key and S-box, a fresh key per frame derived from
// the 64-bit frame counter, CFB over the payload and an 8-byte imit over the
// payload and the counter.
//
// Frame on the wire: payload (CFB) || counter (8 bytes, big-endian) || imit.
#pragma once

#include "cipherkit_export.h"

#include <cstddef>
#include <cstdint>

// The state of one direction. The creator zero-fills it before
// CRYPTO::InitEncryptKey.
struct enc_info {
    // Sending: the counter of the last frame sent. Receiving: the highest
    // counter accepted so far.
    uint64_t counter;
    uint8_t iv[8];
    uint32_t key[8];
    uint32_t mask[8];       // kept with the state; no frame operation reads it
    uint32_t sbox[4][256];  // substitution and rotation, one table per byte
    uint32_t ctab[8][256];  // counter tables, from the key and the iv
    // Receiving: bit i set means that counter - i was accepted. Each counter
    // is accepted once; counters up to 15 below the highest may still arrive.
    uint64_t window;
};

extern "C" {

// One-block encryption of {N1, N2} in place (the words of the 8 bytes, each
// little-endian).
CIPHERKIT_API void gost_encrypt_c(uint32_t *block, const uint32_t *key, const uint32_t (*tables)[256]);

// Fills the table of byte position pos (0..3) from a packed 64-byte S-box.
CIPHERKIT_API void varmonde_gost_expand_ltab(const uint8_t *sbox, uint32_t *table, int pos);

// Streaming CFB with 64-bit feedback: reg is the 8-byte register and *pos the
// position in it (0..7), both carried across calls. in and out may be the
// same buffer.
CIPHERKIT_API void varmonde_gost_encrypt(const uint8_t *in, uint8_t *out, size_t len, const uint32_t *key,
                                         uint8_t *reg, const uint32_t (*tables)[256], uint32_t *pos);
CIPHERKIT_API void varmonde_gost_decrypt(const char *in, char *out, size_t len, const uint32_t *key, uint8_t *reg,
                                         const uint32_t (*tables)[256], uint32_t *pos);
// As varmonde_gost_encrypt with the key held masked: each round key is
// (masked word - mask word) mod 2^32, formed when it is used.
CIPHERKIT_API void varmonde_gost_fapsi_masked_encrypt(const uint8_t *in, uint8_t *out, size_t len,
                                                      const uint32_t *maskedKey, const uint32_t *mask,
                                                      uint8_t *reg, const uint32_t (*tables)[256],
                                                      uint32_t *pos);

// The GOST 28147-89 imit of the data into state (8 bytes, in and out); the
// last partial block is padded with zero bytes.
CIPHERKIT_API void varmonde_gost_imit(const uint8_t *data, unsigned len, const uint32_t *key,
                                      const uint32_t (*tables)[256], uint8_t *state);

} // extern "C"

namespace CRYPTO {

// Fills the S-box tables, key, iv, mask and counter tables; the counter and
// the replay window are left as they are. Always 0.
CIPHERKIT_API int InitEncryptKey(enc_info *state, const uint32_t *key, const uint32_t *mask, const uint8_t *iv,
                                 const uint8_t *sbox);
// Turns the L payload bytes at buf (with room for L + 16) into a frame in
// place; L + 16.
CIPHERKIT_API uint32_t EncryptFrame(enc_info *state, uint8_t *buf, size_t L);
// Checks and decrypts a frame in place: the payload length, or -1 when the
// frame is refused (shorter than 16 bytes, counter outside the window or seen
// before, imit mismatch); a refused frame leaves the state unchanged. An empty
// payload (a 16-byte frame, as EncryptFrame makes it) gives 0.
CIPHERKIT_API long DecryptFramePayload(enc_info *state, char *buf, size_t len);
// DecryptFramePayload with 0 for a refused frame (and for an empty payload).
CIPHERKIT_API int DecryptFrame(enc_info *state, char *buf, size_t len);
CIPHERKIT_API uint64_t hton64(uint64_t v);

} // namespace CRYPTO
