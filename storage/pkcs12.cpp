/*
 * Derives key bytes from a UTF-8 password and a salt by iterated SHA-1, delivering them in
 * digest-sized pieces. The password first becomes big-endian UTF-16 with a closing zero unit; salt
 * and password are then each repeated to whole hash blocks and laid behind a block filled with the
 * purpose byte. Every further piece of output needs that input advanced by the previous digest, so
 * the pieces can only be made in order. Buffers that held password or key material are wiped
 * before they are released.
 */
#include "pkcs12.h"

#include "Etc.h"
#include "SHA1.h"
#include "StorageErrors.h"

#include <cstring>
#include <new>
#include <strings.h>

namespace {

constexpr unsigned int kU = kSHA1DigestSize;
constexpr unsigned int kV = kSHA1BlockSize;
constexpr unsigned int kMaxInput = 1u << 28;

// Fills dst (a multiple of kV bytes) with src repeated.
void fillRepeated(unsigned char *dst, unsigned int dstLength, const unsigned char *src, unsigned int srcLength)
{
    for (unsigned int i = 0; i < dstLength; ++i)
        dst[i] = src[i % srcLength];
}

// Rounds up to whole hash blocks: 0 stays 0, 1 to 64 give 64, 65 gives 128. An absent salt
// therefore takes no space at all.
unsigned int roundUp(unsigned int length) { return (length + kV - 1) / kV * kV; }

} // namespace

unsigned short *pkcs12PasswordUtf8toUtf16BE(const char *password, unsigned int length, unsigned int &count)
{
    count = 0;
    if (!password)
        length = 0;
    // No UTF-8 sequence decodes to more units than it has bytes, so length units suffice, plus one
    // for the closing zero.
    unsigned short *units = new (std::nothrow) unsigned short[static_cast<size_t>(length) + 1];
    wchar_t *wide = length ? new (std::nothrow) wchar_t[length] : nullptr;
    if (!units || (length && !wide)) {
        delete[] units;
        delete[] wide;
        return nullptr;
    }
    // Same decoding as the library's other UTF-8 readers: ASCII, two- and
    // three-byte sequences; stray and four-byte lead bytes drop out, as does
    // a sequence cut off by the end.
    unsigned int n = length ? CEtc::txtUtf8ToUnicode(password, length, wide, length) : 0;
    for (unsigned int i = 0; i < n; ++i) {
        unsigned int c = static_cast<unsigned int>(wide[i]) & 0xFFFF;
        // The high byte goes first in memory whatever the host's byte order: U+0416 is stored as
        // 04 16.
        const unsigned char be[2] = {static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
        memcpy(&units[i], be, 2);
    }
    units[n] = 0;
    if (wide) {
        explicit_bzero(wide, length * sizeof(wchar_t));
        delete[] wide;
    }
    count = n + 1;
    return units;
}

int pkcs12DeriveKey(const unsigned char *password, unsigned int passwordLength, const unsigned char *salt, unsigned int saltLength,
                    unsigned int iterations, unsigned int hash, unsigned char id, unsigned char *out, unsigned int outLength)
{
    if (hash != kPKCS12HashSHA1)
        return static_cast<int>(CRYPT_E_UNKNOWN_ALGO);
    if (!outLength)
        return 0;
    if (!out)
        return ERROR_INVALID_PARAMETER;
    if (!salt)
        saltLength = 0;
    // Far beyond any PIN or salt; keeps the work sizes inside 32 bits.
    if (saltLength > kMaxInput || passwordLength > kMaxInput)
        return ERROR_INVALID_PARAMETER;
    if (!iterations)
        iterations = 1;

    unsigned int units = 0;
    unsigned short *p0 = pkcs12PasswordUtf8toUtf16BE(reinterpret_cast<const char *>(password), passwordLength, units);
    if (!p0)
        return ERROR_OUTOFMEMORY;
    // The closing zero unit is hashed too: a four-letter ASCII password gives 5 units and 10
    // bytes, an empty one 2 zero bytes.
    unsigned int p0Length = 2 * units;
    unsigned int sLength = roundUp(saltLength), pLength = roundUp(p0Length);
    unsigned int iLength = sLength + pLength;
    unsigned char *work = new (std::nothrow) unsigned char[kV + iLength];
    if (!work) {
        explicit_bzero(p0, p0Length);
        delete[] p0;
        return ERROR_OUTOFMEMORY;
    }
    unsigned char *d = work, *i = work + kV;
    memset(d, id, kV);
    if (sLength)
        fillRepeated(i, sLength, salt, saltLength);
    fillRepeated(i + sLength, pLength, reinterpret_cast<const unsigned char *>(p0), p0Length);
    explicit_bzero(p0, p0Length);
    delete[] p0;

    unsigned char a[kU], b[kV];
    for (unsigned int done = 0;;) {
        hashSHA1(d, kV + iLength, nullptr, 0, a); // D || I, contiguous
        for (unsigned int r = 1; r < iterations; ++r)
            hashSHA1(a, kU, nullptr, 0, a);
        // The last piece may be short: for 24 bytes the first pass copies 20 and the second 4.
        unsigned int take = outLength - done < kU ? outLength - done : kU;
        memcpy(out + done, a, take);
        done += take;
        if (done >= outLength)
            break;
        fillRepeated(b, kV, a, kU);
        // I_j := (I_j + B + 1) mod 2^512 for every 64-byte block of I.
        for (unsigned int j = 0; j < iLength; j += kV) {
            // Starting the carry at 1 supplies the "+ 1". Bytes FF and 01 then sum to 0x101: 01 is
            // stored and 1 carried to the byte before. The carry left after the first byte is
            // dropped, which is the modulus.
            unsigned int carry = 1;
            for (int k = kV - 1; k >= 0; --k) {
                carry += static_cast<unsigned int>(i[j + k]) + b[k];
                i[j + k] = static_cast<unsigned char>(carry);
                carry >>= 8;
            }
        }
    }
    explicit_bzero(a, sizeof a);
    explicit_bzero(b, sizeof b);
    explicit_bzero(work, kV + iLength);
    delete[] work;
    return 0;
}
