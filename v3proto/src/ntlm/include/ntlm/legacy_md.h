// MD4 (RFC 1320) and MD5 (RFC 1321) for the NTLM response. They live in
// namespace legacy with hidden visibility, so they never meet OpenSSL's
// MD4_* and MD5_* in one process; the NTLM core of both tunnel libraries uses them.
#pragma once

#include <cstdint>

namespace legacy {

struct MD4_CTX {
    uint32_t state[4];
    uint32_t count[2]; // bits, low word first
    unsigned char buffer[64];
};

struct MD5_CTX {
    uint32_t state[4];
    uint32_t count[2];
    unsigned char buffer[64];
};

void MD4_Init(MD4_CTX *ctx);
void MD4_Update(MD4_CTX *ctx, const void *data, unsigned long len);
void MD4_Final(unsigned char *digest, MD4_CTX *ctx);

void MD5_Init(MD5_CTX *ctx);
void MD5_Update(MD5_CTX *ctx, const void *data, unsigned long len);
void MD5_Final(unsigned char *digest, MD5_CTX *ctx);

} // namespace legacy
