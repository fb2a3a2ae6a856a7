/* A PKCS#11 module that forwards every call to the module named by
 * PKCS11_SHIM_TARGET and appends a line to PKCS11_SHIM_LOG for each
 * C_Initialize and C_Finalize, so tests can count them. */
#include <p11-kit/pkcs11.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static CK_FUNCTION_LIST shim_list;
static CK_C_Initialize target_initialize;
static CK_C_Finalize target_finalize;

static void shim_log(const char *what)
{
    const char *path = getenv("PKCS11_SHIM_LOG");
    FILE *f = path ? fopen(path, "a") : NULL;
    if (f) {
        fprintf(f, "%s\n", what);
        fclose(f);
    }
}

static CK_RV shim_initialize(void *args)
{
    shim_log("C_Initialize");
    return target_initialize(args);
}

static CK_RV shim_finalize(void *reserved)
{
    shim_log("C_Finalize");
    return target_finalize(reserved);
}

__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST **list)
{
    const char *target = getenv("PKCS11_SHIM_TARGET");
    void *handle = target ? dlopen(target, RTLD_NOW | RTLD_LOCAL) : NULL;
    CK_C_GetFunctionList get = handle ? (CK_C_GetFunctionList)dlsym(handle, "C_GetFunctionList") : NULL;
    CK_FUNCTION_LIST *real = NULL;
    if (!get || get(&real) != CKR_OK || !real)
        return CKR_GENERAL_ERROR;
    shim_list = *real;
    target_initialize = real->C_Initialize;
    target_finalize = real->C_Finalize;
    shim_list.C_Initialize = shim_initialize;
    shim_list.C_Finalize = shim_finalize;
    *list = &shim_list;
    return CKR_OK;
}
