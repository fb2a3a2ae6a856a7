/* Processor feature dispatch, the word-routine table and platform hooks. */
#include "internal.h"

#include <time.h>

/* Fills the instance's word-routine table and processor feature flags, and tracks which set-up
   steps succeeded. hlcpArchInit installs a complete set of routines, then hlcpArchInitCustom
   replaces four of them and probes cpuid. The arch and platform pairs share one pattern: a
   successful init sets a flag, and clean-up acts only while that flag is set. The counter and
   clock readers do not touch the instance. */
void __get_cpuidex(uint32_t out[4], uint32_t leaf, uint32_t subleaf)
{
    uint32_t a, b, c, d;
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(subleaf));
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}

void __get_cpuid(uint32_t out[4], uint32_t leaf)
{
    __get_cpuidex(out, leaf, 0);
}

/* Returns the 64-bit time-stamp counter, joined from edx as the high half and eax as the low half. */
uint64_t _custom_rand(void)
{
    uint32_t r[4];
    __get_cpuid(r, 0); /* serialise before reading the counter */
    uint32_t lo, hi;
    __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return ((uint64_t)hi << 32) | lo;
}

uint64_t time_in_seconds(void *ignored)
{
    (void)ignored;
    return (uint64_t)time(NULL);
}

static void detect_features(hlcpInstance_t *inst)
{
    uint32_t r[4];
    __get_cpuid(r, 0);
    /* Leaf 0 reports the highest basic leaf in eax, which decides below whether leaf 7 may be
       asked. */
    uint32_t max_leaf = r[0];
    __get_cpuid(r, 1);
    /* Results are stored in the order eax, ebx, ecx, edx, so r[2] is ecx and r[1] further down is
       ebx. */
    uint32_t ecx = r[2];
    if (ecx & (1u << 28)) inst->features_found |= HLC_CPU_AVX;
    if (ecx & (1u << 9)) inst->features_found |= HLC_CPU_SSSE3;
    if (ecx & (1u << 20)) inst->features_found |= HLC_CPU_SSE42;
    if (ecx & (1u << 30)) inst->features_found |= HLC_CPU_RDRAND;
    /* Leaf 7 returns garbage from a higher leaf on processors that lack it. */
    if (max_leaf >= 7) {
        __get_cpuidex(r, 7, 0);
        if (r[1] & (1u << 5)) inst->features_found |= HLC_CPU_AVX2;
        if (r[1] & (1u << 8)) inst->features_found |= HLC_CPU_BMI2;
    }
    /* Both sets start out equal; repeating the init resets features_in_use to everything found. */
    inst->features_in_use = inst->features_found;
}

hlcStatus_t hlcpArchInitCustom(hlcpInstance_t *inst)
{
    if (!inst)
        return HLC_STATUS_BAD_ARGUMENT;
    /* These four entries overwrite the ones hlcpArchInit has just stored, so this must run after
       the general table is filled. */
    inst->words.add256 = __add256;
    inst->words.add512 = __add512;
    inst->words.xor256 = __xor256;
    inst->words.xor512 = __xor512;
    detect_features(inst);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpArchInit(hlcpInstance_t *inst)
{
    if (!inst)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcpWordRoutines_t *w = &inst->words;
    w->cmp256 = cmp256;
    w->cmp512 = cmp512;
    w->add256 = add256;
    w->add512 = add512;
    w->sub256 = sub256;
    w->sub512 = sub512;
    w->shl256_1 = shl256_1;
    w->shl512_1 = shl512_1;
    w->shr256_1 = shr256_1;
    w->shr512_1 = shr512_1;
    w->xor256 = xor256;
    w->xor512 = xor512;
    w->add256_mod = add256_mod;
    w->add512_mod = add512_mod;
    w->sub256_mod = sub256_mod;
    w->sub512_mod = sub512_mod;
    hlcStatus_t st = hlcpArchInitCustom(inst);
    if (st == HLC_STATUS_OK)
        inst->arch_flags |= HLC_ARCH_SET_UP;
    return st;
}

void hlcpArchCleanupCustom(hlcpInstance_t *inst) { (void)inst; }

void hlcpArchCleanup(hlcpInstance_t *inst)
{
    /* The flag makes clean-up harmless after a failed init and on a second call. */
    if (inst && (inst->arch_flags & HLC_ARCH_SET_UP)) {
        hlcpArchCleanupCustom(inst);
        inst->arch_flags &= (uint8_t)~HLC_ARCH_SET_UP;
    }
}

hlcStatus_t hlcpPlatformInitCustom(hlcpInstance_t *inst)
{
    (void)inst;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpPlatformInit(hlcpInstance_t *inst)
{
    if (!inst)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = hlcpPlatformInitCustom(inst);
    if (st == HLC_STATUS_OK)
        inst->platform_flags |= HLC_PLATFORM_SET_UP;
    return st;
}

void hlcpPlatformCleanupCustom(hlcpInstance_t *inst) { (void)inst; }

void hlcpPlatformCleanup(hlcpInstance_t *inst)
{
    /* As with the arch pair, a platform that was never set up, or is already cleaned up, is left
       alone. */
    if (inst && (inst->platform_flags & HLC_PLATFORM_SET_UP)) {
        hlcpPlatformCleanupCustom(inst);
        inst->platform_flags &= (uint8_t)~HLC_PLATFORM_SET_UP;
    }
}
