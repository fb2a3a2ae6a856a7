// The token classes that replace the card file system of CDeviceSCard with
// their own applet commands. None is built in yet: such cards are reported
// as not supported rather than driven with the wrong command set.
#include "DeviceSCard.h"

CDeviceSCard *NewTokenDevice(CDeviceSCard::EApplet, unsigned int, const char *, long, unsigned long) { return nullptr; }
