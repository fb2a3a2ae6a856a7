/* Entropy estimates of single items and of accumulated sources, and the
 * combined test of the collected bits. All in the library's fixed-point
 * arithmetic so that every machine computes the same readiness. */
#include "random_internal.h"

static fixed_point_t fx(int64_t n) { return fixed_point_create(n); }

static int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

/* Points of n bits whose bias estimate (lowered by its confidence margin) is p:
 * -(p log2 p + (1 - p) log2 (1 - p)) * n, or -1 when p fell below zero. */
static int32_t points_of(fixed_point_t p, int32_t n)
{
    if (p < 0)
        return -1;
    fixed_point_t q = fixed_point_sub(fx(1), p);
    fixed_point_t h = 0;
    if (p != 0)
        h = fixed_point_add(h, fixed_point_mul(p, fixed_point_log2(p)));
    if (q > 0)
        h = fixed_point_add(h, fixed_point_mul(q, fixed_point_log2(q)));
    return (int32_t)fixed_point_get(fixed_point_mul(fixed_point_neg(h), fx(n)));
}

int32_t calculate_entropy_portion(const random_bitbuf_t *buf, int32_t d)
{
    int32_t ones[16];
    if (!buf || d < 1 || d > 16 || buf->nbits < 0 || buf->nbits > RANDOM_BITBUF_BITS)
        return -1;
    int32_t n = buf->nbits;
    random_column_ones(buf, n, d, ones);
    int32_t lo = n / d, hi = 0;
    for (int32_t c = 0; c < d; ++c) {
        lo = min32(lo, ones[c]);
        if (ones[c] > hi)
            hi = ones[c];
    }
    /* An item is ten samples: the rarer value of the most biased column. */
    int32_t k = min32(lo, 10 - hi);
    fixed_point_t p = fixed_point_div(fx(k), fx(10));
    fixed_point_t s = fixed_point_sqrt(fixed_point_mul(fx(10), fx(d)));
    fixed_point_t margin = fixed_point_div(fixed_point_div(fx(98), fx(100)), s);
    return points_of(fixed_point_sub(p, margin), n);
}

int32_t random_estimate_source(const random_bitbuf_t *b, int32_t d)
{
    int32_t ones[16];
    if (d < 1 || d > 16)
        return -1;
    int32_t n = b->nbits;
    if (n < 22 * d)
        return 0;
    int32_t m = n / d;
    random_column_ones(b, m * d, d, ones);
    int32_t lo = m, hi = 0;
    for (int32_t c = 0; c < d; ++c) {
        lo = min32(lo, ones[c]);
        if (ones[c] > hi)
            hi = ones[c];
    }
    int32_t k = min32(lo, m - hi);
    fixed_point_t p = fixed_point_div(fx(k), fx(m));
    fixed_point_t s = fixed_point_sqrt(fixed_point_div(fx(n), fx(4)));
    fixed_point_t margin = fixed_point_div(fixed_point_div(fx(49), fx(100)), s);
    return points_of(fixed_point_sub(p, margin), n);
}

int32_t random_calc_randomness(const uint8_t *data, uint64_t len, int32_t d)
{
    if (!data || len == 0 || len > RANDOM_BITBUF_BITS / 8 || d < 1 || d > 16)
        return -1;
    random_bitbuf_t local;
    random_bitbuf_clear(&local);
    random_bitbuf_append(&local, data, (int32_t)(8 * len));
    int32_t e = random_estimate_source(&local, d);
    random_bitbuf_clear(&local);
    return e;
}

void random_binomial_bounds(int32_t n, int32_t lag, int64_t *lower, int64_t *upper)
{
    /* No pair of bits lag apart: both bounds 0, which no count lies strictly between. */
    fixed_point_t m = fx(n > lag ? (int64_t)n - lag : 0);
    fixed_point_t h = fixed_point_div(m, fx(2));
    /* 3.29053: the two-sided 99.9 per cent point of the normal distribution. */
    fixed_point_t w = fixed_point_mul(fixed_point_div(fixed_point_sqrt(m), fx(2)),
                                      fixed_point_div(fx(329053), fx(100000)));
    *lower = fixed_point_get(fixed_point_sub(h, w));
    *upper = fixed_point_get(fixed_point_add(h, w));
}

static int within(int32_t value, int32_t n, int32_t lag)
{
    int64_t lo, hi;
    random_binomial_bounds(n, lag, &lo, &hi);
    return lo < value && value < hi;
}

hlcStatus_t random_combined_test(const random_bitbuf_t *b)
{
    int32_t n = b->nbits;
    if (n <= 0)
        return HLC_STATUS_BAD_ARGUMENT;
    int32_t ones, ch1, ch4, ch8;
    random_stat_unit_count(b->bits, (n + 7) / 8, &ones);
    random_stat_sign_changes(b->bits, n, 1, &ch1);
    random_stat_sign_changes(b->bits, n, 4, &ch4);
    random_stat_sign_changes(b->bits, n, 8, &ch8);
    if (within(ones, n, 0) && within(ch1, n, 1) && within(ch4, n, 4) && within(ch8, n, 8))
        return HLC_STATUS_OK;
    return HLC_STATUS_TEST_FAILED;
}
