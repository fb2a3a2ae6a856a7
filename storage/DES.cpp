/*
 * Turns a key into round keys and runs 8-byte blocks through them, for DES and triple DES.
 * keySchedule expands a key into 32 words and reverseSchedule puts them in deciphering order, so
 * one block routine serves both directions and only the schedule pointer differs. DESCrypt and
 * DESCryptCBC build a temporary context, pass their blocks through cryptWords and wipe the context
 * on return. The DESSet and DESMake functions instead fill a context the caller keeps, which must
 * happen before DESECBCrypt or TripleDESECBCrypt reads it.
 */
#include "DES.h"

#include <cstring>
#include <strings.h>

namespace {

// ---- The standard's tables -------------------------------------------------

constexpr unsigned char kSBox[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// Entry j names the input bit, counted from 1 at the top, that becomes output bit j, counted from
// 0. The first entry, 16, moves mask 0x00010000 to 0x80000000.
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                                  2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};

// The first 28 entries pick half c, the last 28 half d. No entry is a multiple of 8, so the lowest
// bit of a key byte, its parity bit, never reaches a round key.
constexpr unsigned char kPC1[56] = {57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
                                    63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};

// Positions count from 1 at the top of the 56-bit value c:d. The first 24 entries stay within 1 to
// 28, so the first four S-boxes are keyed from c and the last four from d.
constexpr unsigned char kPC2[48] = {14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
                                    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The amounts add up to 28, a full turn, so c and d end the schedule where they began.
constexpr unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Parity-cleared keys whose 16 round keys take at most four distinct values:
// 4 weak, 12 semi-weak and 48 possibly weak keys, in memcmp order.
constexpr unsigned char kWeakKeys[64][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x1E, 0x1E, 0x00, 0x00, 0x0E, 0x0E},
    {0x00, 0x00, 0xE0, 0xE0, 0x00, 0x00, 0xF0, 0xF0},
    {0x00, 0x00, 0xFE, 0xFE, 0x00, 0x00, 0xFE, 0xFE},
    {0x00, 0x1E, 0x00, 0x1E, 0x00, 0x0E, 0x00, 0x0E},
    {0x00, 0x1E, 0x1E, 0x00, 0x00, 0x0E, 0x0E, 0x00},
    {0x00, 0x1E, 0xE0, 0xFE, 0x00, 0x0E, 0xF0, 0xFE},
    {0x00, 0x1E, 0xFE, 0xE0, 0x00, 0x0E, 0xFE, 0xF0},
    {0x00, 0xE0, 0x00, 0xE0, 0x00, 0xF0, 0x00, 0xF0},
    {0x00, 0xE0, 0x1E, 0xFE, 0x00, 0xF0, 0x0E, 0xFE},
    {0x00, 0xE0, 0xE0, 0x00, 0x00, 0xF0, 0xF0, 0x00},
    {0x00, 0xE0, 0xFE, 0x1E, 0x00, 0xF0, 0xFE, 0x0E},
    {0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE},
    {0x00, 0xFE, 0x1E, 0xE0, 0x00, 0xFE, 0x0E, 0xF0},
    {0x00, 0xFE, 0xE0, 0x1E, 0x00, 0xFE, 0xF0, 0x0E},
    {0x00, 0xFE, 0xFE, 0x00, 0x00, 0xFE, 0xFE, 0x00},
    {0x1E, 0x00, 0x00, 0x1E, 0x0E, 0x00, 0x00, 0x0E},
    {0x1E, 0x00, 0x1E, 0x00, 0x0E, 0x00, 0x0E, 0x00},
    {0x1E, 0x00, 0xE0, 0xFE, 0x0E, 0x00, 0xF0, 0xFE},
    {0x1E, 0x00, 0xFE, 0xE0, 0x0E, 0x00, 0xFE, 0xF0},
    {0x1E, 0x1E, 0x00, 0x00, 0x0E, 0x0E, 0x00, 0x00},
    {0x1E, 0x1E, 0x1E, 0x1E, 0x0E, 0x0E, 0x0E, 0x0E},
    {0x1E, 0x1E, 0xE0, 0xE0, 0x0E, 0x0E, 0xF0, 0xF0},
    {0x1E, 0x1E, 0xFE, 0xFE, 0x0E, 0x0E, 0xFE, 0xFE},
    {0x1E, 0xE0, 0x00, 0xFE, 0x0E, 0xF0, 0x00, 0xFE},
    {0x1E, 0xE0, 0x1E, 0xE0, 0x0E, 0xF0, 0x0E, 0xF0},
    {0x1E, 0xE0, 0xE0, 0x1E, 0x0E, 0xF0, 0xF0, 0x0E},
    {0x1E, 0xE0, 0xFE, 0x00, 0x0E, 0xF0, 0xFE, 0x00},
    {0x1E, 0xFE, 0x00, 0xE0, 0x0E, 0xFE, 0x00, 0xF0},
    {0x1E, 0xFE, 0x1E, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0x1E, 0xFE, 0xE0, 0x00, 0x0E, 0xFE, 0xF0, 0x00},
    {0x1E, 0xFE, 0xFE, 0x1E, 0x0E, 0xFE, 0xFE, 0x0E},
    {0xE0, 0x00, 0x00, 0xE0, 0xF0, 0x00, 0x00, 0xF0},
    {0xE0, 0x00, 0x1E, 0xFE, 0xF0, 0x00, 0x0E, 0xFE},
    {0xE0, 0x00, 0xE0, 0x00, 0xF0, 0x00, 0xF0, 0x00},
    {0xE0, 0x00, 0xFE, 0x1E, 0xF0, 0x00, 0xFE, 0x0E},
    {0xE0, 0x1E, 0x00, 0xFE, 0xF0, 0x0E, 0x00, 0xFE},
    {0xE0, 0x1E, 0x1E, 0xE0, 0xF0, 0x0E, 0x0E, 0xF0},
    {0xE0, 0x1E, 0xE0, 0x1E, 0xF0, 0x0E, 0xF0, 0x0E},
    {0xE0, 0x1E, 0xFE, 0x00, 0xF0, 0x0E, 0xFE, 0x00},
    {0xE0, 0xE0, 0x00, 0x00, 0xF0, 0xF0, 0x00, 0x00},
    {0xE0, 0xE0, 0x1E, 0x1E, 0xF0, 0xF0, 0x0E, 0x0E},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF0, 0xF0, 0xF0, 0xF0},
    {0xE0, 0xE0, 0xFE, 0xFE, 0xF0, 0xF0, 0xFE, 0xFE},
    {0xE0, 0xFE, 0x00, 0x1E, 0xF0, 0xFE, 0x00, 0x0E},
    {0xE0, 0xFE, 0x1E, 0x00, 0xF0, 0xFE, 0x0E, 0x00},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF0, 0xFE, 0xF0, 0xFE},
    {0xE0, 0xFE, 0xFE, 0xE0, 0xF0, 0xFE, 0xFE, 0xF0},
    {0xFE, 0x00, 0x00, 0xFE, 0xFE, 0x00, 0x00, 0xFE},
    {0xFE, 0x00, 0x1E, 0xE0, 0xFE, 0x00, 0x0E, 0xF0},
    {0xFE, 0x00, 0xE0, 0x1E, 0xFE, 0x00, 0xF0, 0x0E},
    {0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00},
    {0xFE, 0x1E, 0x00, 0xE0, 0xFE, 0x0E, 0x00, 0xF0},
    {0xFE, 0x1E, 0x1E, 0xFE, 0xFE, 0x0E, 0x0E, 0xFE},
    {0xFE, 0x1E, 0xE0, 0x00, 0xFE, 0x0E, 0xF0, 0x00},
    {0xFE, 0x1E, 0xFE, 0x1E, 0xFE, 0x0E, 0xFE, 0x0E},
    {0xFE, 0xE0, 0x00, 0x1E, 0xFE, 0xF0, 0x00, 0x0E},
    {0xFE, 0xE0, 0x1E, 0x00, 0xFE, 0xF0, 0x0E, 0x00},
    {0xFE, 0xE0, 0xE0, 0xFE, 0xFE, 0xF0, 0xF0, 0xFE},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF0, 0xFE, 0xF0},
    {0xFE, 0xFE, 0x00, 0x00, 0xFE, 0xFE, 0x00, 0x00},
    {0xFE, 0xFE, 0x1E, 0x1E, 0xFE, 0xFE, 0x0E, 0x0E},
    {0xFE, 0xFE, 0xE0, 0xE0, 0xFE, 0xFE, 0xF0, 0xF0},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
};

// ---- Round tables ----------------------------------------------------------
//
// Both halves are kept rotated left by one bit between the initial and the
// final permutation, so that each S-box's six input bits lie at a byte
// boundary of either the half or the half rotated right by four. Each table
// combines one S-box with the permutation P (and that rotation): a round is
// eight lookups.

constexpr uint32_t rotl32(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }

// Indexed by box, then by that box's six input bits. P only moves bits, so entries of different
// boxes occupy separate bits and XORing eight of them yields the whole round output.
struct SPTables {
    uint32_t t[8][64];
    constexpr SPTables() : t()
    {
        for (int box = 0; box < 8; ++box)
            for (unsigned v = 0; v < 64; ++v) {
                // The outer two bits choose the row and the middle four the column. For v = 0x2B
                // (101011) the row is 3 and the column 5, so box 0 reads entry 53, which is 9, and
                // places it in the top four bits as 0x90000000.
                unsigned row = ((v >> 4) & 2) | (v & 1), col = (v >> 1) & 15;
                uint32_t s = static_cast<uint32_t>(kSBox[box][row * 16 + col]) << (28 - 4 * box);
                uint32_t p = 0;
                for (int j = 0; j < 32; ++j)
                    if (s & (0x80000000u >> (kP[j] - 1)))
                        p |= 0x80000000u >> j;
                // The halves carry a one-bit left rotation during the rounds, so the entry must
                // carry the same one or the XOR in desRound would hit the wrong bits.
                t[box][v] = rotl32(p, 1);
            }
    }
};
// Filled during constant evaluation, so the 2048 bytes are ready before any code runs and need no
// locking or first-use check.
constexpr SPTables kSP;

// Reads the top byte first on any host and needs no alignment. The casts matter: a byte of 0x80 or
// more shifted left by 24 would not fit in an int.
inline uint32_t load32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void store32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Exchanges the bits of a (shifted right by n) and b selected by mask.
inline void swapBits(uint32_t &a, uint32_t &b, unsigned n, uint32_t mask)
{
    // t marks the positions where the two selected groups differ, and flipping those in both words
    // exchanges them. With a = 0xF0, b = 0, n = 4 and mask 0x0F, t is 0x0F, so b becomes 0x0F and
    // a becomes 0.
    uint32_t t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

// Initial permutation, leaving both halves rotated left by one.
inline void initialPermutation(uint32_t &l, uint32_t &r)
{
    swapBits(l, r, 4, 0x0F0F0F0Fu);
    swapBits(l, r, 16, 0x0000FFFFu);
    swapBits(r, l, 2, 0x33333333u);
    swapBits(r, l, 8, 0x00FF00FFu);
    // The last exchange is between bits one place apart. Rotating r first lines those bits up, so
    // the exchange needs no shifts, and l gets its rotation only afterwards.
    r = rotl32(r, 1);
    uint32_t t = (l ^ r) & 0xAAAAAAAAu;
    r ^= t;
    l ^= t;
    l = rotl32(l, 1);
}

// Undoes initialPermutation by running its steps backwards. Each exchange is its own inverse, and
// a left rotation by 31 undoes one by 1; changing a step in one function requires the same change
// in the other.
inline void finalPermutation(uint32_t &l, uint32_t &r)
{
    l = rotl32(l, 31);
    uint32_t t = (l ^ r) & 0xAAAAAAAAu;
    l ^= t;
    r ^= t;
    r = rotl32(r, 31);
    swapBits(r, l, 8, 0x00FF00FFu);
    swapBits(r, l, 2, 0x33333333u);
    swapBits(l, r, 16, 0x0000FFFFu);
    swapBits(l, r, 4, 0x0F0F0F0Fu);
}

// XORs the round function of one half into the other. The standard's expansion needs no step of
// its own: neighbouring boxes share input bits, and the two rotations of the half supply the
// overlap. The top two bits of each byte are masked off.
inline void desRound(uint32_t from, uint32_t &to, const uint32_t *k)
{
    uint32_t t = from ^ k[0];
    to ^= kSP.t[7][t & 0x3F] ^ kSP.t[5][(t >> 8) & 0x3F] ^ kSP.t[3][(t >> 16) & 0x3F] ^ kSP.t[1][(t >> 24) & 0x3F];
    // Rotating left by 28 is rotating right by 4, which brings the inputs of boxes 1, 3, 5 and 7
    // to the byte boundaries. k[1] holds the key groups in that same order.
    t = rotl32(from, 28) ^ k[1];
    to ^= kSP.t[6][t & 0x3F] ^ kSP.t[4][(t >> 8) & 0x3F] ^ kSP.t[2][(t >> 16) & 0x3F] ^ kSP.t[0][(t >> 24) & 0x3F];
}

// Sixteen rounds on (a, b), the halves exchanged by the caller's naming.
inline void sixteenRounds(uint32_t &a, uint32_t &b, const uint32_t *k)
{
    // Each pass does two rounds with the halves in opposite roles, which replaces the swap after
    // every round. A round takes two key words, hence the step of four.
    for (int i = 0; i < 8; ++i, k += 4) {
        desRound(b, a, k);
        desRound(a, b, k + 2);
    }
}

inline void desBlock(const uint32_t *k, uint32_t &l, uint32_t &r)
{
    initialPermutation(l, r);
    sixteenRounds(l, r, k);
    // DES leaves out the swap after its last round, so the right half enters the final permutation
    // as the left one. The exchange below then hands the output's left word back in l.
    finalPermutation(r, l);
    uint32_t t = l;
    l = r;
    r = t;
}

// One pass over the three schedules: the permutations between them cancel.
inline void tripleBlock(const uint32_t *k, uint32_t &l, uint32_t &r)
{
    initialPermutation(l, r);
    sixteenRounds(l, r, k);
    // The halves change places between stages because each stage's output comes out swapped. After
    // three stages the order is again that of a single DES, so the ending matches desBlock.
    sixteenRounds(r, l, k + 32);
    sixteenRounds(l, r, k + 64);
    finalPermutation(r, l);
    uint32_t t = l;
    l = r;
    r = t;
}

// The FIPS 46-3 key schedule, each round key split into the two words the
// round function takes: S-box groups 2, 4, 6, 8 and groups 1, 3, 5, 7.
void keySchedule(const unsigned char key[8], uint32_t *out)
{
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i)
        k = k << 8 | key[i];
    uint32_t c = 0, d = 0;
    for (int i = 0; i < 28; ++i) {
        // The standard numbers key bits from 1 at the top, so bit n sits at shift 64 - n: bit 57
        // is reached with a shift of 7.
        c = c << 1 | static_cast<uint32_t>((k >> (64 - kPC1[i])) & 1);
        d = d << 1 | static_cast<uint32_t>((k >> (64 - kPC1[28 + i])) & 1);
    }
    for (int round = 0; round < 16; ++round) {
        unsigned s = kShifts[round];
        // A rotation within 28 bits. The mask drops what moved above bit 27, and the right shift
        // brings it back at the bottom: 0x8000000 turned by one becomes 1.
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFFu;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFFu;
        uint64_t cd = static_cast<uint64_t>(c) << 28 | d;
        uint64_t sub = 0;
        for (int i = 0; i < 48; ++i)
            sub = sub << 1 | ((cd >> (56 - kPC2[i])) & 1);
        // Cuts the 48 selected bits into eight six-bit groups, g[0] from the top for the first
        // S-box. Packing them one to a byte lets desRound XOR four groups at once.
        uint32_t g[8];
        for (int i = 0; i < 8; ++i)
            g[i] = static_cast<uint32_t>((sub >> (42 - 6 * i)) & 0x3F);
        out[2 * round] = g[1] << 24 | g[3] << 16 | g[5] << 8 | g[7];
        out[2 * round + 1] = g[0] << 24 | g[2] << 16 | g[4] << 8 | g[6];
        sub = 0;
        cd = 0;
    }
    c = d = 0;
    k = 0;
}

// A Feistel cipher deciphers by running the same rounds with the keys in reverse. Rounds swap
// places but the two words of a round keep their order, so out[0] and out[1] come from in[30] and
// in[31]. The buffers must not overlap.
void reverseSchedule(const uint32_t *in, uint32_t *out)
{
    for (int i = 0; i < 32; i += 2) {
        out[i] = in[30 - i];
        out[i + 1] = in[31 - i];
    }
}

// Any length other than 16 or 24 leaves ctx unfilled, and the caller must not run blocks on it.
bool buildContext(S3DESContext &ctx, const unsigned char *key, unsigned int keyLength)
{
    switch (keyLength) {
    case 16:
        DESSet2Keys(ctx, key, key + 8);
        return true;
    case 24:
        DESSet3Keys(ctx, key, key + 8, key + 16);
        return true;
    default:
        return false;
    }
}

// Single DES runs on its own schedule: the three-key pass would cost three times as much.
struct AnyContext {
    bool single;
    SDESContext des;
    S3DESContext tdes;
    // Runs on every way out of the callers, including a refused key length, so no round keys stay
    // on the stack.
    ~AnyContext() { explicit_bzero(this, sizeof *this); }
};

// Only the context that single selects gets filled, and cryptWords reads the same flag to choose
// it.
bool buildAny(AnyContext &ctx, const unsigned char *key, unsigned int keyLength)
{
    ctx.single = keyLength == 8;
    if (ctx.single) {
        DESSetKey(ctx.des, key);
        return true;
    }
    return buildContext(ctx.tdes, key, keyLength);
}

inline void cryptWords(const AnyContext &ctx, bool decrypt, uint32_t &l, uint32_t &r)
{
    if (ctx.single)
        desBlock(decrypt ? ctx.des.decrypt : ctx.des.encrypt, l, r);
    else
        tripleBlock(decrypt ? ctx.tdes.decrypt : ctx.tdes.encrypt, l, r);
}

} // namespace

bool DESIsWeakKey(const unsigned char key[8])
{
    unsigned char k[8];
    // The table holds keys with the parity bit clear, so 0x1F has to become 0x1E before comparing.
    for (int i = 0; i < 8; ++i)
        k[i] = key[i] & 0xFE;
    int lo = 0, hi = 63;
    bool weak = false;
    // Binary search, correct only while kWeakKeys stays sorted as unsigned bytes with exactly 64
    // rows. A key masking to 1E 1E 1E 1E 0E 0E 0E 0E is found at row 21 after probing rows 31, 15,
    // 23, 19 and 21. A match leaves by break so the copy is still wiped.
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = memcmp(k, kWeakKeys[mid], 8);
        if (c == 0) {
            weak = true;
            break;
        }
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    explicit_bzero(k, sizeof k);
    return weak;
}

// Accepts weak keys without notice. The encrypt half must be made first, as the decrypt half is
// copied from it.
void DESSetKey(SDESContext &ctx, const unsigned char key[8])
{
    keySchedule(key, ctx.encrypt);
    reverseSchedule(ctx.encrypt, ctx.decrypt);
}

// False has two meanings: a null key or wrong length leaves ctx untouched, while a weak key is
// refused only after ctx has been filled.
bool DESMakeKey(SDESContext &ctx, const unsigned char *key, unsigned int length)
{
    if (length != 8 || !key)
        return false;
    DESSetKey(ctx, key);
    return !DESIsWeakKey(key);
}

void DESSet2Keys(S3DESContext &ctx, const unsigned char key1[8], const unsigned char key2[8])
{
    // Keying option 2 uses the first key again for the third stage.
    DESSet3Keys(ctx, key1, key2, key1);
}

void DESSet3Keys(S3DESContext &ctx, const unsigned char key1[8], const unsigned char key2[8], const unsigned char key3[8])
{
    uint32_t k1[32], k2[32], k3[32];
    keySchedule(key1, k1);
    keySchedule(key2, k2);
    keySchedule(key3, k3);
    // E_K3(D_K2(E_K1(x))) and D_K1(E_K2(D_K3(x))).
    memcpy(ctx.encrypt, k1, sizeof k1);
    // The middle stage runs the opposite way to the outer two, so its schedule is reversed here
    // and forward in ctx.decrypt. With three equal keys the first two stages cancel and a single
    // DES remains.
    reverseSchedule(k2, ctx.encrypt + 32);
    memcpy(ctx.encrypt + 64, k3, sizeof k3);
    reverseSchedule(k3, ctx.decrypt);
    memcpy(ctx.decrypt + 32, k2, sizeof k2);
    reverseSchedule(k1, ctx.decrypt + 64);
    explicit_bzero(k1, sizeof k1);
    explicit_bzero(k2, sizeof k2);
    explicit_bzero(k3, sizeof k3);
}

// Takes 24 bytes only; two-key material goes through DESSet2Keys. Each 8-byte part must pass the
// weak-key test, and ctx is already filled when one fails it.
bool DESMakeKey(S3DESContext &ctx, const unsigned char *key, unsigned int length)
{
    if (length != 24 || !key)
        return false;
    DESSet3Keys(ctx, key, key + 8, key + 16);
    return !DESIsWeakKey(key) && !DESIsWeakKey(key + 8) && !DESIsWeakKey(key + 16);
}

// Both words are loaded before anything is stored, so in and out may be the same buffer.
void DESECBCrypt(const SDESContext *ctx, const unsigned char in[8], unsigned char out[8], bool decrypt)
{
    uint32_t l = load32(in), r = load32(in + 4);
    desBlock(decrypt ? ctx->decrypt : ctx->encrypt, l, r);
    store32(out, l);
    store32(out + 4, r);
}

void TripleDESECBCrypt(const S3DESContext *ctx, const unsigned char in[8], unsigned char out[8], bool decrypt)
{
    uint32_t l = load32(in), r = load32(in + 4);
    tripleBlock(decrypt ? ctx->decrypt : ctx->encrypt, l, r);
    store32(out, l);
    store32(out + 4, r);
}

bool DESCrypt(const unsigned char *key, unsigned int keyLength, const unsigned char *in, unsigned int length, unsigned char *out,
              bool decrypt)
{
    // A null input is accepted for length 0; the call then writes nothing and still checks the key
    // length.
    if (!out || !key || (!in && length))
        return false;
    AnyContext ctx;
    if (!buildAny(ctx, key, keyLength))
        return false;
    unsigned int full = length & ~7u;
    for (unsigned int i = 0; i < full; i += 8) {
        uint32_t l = load32(in + i), r = load32(in + i + 4);
        cryptWords(ctx, decrypt, l, r);
        store32(out + i, l);
        store32(out + i + 4, r);
    }
    // A tail is padded with zeros to a full block. For length 13, full is 8, five bytes are copied
    // and out receives 16 bytes. The padding leaves no mark, so the reader must know the real
    // length.
    if (full != length) {
        unsigned char block[8] = {0};
        memcpy(block, in + full, length - full);
        uint32_t l = load32(block), r = load32(block + 4);
        cryptWords(ctx, decrypt, l, r);
        store32(out + full, l);
        store32(out + full + 4, r);
        explicit_bzero(block, sizeof block);
    }
    return true;
}

bool DESCryptCBC(const unsigned char *key, unsigned int keyLength, const unsigned char *in, unsigned int length,
                 const unsigned char *iv, unsigned char *out, bool decrypt)
{
    if (!out || !key || (!in && length))
        return false;
    AnyContext ctx;
    if (!buildAny(ctx, key, keyLength))
        return false;
    // A missing iv counts as eight zero bytes. The caller's iv is never updated, so continuing a
    // message means passing its last ciphertext block.
    uint32_t cl = iv ? load32(iv) : 0, cr = iv ? load32(iv + 4) : 0;
    for (unsigned int i = 0; i < length; i += 8) {
        unsigned char block[8] = {0};
        const unsigned char *src = in + i;
        if (length - i < 8) {
            memcpy(block, src, length - i);
            src = block;
        }
        uint32_t l = load32(src), r = load32(src + 4);
        if (decrypt) {
            // The ciphertext is the next block's chaining value. It is kept before deciphering
            // because l and r are overwritten, and so is the input when in and out are the same
            // buffer.
            uint32_t nl = l, nr = r;
            cryptWords(ctx, true, l, r);
            l ^= cl;
            r ^= cr;
            cl = nl;
            cr = nr;
        } else {
            l ^= cl;
            r ^= cr;
            cryptWords(ctx, false, l, r);
            cl = l;
            cr = r;
        }
        store32(out + i, l);
        store32(out + i + 4, r);
        if (src == block)
            explicit_bzero(block, sizeof block);
    }
    return true;
}

bool DESEncrypt(const unsigned char *key, unsigned int keyLength, const unsigned char *in, unsigned int length, unsigned char *out)
{
    return DESCrypt(key, keyLength, in, length, out, false);
}
