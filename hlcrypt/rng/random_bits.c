/* Bit buffers of collected entropy, the column filter of single items and
 * the two bit statistics. */
#include "random_internal.h"

#include <string.h>

/* Holds bits lowest first: bit 10 is bit 2 of byte 1. Items are appended to a buffer, then
   random_column_filter treats the bits as rows of d columns, counts the ones per column and
   removes unsuitable columns in place. Append, truncate and drop keep the bits past nbits at zero. */
static int bit_at(const uint8_t *bytes, int32_t i)
{
    return (bytes[i >> 3] >> (i & 7)) & 1;
}

static void set_bit(uint8_t *bytes, int32_t i, int v)
{
    if (v)
        bytes[i >> 3] |= (uint8_t)(1u << (i & 7));
    else
        bytes[i >> 3] &= (uint8_t)~(1u << (i & 7));
}

void random_zero(void *p, size_t n)
{
    explicit_bzero(p, n);
}

void random_bitbuf_clear(random_bitbuf_t *b)
{
    /* Zeros, not the secure wipe: the wipe draws on a generator of this
     * kind, and a generator clears its buffers while holding its own lock. */
    random_zero(b->bits, sizeof b->bits);
    b->nbits = 0;
}

hlcStatus_t random_bitbuf_append(random_bitbuf_t *b, const uint8_t *data, int32_t nbits)
{
    if (nbits < 0 || (nbits > 0 && !data))
        return HLC_STATUS_BAD_ARGUMENT;
    if (b->nbits + nbits > RANDOM_BITBUF_BITS)
        return HLC_STATUS_BUFFER_TOO_SMALL;
    if (nbits == 0)
        return HLC_STATUS_OK; /* an empty item may come with no data at all */
    int32_t at = b->nbits;
    if ((at & 7) == 0) {
        memcpy(b->bits + (at >> 3), data, (size_t)(nbits + 7) >> 3);
        /* Clears what the last copied byte holds beyond the item: 11 bits at position 0 copy two
           bytes, and the mask 0x07 keeps bits 8 to 10. */
        if (nbits & 7)
            b->bits[(at + nbits) >> 3] &= (uint8_t)((1u << (nbits & 7)) - 1);
    } else {
        for (int32_t i = 0; i < nbits; ++i)
            set_bit(b->bits, at + i, bit_at(data, i));
    }
    b->nbits = at + nbits;
    return HLC_STATUS_OK;
}

void random_bitbuf_truncate(random_bitbuf_t *b, int32_t m)
{
    if (m <= 0)
        return;
    if (m >= b->nbits) {
        random_bitbuf_clear(b);
        return;
    }
    b->nbits -= m;
    for (int32_t i = b->nbits; i < RANDOM_BITBUF_BITS && (i & 7); ++i)
        set_bit(b->bits, i, 0);
    /* From 20 bits less 7, 13 remain: the loop cleared bits 13 to 15, and everything from byte 2
       on is zeroed here. */
    int32_t whole = (b->nbits + 7) >> 3;
    memset(b->bits + whole, 0, sizeof b->bits - (size_t)whole);
}

void random_bitbuf_drop_column(random_bitbuf_t *b, int32_t r, int32_t d)
{
    if (d <= 0)
        return;
    int32_t n = b->nbits, out = 0;
    for (int32_t j = 0; j < n; ++j) {
        if (j % d == r)
            continue;
        /* out never passes j, so no bit is overwritten before it is read. Seven bits with d = 3
           and r = 1 lose bits 1 and 4. */
        set_bit(b->bits, out++, bit_at(b->bits, j));
    }
    for (int32_t j = out; j < n; ++j)
        set_bit(b->bits, j, 0);
    b->nbits = out;
}

void random_column_ones(const random_bitbuf_t *b, int32_t n, int32_t d, int32_t *ones)
{
    for (int32_t c = 0; c < d; ++c)
        ones[c] = 0;
    for (int32_t i = 0, c = 0; i < n; ++i) {
        ones[c] += bit_at(b->bits, i);
        if (++c == d)
            c = 0;
    }
}

int32_t random_column_filter(random_bitbuf_t *b, int32_t d)
{
    int32_t ones[16];
    if (d < 1 || d > 16)
        return 0;
    random_column_ones(b, b->nbits, d, ones);
    int32_t cur = d, kept = 0;
    for (int32_t c = 0; c < d; ++c) {
        if (ones[c] < 3 || ones[c] > 7) {
            /* The counts use the original column numbers, but the buffer has already shrunk, so
               the column's present place is kept and the row width is cur. If column 1 of 4 goes,
               old column 2 is next dropped as column 1 of 3. */
            random_bitbuf_drop_column(b, kept, cur);
            if (--cur <= 1)
                return cur;
        } else {
            ++kept;
        }
    }
    return cur;
}

hlcStatus_t random_stat_unit_count(const uint8_t *bytes, int32_t len, int32_t *count)
{
    if (len <= 0 || !count || !bytes)
        return HLC_STATUS_BAD_ARGUMENT;
    int32_t n = 0;
    for (int32_t i = 0; i < len; ++i)
        n += __builtin_popcount(bytes[i]);
    *count = n;
    return HLC_STATUS_OK;
}

hlcStatus_t random_stat_sign_changes(const uint8_t *bits, int32_t nbits, int32_t lag, int32_t *count)
{
    if (nbits <= 0 || !count || !bits || lag < 0)
        return HLC_STATUS_BAD_ARGUMENT;
    int32_t n = 0;
    /* Compares each bit with the one lag places on: 0, 1, 1, 0 with lag 1 gives 2. A lag of nbits
       or more leaves no pairs and gives 0. */
    for (int32_t i = 0; i + lag < nbits; ++i)
        n += bit_at(bits, i) != bit_at(bits, i + lag);
    *count = n;
    return HLC_STATUS_OK;
}
