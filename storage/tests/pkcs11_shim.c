/* A PKCS#11 module that forwards every call to the module named by
 * PKCS11_SHIM_TARGET and appends a line to PKCS11_SHIM_LOG for each
 * C_Initialize and C_Finalize, so tests can count them.
 *
 * With PKCS11_SHIM_FINALIZE_AT_EXIT set, it behaves like a module whose own
 * exit-time clean-up finalizes it: an exit handler registered at
 * C_Initialize finalizes the target, and any later call that would reach it
 * is logged as "after finalize: <call>" and aborts, as a module whose state
 * is gone would fault. */
#include <p11-kit/pkcs11.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static CK_FUNCTION_LIST shim_list;
static CK_C_Initialize target_initialize;
static CK_C_Finalize target_finalize;
static CK_FUNCTION_LIST target_list;
static int finalized_itself;

static void shim_log(const char *what)
{
    const char *path = getenv("PKCS11_SHIM_LOG");
    FILE *f = path ? fopen(path, "a") : NULL;
    if (f) {
        fprintf(f, "%s\n", what);
        fclose(f);
    }
}

static void called_after_finalize(const char *call)
{
    if (!finalized_itself)
        return;
    char line[64];
    snprintf(line, sizeof line, "after finalize: %s", call);
    shim_log(line);
    abort();
}

static void finalize_at_exit(void)
{
    if (finalized_itself)
        return;
    target_finalize(NULL);
    finalized_itself = 1;
    shim_log("finalized itself");
}

static CK_RV shim_initialize(void *args)
{
    called_after_finalize("C_Initialize");
    shim_log("C_Initialize");
    CK_RV rv = target_initialize(args);
    if (rv == CKR_OK && getenv("PKCS11_SHIM_FINALIZE_AT_EXIT"))
        atexit(finalize_at_exit);
    return rv;
}

static CK_RV shim_finalize(void *reserved)
{
    called_after_finalize("C_Finalize");
    shim_log("C_Finalize");
    return target_finalize(reserved);
}

static CK_RV shim_logout(CK_SESSION_HANDLE session)
{
    called_after_finalize("C_Logout");
    return target_list.C_Logout(session);
}

static CK_RV shim_close_session(CK_SESSION_HANDLE session)
{
    called_after_finalize("C_CloseSession");
    return target_list.C_CloseSession(session);
}

static CK_RV shim_close_all_sessions(CK_SLOT_ID slot)
{
    called_after_finalize("C_CloseAllSessions");
    return target_list.C_CloseAllSessions(slot);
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
    target_list = *real;
    target_initialize = real->C_Initialize;
    target_finalize = real->C_Finalize;
    shim_list.C_Initialize = shim_initialize;
    shim_list.C_Finalize = shim_finalize;
    shim_list.C_Logout = shim_logout;
    shim_list.C_CloseSession = shim_close_session;
    shim_list.C_CloseAllSessions = shim_close_all_sessions;
    *list = &shim_list;
    return CKR_OK;
}
