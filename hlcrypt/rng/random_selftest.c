/* Self test of the generator: entropy to seed, physical noise, readiness. */
#include "random_internal.h"

#include <stdlib.h>
#include <string.h>

/* The 22-byte pattern P of the entropy cases. */
static const uint8_t PATTERN_P[22] = {0x14, 0x16, 0xaf, 0x6f, 0x64, 0x37, 0xb7, 0x66, 0x65, 0x26, 0xef,
                                      0xce, 0xca, 0x50, 0xf1, 0x9a, 0x6f, 0x56, 0x48, 0xe5, 0x3c, 0x80};

/* Next seeds that the whole construction (estimate, combined test,
 * Streebog-256, seeding, first output) gives for the two accepted cases. */
static const uint8_t SEED_S1[40] = {
    0xbe, 0xd8, 0x20, 0x4d, 0x02, 0x51, 0xa0, 0x17, 0x22, 0x51,
    0xca, 0x0d, 0x58, 0x34, 0xe9, 0xb7, 0x74, 0x31, 0x17, 0x6b,
    0x29, 0x08, 0xb3, 0x39, 0xaa, 0x47, 0xcf, 0x8f, 0x20, 0x25,
    0x19, 0x09, 0x99, 0x02, 0xdb, 0x35, 0xd9, 0x55, 0x10, 0xaf};
/* SEED_S2 belongs to the case with one item of 22 samples; SEED_S1 above belongs to the one with
   six items of 10 samples. */
static const uint8_t SEED_S2[40] = {
    0x0c, 0x48, 0xb2, 0x15, 0x25, 0x67, 0xbc, 0x0a, 0x3d, 0xd6,
    0x3a, 0x59, 0xc2, 0x4b, 0x74, 0x91, 0x2f, 0x40, 0xbf, 0x36,
    0x3f, 0x06, 0xc1, 0xa2, 0xcb, 0x6f, 0xe5, 0x17, 0x55, 0xeb,
    0x2a, 0xc4, 0xef, 0x0b, 0xf8, 0xf8, 0xc2, 0x1c, 0x8e, 0xb3};

enum { PAT_Z, PAT_F, PAT_A, PAT_C, PAT_P };

/* One row: how the items are built, then the exact state the generator must be in when the adding
   stops. */
struct entropy_case {
    int items, samples, pattern;
    int32_t test_failures;
    hlcStatus_t last_status;
    const uint8_t *next_seed; /* null: 40 zero bytes */
};

/* The 22-sample rows show that rejection and the failure counter are separate: a lone constant
   item ends with status 1 and a count of 0. PATTERN_P alone is accepted, but two items cut from
   the same bytes are rejected with a count of 4. */
static const struct entropy_case ENTROPY_CASES[15] = {
    {6, 10, PAT_Z, 4, 1, NULL}, {6, 10, PAT_F, 4, 1, NULL}, {6, 10, PAT_A, 4, 1, NULL},
    {6, 10, PAT_C, 4, 1, NULL}, {6, 10, PAT_P, 0, 0, SEED_S1}, {1, 22, PAT_Z, 0, 1, NULL},
    {1, 22, PAT_F, 0, 1, NULL}, {1, 22, PAT_A, 0, 1, NULL}, {1, 22, PAT_C, 0, 1, NULL},
    {1, 22, PAT_P, 0, 0, SEED_S2}, {2, 22, PAT_Z, 0, 1, NULL}, {2, 22, PAT_F, 0, 1, NULL},
    {2, 22, PAT_A, 0, 1, NULL}, {2, 22, PAT_C, 0, 1, NULL}, {2, 22, PAT_P, 4, 1, NULL},
};

/* PAT_C counts up from 1, so 22 bytes run from 0x01 to 0x16. PAT_P has no label of its own: it
   takes the default branch, which repeats the pattern after 22 bytes. */
static void fill_pattern(uint8_t *p, size_t n, int pattern)
{
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
        case PAT_Z: p[i] = 0x00; break;
        case PAT_F: p[i] = 0xFF; break;
        case PAT_A: p[i] = 0xAA; break;
        case PAT_C: p[i] = (uint8_t)(i + 1); break;
        default: p[i] = PATTERN_P[i % sizeof PATTERN_P]; break;
        }
    }
}

/* Adding the items again and again: seeding, or the failure that ends it. */
static hlcStatus_t run_entropy_case(random_ctx_t *g, const struct entropy_case *c, uint8_t seed_out[40])
{
    /* Bits per sample, indexed by source kind; build_items has the same table and the two must
       agree. Ten samples of all six kinds give 80 + 40 + 60 + 60 + 30 + 10 = 280 bits a round. */
    static const int32_t bits[RANDOM_SOURCE_KINDS] = {8, 4, 6, 6, 3, 1};
    /* 22 samples of kind 0 take 22 * 8 = 176 bits, exactly this buffer, so a case with more
       samples would need a larger one. */
    uint8_t pattern[22];
    fill_pattern(pattern, sizeof pattern, c->pattern);
    random_entropy_t items[6];
    for (int k = 0; k < c->items; ++k) {
        items[k].kind = k;
        items[k].data = pattern;
        items[k].nbits = bits[k] * c->samples;
    }
    hlcStatus_t st = HLC_STATUS_OK;
    /* Every case ends well within this bound: the sources hold 1024 bits. */
    for (int round = 0; round < 1000 && st == HLC_STATUS_OK && random_get_ready_percent(g) <= 99; ++round)
        st = random_add_entropy(g, items, (uint64_t)c->items, NULL);
    /* Copied on failure too, since a rejected case is also checked for its seed, and before the
       caller cleans up the context. */
    memcpy(seed_out, g->next_seed.bytes, 40);
    return st;
}

/* Each case starts from a fresh random_init, so neither the failure count nor the seed carries
   over from the case before. */
static hlcStatus_t entropy_group(random_ctx_t *g)
{
    static const uint8_t zero[40] = {0};
    for (size_t i = 0; i < sizeof ENTROPY_CASES / sizeof ENTROPY_CASES[0]; ++i) {
        const struct entropy_case *c = &ENTROPY_CASES[i];
        uint8_t seed[40];
        if (random_init(g) != HLC_STATUS_OK)
            return HLC_STATUS_FAIL;
        hlcStatus_t st = run_entropy_case(g, c, seed);
        int ok = st == c->last_status && g->test_failures == c->test_failures &&
                 memcmp(seed, c->next_seed ? c->next_seed : zero, 40) == 0;
        /* Cleanup comes before the verdict is acted on, so a mismatch leaves through the same path
           as a match. */
        random_cleanup(g);
        random_zero(seed, sizeof seed);
        if (!ok)
            return HLC_STATUS_FAIL;
    }
    return HLC_STATUS_OK;
}

/* A fixed stand-in for noise (xorshift64* from a fixed seed): it passes the
 * regulation test, so the group never fails on an unlucky random sample,
 * which fresh noise would about 2 times in 100. */
static void fixed_noise(uint8_t *p, size_t n)
{
    /* The state must not be zero: the three shift steps would keep it zero for good and every
       output byte would be 0. */
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        /* The product shapes only the output and is not fed back into x; its top byte is taken
           because the low bits of this generator are its weaker ones. */
        p[i] = (uint8_t)((x * 0x2545F4914F6CDD1Du) >> 56);
    }
}

/* Returns HLC_STATUS_OK when the generator answered as expected, so an expected rejection counts
   as a pass. A fill of 0 or more repeats that byte; a negative one selects fixed_noise. */
static hlcStatus_t noise_case(random_ctx_t *g, uint64_t len, int fill, hlcStatus_t expect)
{
    binstr_t noise = {0, NULL};
    if (binstr_alloc(&noise, len) != HLC_STATUS_OK)
        return HLC_STATUS_FAIL;
    if (fill >= 0)
        memset(noise.data, fill, (size_t)len);
    else
        fixed_noise(noise.data, (size_t)len);
    hlcStatus_t result = HLC_STATUS_FAIL;
    if (random_init(g) == HLC_STATUS_OK) {
        hlcStatus_t st = random_add_physical_entropy(g, &noise, NULL);
        /* Accepted noise must also bring readiness to 100 in this single call; after a rejection
           the percentage is not looked at. */
        if (st == expect && (expect != HLC_STATUS_OK || random_get_ready_percent(g) == 100))
            result = HLC_STATUS_OK;
        random_cleanup(g);
    }
    binstr_free(&noise);
    return result;
}

static hlcStatus_t noise_group(random_ctx_t *g)
{
    static const int fills[3] = {0x00, 0xFF, 0x01};
    for (int i = 0; i < 3; ++i)
        if (noise_case(g, 6144, fills[i], HLC_STATUS_TEST_FAILED) != HLC_STATUS_OK)
            return HLC_STATUS_FAIL;
    if (noise_case(g, 6144, -1, HLC_STATUS_OK) != HLC_STATUS_OK)
        return HLC_STATUS_FAIL;
    /* fixed_noise restarts from its seed, so these 4096 bytes are the start of the 6144 just
       accepted: only the length differs, and it must give HLC_STATUS_BAD_ARGUMENT. */
    return noise_case(g, 4096, -1, HLC_STATUS_BAD_ARGUMENT) == HLC_STATUS_OK ? HLC_STATUS_OK : HLC_STATUS_FAIL;
}

struct readiness_run {
    /* Indexed by set, then by source kind; 20 hex digits make 10 sample bytes. */
    const char *rows[2][6];
    /* Readiness after each set, the second value covering both sets together. */
    int32_t percent[2];
};

/* Readiness may fall: in the second run it goes from 62 to 0 although both additions must return
   HLC_STATUS_OK. */
static const struct readiness_run READINESS_RUNS[3] = {
    {{{"fba7c14bfba94c38fba9", "00070e0e0905030b0609", "3b28302f313e3a0d2b2b", "1f2e233d050b3b290014",
       "07030501060100020007", "01010000010101000001"},
      {"2ee7bb02968fbb172897", "07010a05030e0e0b090f", "092f3b2a210e361e3a2d", "0f06372e2c3023133b2b",
       "05060005070305030607", "01000101010001010000"}},
     {62, 100}},
    {{{"0b0efbb77545fbb7942b", "0d090a040d0f0e0e0d0a", "2f102f2e322a1d373b2d", "042b141e3b131a35172e",
       "02030301010705060607", "01010000010101000001"},
      {"bc77827bbd68ab7bbe7b", "0e0e0e0a040303090e0e", "37350d153b2e0c08333e", "3b233e0f0f2e39050f05",
       "07030304060101070703", "01000001000000010001"}},
     {62, 0}},
    {{{"f1aec8be71af334bf1af", "060d0c060b06070d0409", "312a1b0c0f1c1a2b0d39", "37062b2e1a33312a3d32",
       "06010503050100070707", "01010101010100010001"},
      {"d731bbe2ef31bc0459b1", "010d0e0c0c060d07000f", "163c1b0524363f063309", "3726312d060e3d2c1b16",
       "03060504030305030000", "01000101010100010101"}},
     {66, 100}},
};

/* Takes only 0-9 and lower-case a-f, with no check, so the rows above must keep to these. */
static int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

/* Item k holds 10 samples: sample j is the low bits of byte j of its row. */
static void build_items(const char *const rows[6], uint8_t data[6][10], random_entropy_t items[6])
{
    static const int32_t bits[RANDOM_SOURCE_KINDS] = {8, 4, 6, 6, 3, 1};
    for (int k = 0; k < 6; ++k) {
        /* The bits are ORed in below, so the row has to start at zero. */
        memset(data[k], 0, 10);
        for (int j = 0, bit = 0; j < 10; ++j) {
            unsigned v = (unsigned)(hex_digit(rows[k][2 * j]) << 4 | hex_digit(rows[k][2 * j + 1]));
            /* bit runs on across samples, so they are packed lowest bit first with no gaps. With 3
               bits each, samples 7, 3, 5 make a first byte of 0x07 + 0x18 + 0x40 = 0x5f, and the
               top bit of the 5 becomes bit 0 of the next byte. */
            for (int b = 0; b < bits[k]; ++b, ++bit)
                if ((v >> b) & 1)
                    data[k][bit / 8] |= (uint8_t)(1u << (bit % 8));
        }
        items[k].kind = k;
        /* The item only points into the caller's array, which must stay alive until the items have
           been added. */
        items[k].data = data[k];
        items[k].nbits = 10 * bits[k];
    }
}

static hlcStatus_t readiness_group(random_ctx_t *g)
{
    for (size_t r = 0; r < sizeof READINESS_RUNS / sizeof READINESS_RUNS[0]; ++r) {
        if (random_init(g) != HLC_STATUS_OK)
            return HLC_STATUS_FAIL;
        int ok = 1;
        /* Both sets go into the same context without a new random_init, because the second
           percentage depends on the first set. */
        for (int set = 0; set < 2 && ok; ++set) {
            uint8_t data[6][10];
            random_entropy_t items[6];
            build_items(READINESS_RUNS[r].rows[set], data, items);
            ok = random_add_entropy(g, items, 6, NULL) == HLC_STATUS_OK &&
                 random_get_ready_percent(g) == READINESS_RUNS[r].percent[set];
        }
        random_cleanup(g);
        if (!ok)
            return HLC_STATUS_FAIL;
    }
    return HLC_STATUS_OK;
}

/* The instance is only checked for null; the groups run on a context of their own, so its state is
   not touched. */
hlcStatus_t hlcpRandomTest(struct hlcpInstance_st *instance)
{
    if (!instance)
        return HLC_STATUS_BAD_ARGUMENT;
    random_ctx_t *g = calloc(1, sizeof *g);
    if (!g)
        return HLC_STATUS_NO_MEMORY;
    /* The groups share one context in turn, each initialising and cleaning it up per case; the
       first failure skips the rest. */
    hlcStatus_t st = entropy_group(g);
    if (st == HLC_STATUS_OK)
        st = noise_group(g);
    if (st == HLC_STATUS_OK)
        st = readiness_group(g);
    free(g);
    return st;
}
