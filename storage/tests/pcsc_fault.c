/* Fault injection between the storage library and libpcsclite: a test
 * points the binding's library handle here for a moment, and the calls
 * below pass on to the real library (already loaded) unless the test queued
 * an answer for SCardBeginTransaction. Counts the calls it sees. */
#include <dlfcn.h>

#define FAULT_API __attribute__((visibility("default")))

static long g_queued[8];
static int g_count, g_next;
static int g_begins, g_reconnects, g_ends;

static void *real(const char *name)
{
    void *library = dlopen("libpcsclite.so", RTLD_NOW | RTLD_NOLOAD);
    void *f = library ? dlsym(library, name) : 0;
    if (library)
        dlclose(library);
    return f;
}

FAULT_API void pcscFaultQueueBegin(long answer)
{
    if (g_count < 8)
        g_queued[g_count++] = answer;
}

FAULT_API void pcscFaultReset(void)
{
    g_count = g_next = g_begins = g_reconnects = g_ends = 0;
}

FAULT_API int pcscFaultBegins(void) { return g_begins; }
FAULT_API int pcscFaultReconnects(void) { return g_reconnects; }
FAULT_API int pcscFaultEnds(void) { return g_ends; }

FAULT_API long SCardBeginTransaction(long card)
{
    ++g_begins;
    if (g_next < g_count)
        return g_queued[g_next++];
    long (*f)(long) = (long (*)(long))real("SCardBeginTransaction");
    return f ? f(card) : 0x80100001L;
}

FAULT_API long SCardReconnect(long card, unsigned long share, unsigned long protocols, unsigned long init, unsigned long *active)
{
    ++g_reconnects;
    long (*f)(long, unsigned long, unsigned long, unsigned long, unsigned long *) =
        (long (*)(long, unsigned long, unsigned long, unsigned long, unsigned long *))real("SCardReconnect");
    return f ? f(card, share, protocols, init, active) : 0x80100001L;
}

FAULT_API long SCardEndTransaction(long card, unsigned long disposition)
{
    ++g_ends;
    long (*f)(long, unsigned long) = (long (*)(long, unsigned long))real("SCardEndTransaction");
    return f ? f(card, disposition) : 0x80100001L;
}
