// The token classes that replace the card file system of CDeviceSCard with
// their own applet commands. A card none of them serves is reported as not
// supported rather than driven with the wrong command set.
#include "DeviceEsmart.h"
#include "DeviceJaCartaGOST.h"
#include "DeviceJaCartaGOST2.h"
#include "DeviceJaCartaPKI.h"

#include <new>

CDeviceSCard *NewTokenDevice(CDeviceSCard::EApplet applet, unsigned int kind, const char *reader, long card, unsigned long protocol)
{
    if (kind == CDeviceSCard::SCardJaCarta && applet == CDeviceSCard::AppletGOST)
        return new (std::nothrow) CDeviceJaCartaGOST(reader, card, protocol);
    if (kind == CDeviceSCard::SCardJaCarta && applet == CDeviceSCard::AppletGOST2)
        return new (std::nothrow) CDeviceJaCartaGOST2(reader, card, protocol);
    if (kind == CDeviceSCard::SCardJaCarta && applet == CDeviceSCard::AppletLaser)
        return new (std::nothrow) CDeviceJaCartaPKI(reader, card, protocol);
    if (kind == CDeviceSCard::SCardEsmart || kind == CDeviceSCard::SCardEsmartGOST)
        return new (std::nothrow) CDeviceEsmart(reader, static_cast<CDeviceSCard::ESCards>(kind), card, protocol);
    return nullptr;
}
