/*
 * Computes the two proxy authentication fields of an NTLM2 session response from a password and
 * the two challenges. The password is widened to UTF-16LE and hashed with MD4, the challenges are
 * hashed together with MD5, and DES under the first result encrypts the start of the second. The
 * caller obtains the client challenge first and passes it in, because the same 8 bytes must enter
 * both the digest and the LM field.
 */
#include "ntlm/ntlm_response.h"

#include "ntlm/legacy_md.h"

#include <hlcrypt/hlc_instance.h>
#include <mbedtls/des.h>

#include <cerrno>
#include <cstdint>
#include <sys/random.h>
#include <system_error>

namespace ntlm {
namespace {

// Spreads 56 key bits over the upper seven bits of eight bytes; the low bit of each is then
// overwritten with parity. For k[0] = 0xFF and k[1] = 0 the first two bytes become 0xFE and 0x80:
// the lowest bit of k[0] moves to the top of key[1].
void setup_des_key(const unsigned char *k, mbedtls_des_context *ctx)
{
    unsigned char key[MBEDTLS_DES_KEY_SIZE];
    key[0] = k[0];
    key[1] = static_cast<unsigned char>(k[0] << 7 | k[1] >> 1);
    key[2] = static_cast<unsigned char>(k[1] << 6 | k[2] >> 2);
    key[3] = static_cast<unsigned char>(k[2] << 5 | k[3] >> 3);
    key[4] = static_cast<unsigned char>(k[3] << 4 | k[4] >> 4);
    key[5] = static_cast<unsigned char>(k[4] << 3 | k[5] >> 5);
    key[6] = static_cast<unsigned char>(k[5] << 2 | k[6] >> 6);
    key[7] = static_cast<unsigned char>(k[6] << 1);
    mbedtls_des_key_set_parity(key);
    mbedtls_des_setkey_enc(ctx, key);
    hlc_memreset_s(key, sizeof key);
}

} // namespace

void calc_resp(const unsigned char *keys21, const unsigned char *challenge8, unsigned char *out24)
{
    for (int i = 0; i < 3; ++i) {
        mbedtls_des_context ctx;
        mbedtls_des_init(&ctx);
        setup_des_key(keys21 + 7 * i, &ctx);
        mbedtls_des_crypt_ecb(&ctx, challenge8, out24 + 8 * i);
        mbedtls_des_free(&ctx); // zeroises the key schedule
    }
}

std::string utf16le(const std::string &in)
{
    std::string out;
    // An input byte yields at most two output bytes, so the string never reallocates and leaves no
    // partial password in freed memory.
    out.reserve(2 * in.size());
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data());
    const size_t n = in.size();
    auto put = [&out](uint32_t u) {
        out.push_back(static_cast<char>(u & 0xff));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (size_t i = 0; i < n;) {
        uint32_t c = p[i];
        // Sequence length by lead byte. Zero marks a stray continuation byte or one from 0xF8 up;
        // these and ASCII take the single-byte path below.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        uint32_t cp = 0;
        bool ok = len > 1 && i + len <= n;
        if (ok) {
            cp = c & (0x7f >> len);
            for (size_t k = 1; k < len; ++k) {
                if ((p[i + k] & 0xc0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = cp << 6 | (p[i + k] & 0x3f);
            }
            // The smallest code point for each length rejects overlong forms: C0 80 decodes to 0,
            // which is below 0x80. Surrogates and values above 0x10FFFF are refused as well.
            static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
            ok = ok && cp >= minimum[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        }
        if (!ok) {
            put(c);
            // Only the lead byte is consumed, so the bytes after it are examined afresh.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            put(0xd800 | (cp >> 10));
            put(0xdc00 | (cp & 0x3ff));
        } else {
            put(cp);
        }
        i += len;
    }
    return out;
}

void randomClientChallenge(unsigned char *out)
{
    size_t got = 0;
    while (got < 8) {
        const ssize_t n = getrandom(out + got, 8 - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno, so it is reported as EIO instead of looping forever.
        if (n <= 0)
            throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "getrandom");
        got += static_cast<size_t>(n);
    }
}

void ntlm2SessionResponse(const std::string &password, const unsigned char *serverChallenge, size_t challengeLen,
                          const unsigned char *clientChallenge, std::string &lmResponse, std::string &ntResponse)
{
    lmResponse.append(reinterpret_cast<const char *>(clientChallenge), 8);
    lmResponse.append(16, '\0');

    std::string wide = utf16le(password);
    // MD4 fills the first 16 bytes; the five zeros left over are the padding to 21 that calc_resp
    // needs for its third key.
    unsigned char ntHash[21] = {};
    legacy::MD4_CTX md4;
    legacy::MD4_Init(&md4);
    legacy::MD4_Update(&md4, wide.data(), wide.size());
    legacy::MD4_Final(ntHash, &md4);
    if (!wide.empty())
        hlc_memreset_s(&wide[0], static_cast<int64_t>(wide.size()));

    unsigned char digest[16];
    legacy::MD5_CTX md5;
    legacy::MD5_Init(&md5);
    if (serverChallenge && challengeLen)
        legacy::MD5_Update(&md5, serverChallenge, challengeLen);
    legacy::MD5_Update(&md5, clientChallenge, 8);
    legacy::MD5_Final(digest, &md5);

    unsigned char resp[24];
    // Only the first 8 bytes of the digest are read.
    calc_resp(ntHash, digest, resp);
    ntResponse.append(reinterpret_cast<const char *>(resp), sizeof resp);
    hlc_memreset_s(ntHash, sizeof ntHash);
    hlc_memreset_s(resp, sizeof resp);
}

} // namespace ntlm
