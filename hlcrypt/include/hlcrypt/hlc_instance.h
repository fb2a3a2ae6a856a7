/* The process-wide library instance: start-up, shut-down, version, secure wipe,
 * processor dispatch and platform hooks. */
#ifndef HLCRYPT_HLC_INSTANCE_H
#define HLCRYPT_HLC_INSTANCE_H

#include "hlc_defs.h"
#include "hlc_words.h"

HLC_BEGIN_DECLS

/* Processor feature bits of the two feature words. */
enum {
    HLC_CPU_AVX = 0x01,
    HLC_CPU_AVX2 = 0x02,
    HLC_CPU_SSSE3 = 0x04,
    HLC_CPU_SSE42 = 0x08,
    HLC_CPU_RDRAND = 0x10,
    HLC_CPU_BMI2 = 0x20
};

enum { HLC_STATE_STARTED = 0x01 };
enum { HLC_ARCH_SET_UP = 0x01 };
enum { HLC_PLATFORM_SET_UP = 0x01 };

/* Field order is interface: other modules of the system read it. */
typedef struct hlcpInstance_st {
    volatile uint32_t lock;           /* spin lock: 0 free, 1 held */
    uint8_t state;                    /* HLC_STATE_STARTED */
    uint32_t features_found;          /* only ever gains bits */
    uint32_t features_in_use;         /* copy taken at the end of detection */
    hlcpWordRoutines_t words;         /* chosen at start-up */
    uint8_t arch_flags;               /* HLC_ARCH_SET_UP */
    uint8_t platform_flags;           /* HLC_PLATFORM_SET_UP */
} hlcpInstance_t;

HLC_API extern hlcpInstance_t hlcpInstance;

#define HLC_VERSION_NUMBER 0x00010100u
#define HLC_VERSION_TEXT "1.1.0"

HLC_API uint32_t hlcGetVersion(void);
HLC_API uint32_t hlcpGetVersion(void);
HLC_API const char *hlcGetVersionStr(void);
HLC_API const char *hlcpGetVersionStr(void);

HLC_API void hlcpLockLibrary(void);
HLC_API void hlcpUnlockLibrary(void);

HLC_API hlcStatus_t hlcInit(void);
HLC_API void hlcCleanup(void);
HLC_API hlcStatus_t hlcStatus(void);

/* Internal start-up steps; they take the instance and refuse a null one with 3. */
HLC_API hlcStatus_t hlcpCryptoInit(hlcpInstance_t *inst);
HLC_API void hlcpCryptoCleanup(hlcpInstance_t *inst);
HLC_API hlcStatus_t hlcpMemResetRandomInit(void);

HLC_API hlcStatus_t hlcpArchInit(hlcpInstance_t *inst);
HLC_API hlcStatus_t hlcpArchInitCustom(hlcpInstance_t *inst);
HLC_API void hlcpArchCleanup(hlcpInstance_t *inst);
HLC_API void hlcpArchCleanupCustom(hlcpInstance_t *inst);
HLC_API hlcStatus_t hlcpPlatformInit(hlcpInstance_t *inst);
HLC_API hlcStatus_t hlcpPlatformInitCustom(hlcpInstance_t *inst);
HLC_API void hlcpPlatformCleanup(hlcpInstance_t *inst);
HLC_API void hlcpPlatformCleanupCustom(hlcpInstance_t *inst);

/* 0, or -1 for a null destination, a negative size or a count above the size. */
HLC_API int hlc_memset_s(void *dst, int64_t size, int value, uint64_t count);
/* Overwrites the buffer with wipe-generator bytes: 0, the generator's status
 * if a refill failed, -1 for a null buffer or a negative length. */
HLC_API int hlc_memreset_s(void *buf, int64_t len);

/* Platform primitives. */
HLC_API uint64_t time_in_seconds(void *ignored);
HLC_API void __get_cpuid(uint32_t out[4], uint32_t leaf);
HLC_API void __get_cpuidex(uint32_t out[4], uint32_t leaf, uint32_t subleaf);
HLC_API uint64_t _custom_rand(void);

HLC_END_DECLS

#endif
