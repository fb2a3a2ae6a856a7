/* Stand-in for libpcsclite in the binding's tests: a context that always
 * opens and a transmit that echoes. Built twice: once without
 * SCardConnect, once (PCSC_STUB_NO_TRANSMIT) without SCardTransmit, to see
 * the binding answer for a function the library lacks. */
#include <string.h>

#define STUB_API __attribute__((visibility("default")))

STUB_API long SCardEstablishContext(unsigned long scope, const void *r1, const void *r2, long *context)
{
    (void)r1;
    (void)r2;
    *context = (long)(0x5C00 + scope);
    return 0;
}

STUB_API long SCardReleaseContext(long context)
{
    return context >= 0x5C00 ? 0 : 0x80100003L;
}

STUB_API long SCardListReaders(long context, const char *groups, char *readers, unsigned long *length)
{
    static const char list[] = "Stub Reader 00 00\0";
    (void)context;
    (void)groups;
    if (readers && *length >= sizeof list)
        memcpy(readers, list, sizeof list);
    *length = sizeof list;
    return 0;
}

#ifndef PCSC_STUB_NO_TRANSMIT
STUB_API long SCardTransmit(long card, const void *sendPci, const unsigned char *send, unsigned long sendLength, void *receivePci,
                            unsigned char *receive, unsigned long *receiveLength)
{
    (void)card;
    (void)sendPci;
    (void)receivePci;
    if (*receiveLength < sendLength)
        return 0x80100008L;
    memcpy(receive, send, sendLength);
    *receiveLength = sendLength;
    return 0;
}
#endif
