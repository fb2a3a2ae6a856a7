/*
 * Forwards the PC/SC calls to a libpcsclite loaded at run time. SCardEstablishContext has to come
 * first: it opens the library and stores its handle in a global that the other wrappers depend on.
 * Most of them look their function up by name on each call, while SCardTransmit uses a pointer
 * resolved at load time. SCardReleaseContext closes the library, after which the wrappers answer
 * kSCardNotBound until a context is established again.
 */
#include "SCardAPI.h"

#include "Application.h"

#include <dlfcn.h>

const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};

void *g_hModulePCSC = nullptr;

namespace {

constexpr char kPCSCLibrary[] = "libpcsclite.so";

typedef long (*PFN_ESTABLISH)(unsigned long, const void *, const void *, SCARDCONTEXT *);
typedef long (*PFN_RELEASE)(SCARDCONTEXT);
typedef long (*PFN_LIST_READERS)(SCARDCONTEXT, const char *, char *, unsigned long *);
typedef long (*PFN_GET_STATUS_CHANGE)(SCARDCONTEXT, unsigned long, SCARD_READERSTATE *, unsigned long);
typedef long (*PFN_FREE_MEMORY)(SCARDCONTEXT, const void *);
typedef long (*PFN_CONNECT)(SCARDCONTEXT, const char *, unsigned long, unsigned long, SCARDHANDLE *, unsigned long *);
typedef long (*PFN_RECONNECT)(SCARDHANDLE, unsigned long, unsigned long, unsigned long, unsigned long *);
typedef long (*PFN_CARD)(SCARDHANDLE);
typedef long (*PFN_CARD_DISPOSITION)(SCARDHANDLE, unsigned long);
typedef long (*PFN_TRANSMIT)(SCARDHANDLE, const SCARD_IO_REQUEST *, const unsigned char *, unsigned long, SCARD_IO_REQUEST *,
                             unsigned char *, unsigned long *);

// Set while the library is loaded and cleared in unload, so it never outlives the code it points
// to.
PFN_TRANSMIT g_pfuncTransmit = nullptr;

// F must match the exported function's real signature, because dlsym returns an untyped address
// that nothing checks. Null when the library is not loaded or lacks the name.
template <typename F> F lookup(const char *name)
{
    return g_hModulePCSC ? reinterpret_cast<F>(dlsym(g_hModulePCSC, name)) : nullptr;
}

void unload()
{
    // Cleared before dlclose, which may unmap the function.
    g_pfuncTransmit = nullptr;
    if (g_hModulePCSC)
        dlclose(g_hModulePCSC);
    g_hModulePCSC = nullptr;
}

// Calls the library's function of that name, looked up on each call; a
// missing one answers kSCardNotBound instead of being called through null.
template <typename F, typename... Args> long forward(const char *name, Args... args)
{
    F f = lookup<F>(name);
    return f ? f(args...) : kSCardNotBound;
}

} // namespace

// The handle and the transmit pointer are shared by the whole process, so one context is meant to
// be open at a time: releasing it unbinds every wrapper.
long SCardEstablishContext(unsigned long scope, const void *reserved1, const void *reserved2, SCARDCONTEXT *context)
{
    // RTLD_NOW resolves the library's symbols at once, so an unresolved one fails here and not in
    // the middle of a later card operation.
    g_hModulePCSC = dlopen(kPCSCLibrary, RTLD_NOW);
    if (!g_hModulePCSC) {
        // Fetched before anything else runs, since a later dl call could replace the message.
        const char *reason = dlerror();
        unsigned int tab = theApp.TraceTab(0);
        // kSCardNotBound is a long, while %u and %08X in the trace expect an unsigned int.
        const unsigned int code = static_cast<unsigned int>(kSCardNotBound);
        theApp.Trace(CApplication::TraceError, tab, "Ошибка загрузки динамической библиотеки '%s', код ошибки: %u (0x%08X)", kPCSCLibrary,
                     code, code);
        theApp.Trace(CApplication::TraceError, tab + 1, "[%s]", reason ? reason : "");
        g_pfuncTransmit = nullptr;
        return kSCardNotBound;
    }
    g_pfuncTransmit = lookup<PFN_TRANSMIT>("SCardTransmit");
    PFN_ESTABLISH establish = lookup<PFN_ESTABLISH>("SCardEstablishContext");
    // Both functions must be present before a context is requested, so a library without
    // SCardTransmit never leaves behind a context to release.
    long result = g_pfuncTransmit && establish ? establish(scope, reserved1, reserved2, context) : kSCardNotBound;
    // After any failure the wrappers are back in the unloaded state, and the caller has nothing to
    // release.
    if (result != SCARD_S_SUCCESS)
        unload();
    return result;
}

long SCardReleaseContext(SCARDCONTEXT context)
{
    if (!g_hModulePCSC)
        return kSCardNotBound;
    // The call has to finish before unload removes its code. The library goes even if the release
    // failed, so the caller must not retry with the same context.
    long result = forward<PFN_RELEASE>("SCardReleaseContext", context);
    unload();
    return result;
}

long SCardListReaders(SCARDCONTEXT context, const char *groups, char *readers, unsigned long *length)
{
    return forward<PFN_LIST_READERS>("SCardListReaders", context, groups, readers, length);
}

long SCardGetStatusChange(SCARDCONTEXT context, unsigned long timeout, SCARD_READERSTATE *states, unsigned long count)
{
    return forward<PFN_GET_STATUS_CHANGE>("SCardGetStatusChange", context, timeout, states, count);
}

long SCardFreeMemory(SCARDCONTEXT context, const void *memory)
{
    // Memory that PC/SC lite allocated for the caller, as with SCARD_AUTOALLOCATE, has to come
    // back here before SCardReleaseContext; afterwards this call no longer reaches the library.
    return forward<PFN_FREE_MEMORY>("SCardFreeMemory", context, memory);
}

long SCardConnect(SCARDCONTEXT context, const char *reader, unsigned long shareMode, unsigned long protocols, SCARDHANDLE *card,
                  unsigned long *activeProtocol)
{
    return forward<PFN_CONNECT>("SCardConnect", context, reader, shareMode, protocols, card, activeProtocol);
}

long SCardReconnect(SCARDHANDLE card, unsigned long shareMode, unsigned long protocols, unsigned long initialization,
                    unsigned long *activeProtocol)
{
    return forward<PFN_RECONNECT>("SCardReconnect", card, shareMode, protocols, initialization, activeProtocol);
}

long SCardBeginTransaction(SCARDHANDLE card) { return forward<PFN_CARD>("SCardBeginTransaction", card); }

long SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST *sendPci, const unsigned char *send, unsigned long sendLength,
                   SCARD_IO_REQUEST *receivePci, unsigned char *receive, unsigned long *receiveLength)
{
    // The stored pointer spares a lookup by name for each exchange with the card. Testing it is
    // enough, because it is set only while the library is loaded.
    return g_pfuncTransmit ? g_pfuncTransmit(card, sendPci, send, sendLength, receivePci, receive, receiveLength) : kSCardNotBound;
}

long SCardEndTransaction(SCARDHANDLE card, unsigned long disposition)
{
    return forward<PFN_CARD_DISPOSITION>("SCardEndTransaction", card, disposition);
}

long SCardDisconnect(SCARDHANDLE card, unsigned long disposition)
{
    // Has the same signature as SCardEndTransaction, hence the shared function type; the name
    // alone selects the operation.
    return forward<PFN_CARD_DISPOSITION>("SCardDisconnect", card, disposition);
}
