// Constant tables of Kuznyechik. Every value follows from the substitution
// pi, the coefficients of the linear transformation and the field GF(2^8)
// modulo x^8 + x^7 + x^6 + x + 1, so the compiler derives them; the library
// exports them as plain C arrays (names, sizes and layouts are interface).
#include <cstddef>
#include <cstdint>

#include "hlcrypt/hlc_defs.h"

namespace {

// Computes the lookup tables from this permutation and the coefficients below it. build() pushes
// unit vectors through applyL and applyInverseL to get matrix rows, then multiplies those rows by
// substituted byte values to fill the wide tables. Each wide entry is stored whole and also split
// into a left half, bytes 0 to 7, and a right half, bytes 8 to 15, so the two layouts agree. The
// results gather in kAll, from which HLC_KZN_TABLE copies each member into an exported object.
constexpr uint8_t kPi[256] = {
    252, 238, 221, 17,  207, 110, 49,  22,  251, 196, 250, 218, 35,  197, 4,   77,  233, 119, 240, 219, 147, 46,
    153, 186, 23,  54,  241, 187, 20,  205, 95,  193, 249, 24,  101, 90,  226, 92,  239, 33,  129, 28,  60,  66,
    139, 1,   142, 79,  5,   132, 2,   174, 227, 106, 143, 160, 6,   11,  237, 152, 127, 212, 211, 31,  235, 52,
    44,  81,  234, 200, 72,  171, 242, 42,  104, 162, 253, 58,  206, 204, 181, 112, 14,  86,  8,   12,  118, 18,
    191, 114, 19,  71,  156, 183, 93,  135, 21,  161, 150, 41,  16,  123, 154, 199, 243, 145, 120, 111, 157, 158,
    178, 177, 50,  117, 25,  61,  255, 53,  138, 126, 109, 84,  198, 128, 195, 189, 13,  87,  223, 245, 36,  169,
    62,  168, 67,  201, 215, 121, 214, 246, 124, 34,  185, 3,   224, 15,  236, 222, 122, 148, 176, 188, 220, 232,
    40,  80,  78,  51,  10,  74,  167, 151, 96,  115, 30,  0,   98,  68,  26,  184, 56,  130, 100, 159, 38,  65,
    173, 69,  70,  146, 39,  94,  85,  47,  140, 163, 165, 125, 105, 213, 149, 59,  7,   88,  179, 64,  134, 172,
    29,  247, 48,  55,  107, 228, 136, 217, 231, 137, 225, 27,  131, 73,  76,  63,  248, 254, 141, 83,  170, 144,
    202, 216, 133, 97,  32,  113, 103, 164, 45,  43,  9,   91,  203, 155, 37,  208, 190, 229, 108, 82,  89,  166,
    116, 210, 230, 244, 180, 192, 209, 102, 175, 194, 57,  75,  99,  182};

// Coefficients of l in memory byte order (byte 0 is the most significant a15).
constexpr uint8_t kLCoef[16] = {148, 32, 133, 16, 194, 192, 1, 251, 1, 192, 194, 16, 133, 32, 148, 1};

// Shift-and-add multiplication: a is doubled once per bit of b and added to r where the bit is
// set. 0xC3 is the field polynomial without its x^8 term, so gfMul(0x80, 2) gives 0xC3.
constexpr uint8_t gfMul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0xC3 : 0));
        b >>= 1;
    }
    return r;
}

// Wrapping the array in a struct lets constexpr functions take and return it by value.
struct Block {
    uint8_t b[16];
};

// Sixteen steps of a shift register: the weighted sum of all bytes enters at byte 0 and the rest
// move up by one. From a block with only byte 15 set to 1, the first sum is 1 and the second 148,
// and they end up in bytes 15 and 14.
constexpr Block applyL(Block x)
{
    for (int k = 0; k < 16; ++k) {
        uint8_t l = 0;
        for (int i = 0; i < 16; ++i)
            l ^= gfMul(x.b[i], kLCoef[i]);
        // Runs downwards so that each byte is moved before it is overwritten; the sum was taken
        // first because byte 15 drops out.
        for (int i = 15; i > 0; --i)
            x.b[i] = x.b[i - 1];
        x.b[0] = l;
    }
    return x;
}

// Runs the register backwards. The byte that had dropped out is recovered from the sum, and since
// its coefficient is 1 no division is needed.
constexpr Block applyInverseL(Block x)
{
    for (int k = 0; k < 16; ++k) {
        uint8_t l = x.b[0];  // coefficient 1 of the byte shifted out
        for (int i = 1; i < 16; ++i)
            l ^= gfMul(x.b[i], kLCoef[i - 1]);
        for (int i = 0; i < 15; ++i)
            x.b[i] = x.b[i + 1];
        x.b[15] = l;
    }
    return x;
}

// The 64-byte alignment also meets the aligned 16-byte loads of the vector code. Every size used
// is a multiple of 64, so no padding follows and C code can treat the object as a plain array.
template <size_t N> struct Bytes {
    alignas(64) uint8_t b[N];
};

// Wide tables hold 16 positions * 256 values * 16 bytes = 65536, and their halves 32768. The 32
// constants take 512 bytes, or 256 per half.
struct All {
    Bytes<256> pi, invPi, exp, log, lMatrix, invLMatrix;
    Bytes<512> constants;
    Bytes<256> constantsLeft, constantsRight;
    Bytes<65536> ls, invLs;
    Bytes<32768> lsLeft, lsRight, invLsLeft, invLsRight;
};

constexpr All build()
{
    All t{};
    for (int v = 0; v < 256; ++v) {
        t.pi.b[v] = kPi[v];
        // Works because kPi is a permutation, so each slot is filled exactly once; kPi[0] = 252
        // sets invPi[252] to 0.
        t.invPi.b[kPi[v]] = static_cast<uint8_t>(v);
    }
    uint8_t p = 1;
    for (int k = 0; k < 256; ++k) {
        t.exp.b[k] = p;
        // The powers of 2 return to 1 at k = 255, so exp[255] repeats exp[0]; the test keeps the
        // logarithm of 1 at 0 instead of 255.
        if (k < 255 && p != 1)
            t.log.b[p] = static_cast<uint8_t>(k);
        p = gfMul(p, 2);
    }
    // Zero has no logarithm. Its entry is a filler equal to that of 1, so users of the table must
    // handle zero separately.
    t.log.b[0] = 0;
    t.log.b[1] = 0;
    Block rows[16]{}, invRows[16]{};
    for (int r = 0; r < 16; ++r) {
        Block e{};
        e.b[r] = 1;
        // Row r is the image of a block with only byte r set to 1. These rows must be ready before
        // the wide tables below are filled.
        rows[r] = applyL(e);
        invRows[r] = applyInverseL(e);
        for (int i = 0; i < 16; ++i) {
            t.lMatrix.b[16 * r + i] = rows[r].b[i];
            t.invLMatrix.b[16 * r + i] = invRows[r].b[i];
        }
    }
    for (int j = 1; j <= 32; ++j) {
        Block v{};
        // Constant j is L of the number j in the last byte. Counting starts at 1 while storage
        // starts at 0, hence the j - 1 in the offsets.
        v.b[15] = static_cast<uint8_t>(j);
        Block c = applyL(v);
        for (int i = 0; i < 16; ++i)
            t.constants.b[16 * (j - 1) + i] = c.b[i];
        for (int i = 0; i < 8; ++i) {
            t.constantsLeft.b[8 * (j - 1) + i] = c.b[i];
            t.constantsRight.b[8 * (j - 1) + i] = c.b[8 + i];
        }
    }
    // L is linear over the field: L(v at byte i) = v times row i, byte by byte.
    for (int i = 0; i < 16; ++i)
        for (int v = 0; v < 256; ++v)
            for (int b = 0; b < 16; ++b) {
                // This order of position, then value, is what the lookup macros of the cipher code
                // index by: byte 1 with value 0 is entry 256, at offset 4096 in the full table.
                size_t at = static_cast<size_t>(256 * i + v);
                // The substitution is folded in here, so XORing one entry per position yields
                // L(pi(x)). For position 15 and value 0, the last byte is 252 * 1 = 252.
                uint8_t f = gfMul(kPi[v], rows[i].b[b]);
                uint8_t g = gfMul(t.invPi.b[v], invRows[i].b[b]);
                t.ls.b[16 * at + b] = f;
                t.invLs.b[16 * at + b] = g;
                if (b < 8) {
                    t.lsLeft.b[8 * at + b] = f;
                    t.invLsLeft.b[8 * at + b] = g;
                } else {
                    t.lsRight.b[8 * at + b - 8] = f;
                    t.invLsRight.b[8 * at + b - 8] = g;
                }
            }
    return t;
}

// constexpr forces the evaluation into the build, so extra work in build() counts against the
// compiler's limits on constant evaluation.
constexpr All kAll = build();

} // namespace

// The extern declaration has to come first: a constexpr object at namespace scope would otherwise
// have internal linkage and not be exported. extern "C" keeps the name unmangled.
#define HLC_KZN_TABLE(name, size, member)                                                                    \
    extern "C" {                                                                                             \
    HLC_API extern const Bytes<size> name;                                                                   \
    }                                                                                                        \
    constexpr Bytes<size> name = kAll.member;

// Pi and s_box are separate objects with equal contents.
HLC_KZN_TABLE(Pi, 256, pi)
HLC_KZN_TABLE(InversedPi, 256, invPi)
HLC_KZN_TABLE(s_box, 256, pi)
HLC_KZN_TABLE(precomputedLSTable, 65536, ls)
HLC_KZN_TABLE(precomputedInversedLSTable, 65536, invLs)
HLC_KZN_TABLE(precomputedLSTableLeft, 32768, lsLeft)
HLC_KZN_TABLE(precomputedLSTableRight, 32768, lsRight)
HLC_KZN_TABLE(precomputedInversedLSTableLeft, 32768, invLsLeft)
HLC_KZN_TABLE(precomputedInversedLSTableRight, 32768, invLsRight)
HLC_KZN_TABLE(roundConstants, 512, constants)
HLC_KZN_TABLE(roundConstantsLeft, 256, constantsLeft)
HLC_KZN_TABLE(roundConstantsRight, 256, constantsRight)
HLC_KZN_TABLE(exponentialTable, 256, exp)
HLC_KZN_TABLE(logarithmicTable, 256, log)
HLC_KZN_TABLE(LTransformationMatrix, 256, lMatrix)
HLC_KZN_TABLE(inversedLTransformationMatrix, 256, invLMatrix)

extern "C" {
// Declared ahead of its definition for the same linkage reason as the tables above.
HLC_API extern const uint8_t bitmask[16];
}
alignas(16) constexpr uint8_t bitmask[16] = {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
                                             0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
