// PC/SC lite reached at run time: the library never links libpcsclite, so
// it loads on machines without it, and the smart-card devices then answer
// kSCardNotBound. The wrappers keep PC/SC's names and argument lists but
// are C++ functions, hidden in libstorage.so, so they never stand in for
// libpcsclite's own exports. The types are PC/SC lite's on Linux, written
// here because its header must not be included beside these declarations.
#pragma once

#include "StorageErrors.h"

typedef long SCARDCONTEXT;
typedef long SCARDHANDLE;

// Protocol control record: protocol, record length.
struct SCARD_IO_REQUEST {
    unsigned long dwProtocol;
    unsigned long cbPciLength;
};

constexpr unsigned int kSCardMaxAtrSize = 33;
struct SCARD_READERSTATE {
    const char *szReader;
    void *pvUserData;
    unsigned long dwCurrentState;
    unsigned long dwEventState;
    unsigned long cbAtr;
    unsigned char rgbAtr[kSCardMaxAtrSize];
};

// PC/SC lite's constants that the smart-card devices use.
constexpr unsigned long SCARD_SCOPE_USER = 0;
constexpr unsigned long SCARD_SCOPE_SYSTEM = 2;
constexpr unsigned long SCARD_SHARE_EXCLUSIVE = 1;
constexpr unsigned long SCARD_SHARE_SHARED = 2;
constexpr unsigned long SCARD_PROTOCOL_T0 = 1;
constexpr unsigned long SCARD_PROTOCOL_T1 = 2;
constexpr unsigned long SCARD_LEAVE_CARD = 0;
constexpr unsigned long SCARD_RESET_CARD = 1;
constexpr unsigned long SCARD_UNPOWER_CARD = 2;
constexpr unsigned long SCARD_AUTOALLOCATE = ~0ul;
constexpr unsigned long SCARD_STATE_UNAWARE = 0;
constexpr unsigned long SCARD_STATE_CHANGED = 0x2;
constexpr unsigned long SCARD_STATE_EMPTY = 0x10;
constexpr unsigned long SCARD_STATE_PRESENT = 0x20;
constexpr long SCARD_S_SUCCESS = 0;

// The answer of every wrapper while PC/SC lite is not loaded or lacks the
// function: in the PKCS#11 range of the library's error texts.
constexpr long kSCardNotBound = static_cast<long>(kErrorPKCS11Base | 0x000013FFu);

// The library's own T=0 and T=1 control records.
extern const SCARD_IO_REQUEST g_rgSCardT0Pci;
extern const SCARD_IO_REQUEST g_rgSCardT1Pci;

// Handle of the loaded PC/SC lite, null while it is not loaded.
extern void *g_hModulePCSC;

// Loads PC/SC lite; unloads it again when the result is not 0.
long SCardEstablishContext(unsigned long scope, const void *reserved1, const void *reserved2, SCARDCONTEXT *context);
// Unloads PC/SC lite whatever the result.
long SCardReleaseContext(SCARDCONTEXT context);
long SCardListReaders(SCARDCONTEXT context, const char *groups, char *readers, unsigned long *length);
long SCardGetStatusChange(SCARDCONTEXT context, unsigned long timeout, SCARD_READERSTATE *states, unsigned long count);
long SCardFreeMemory(SCARDCONTEXT context, const void *memory);
long SCardConnect(SCARDCONTEXT context, const char *reader, unsigned long shareMode, unsigned long protocols, SCARDHANDLE *card,
                  unsigned long *activeProtocol);
long SCardReconnect(SCARDHANDLE card, unsigned long shareMode, unsigned long protocols, unsigned long initialization,
                    unsigned long *activeProtocol);
long SCardBeginTransaction(SCARDHANDLE card);
long SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST *sendPci, const unsigned char *send, unsigned long sendLength,
                   SCARD_IO_REQUEST *receivePci, unsigned char *receive, unsigned long *receiveLength);
long SCardEndTransaction(SCARDHANDLE card, unsigned long disposition);
long SCardDisconnect(SCARDHANDLE card, unsigned long disposition);
