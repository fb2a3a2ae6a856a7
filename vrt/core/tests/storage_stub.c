/* A stand-in for libstorage.so whose answers the loader tests set: its
 * last error, a device's status bits and whether a creation succeeds. Built
 * three times: as is, with a wrong size word, and with a failing start. */
#include "storage/edo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define STUB_API __attribute__((visibility("default")))

static unsigned int s_error;
static unsigned int s_flags;
static char s_description[64];
static int s_device; /* the one device handle: its address */
static int s_finalized;

STUB_API void stub_set(unsigned int error, unsigned int flags)
{
    s_error = error;
    s_flags = flags;
}

STUB_API int stub_finalized(void) { return s_finalized; }

static unsigned int Initialize(void)
{
#ifdef STUB_INIT_FAILS
    return 1;
#else
    return 0;
#endif
}
static void Finalize(void) { s_finalized++; }
static void Free(void *block) { free(block); }
static unsigned int GetLastError(void) { return s_error; }
static const char *GetErrorDescription(unsigned int code)
{
    snprintf(s_description, sizeof s_description, "stub text %u", code);
    return s_description;
}
static void *DeviceGetNext(void *device) { return device ? NULL : &s_device; }
static edo_DeviceInfo_S *DeviceGetInfo(void *device)
{
    edo_DeviceInfo_S *info = device ? calloc(1, sizeof *info) : NULL;
    if (info) {
        info->nSize = 8;
        info->nFlags = s_flags;
    }
    return info;
}
static void *ContainerCreate(void *device, const char *name, const unsigned char *key, unsigned int length,
                             const unsigned char *info, unsigned int info_length)
{
    (void)device, (void)name, (void)key, (void)length, (void)info, (void)info_length;
    return NULL; /* fails with whatever s_error holds */
}

static edo_FunctionList_S s_table;

STUB_API const edo_FunctionList_S *edo_GetFunctionList(void)
{
#ifdef STUB_WRONG_SIZE
    s_table.nSize = EDO_FUNCTION_LIST_SIZE - 8;
#else
    s_table.nSize = EDO_FUNCTION_LIST_SIZE;
#endif
    s_table.pszVersion = "stub";
    s_table.edo_Initialize = Initialize;
    s_table.edo_Finalize = Finalize;
    s_table.edo_Free = Free;
    s_table.edo_GetLastError = GetLastError;
    s_table.edo_GetErrorDescription = GetErrorDescription;
    s_table.edo_DeviceGetNext = DeviceGetNext;
    s_table.edo_DeviceGetInfo = DeviceGetInfo;
    s_table.edo_ContainerCreate = ContainerCreate;
    return &s_table;
}
