// What the fuzz targets of libcipherkit and their seed writer
// (tests/fuzz_seeds.cpp) agree on: the first input byte that picks the
// reader, the password and key material of the key records, and the session
// of the frame sequences, so that a target can check that whatever opens is
// what was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ckfuzz {

// ck_records_fuzz
enum RecordInput : uint8_t {
    Record120 = 0,      // StoredPrivateKey
    Record96 = 1,       // StoredPrivateKeyLegacy
    OldContainer = 2,   // old-format key container
    CertificateChain = 3, // PKCS#7 bundle for CertChain
    CrlChain = 4,       // CRL for CertChain
    Base64Text = 5,     // Utils::base64_decode
    RecordInputCount
};

constexpr const char *kPassword = "fuzz key password";

inline std::vector<uint8_t> knownKey()
{
    std::vector<uint8_t> k(32);
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<uint8_t>(0x21 + 5 * i);
    return k;
}

inline std::vector<uint8_t> knownSeed()
{
    std::vector<uint8_t> s(40);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<uint8_t>(0x5a ^ (11 * i));
    return s;
}

// ck_frames_fuzz: one receiving session; the input is a sequence of frames,
// each preceded by its length (2 bytes, big-endian).
struct FrameSession {
    uint32_t key[8];
    uint32_t mask[8];
    uint8_t iv[8];
    uint8_t sbox[64];
};

inline FrameSession frameSession()
{
    FrameSession s{};
    for (int i = 0; i < 8; ++i) {
        s.key[i] = 0x01020304u * static_cast<uint32_t>(i + 1) ^ 0x9e3779b9u;
        s.mask[i] = 0x11111111u * static_cast<uint32_t>(i);
        s.iv[i] = static_cast<uint8_t>(0xc0 + i);
    }
    // Substitution k maps j to 5j + 3k + 1 (mod 16), a permutation; byte
    // 4j + a holds S(2a)[j] in its low nibble and S(2a+1)[j] in its high one.
    for (int j = 0; j < 16; ++j)
        for (int a = 0; a < 4; ++a) {
            int lo = (5 * j + 3 * (2 * a) + 1) & 15, hi = (5 * j + 3 * (2 * a + 1) + 1) & 15;
            s.sbox[4 * j + a] = static_cast<uint8_t>(lo | hi << 4);
        }
    return s;
}

// Byte i of the payload the writer sends in frame n.
inline uint8_t payloadByte(uint64_t n, size_t i) { return static_cast<uint8_t>(n * 31 + i * 7 + 1); }

} // namespace ckfuzz
