// The JaCarta GOST 2 applet ("Криптотокен 2 ЭП"): the card file system of
// CDeviceSCard over the applet's own commands (CLA 0x80, INS 0x4C).
#pragma once

#include "DeviceSCard.h"

class CDeviceJaCartaGOST2 : public CDeviceSCard {
public:
    CDeviceJaCartaGOST2(const char *reader, long card, unsigned long protocol);

    unsigned int scardSelectFile(const unsigned short *path, unsigned int count, unsigned int mode, unsigned short &id,
                                 unsigned short &kind, unsigned short &size) const override;
    unsigned int scardReadFile(unsigned char *&data, unsigned short &size) const override;
    unsigned int scardCreateFile(unsigned short id, const unsigned char *data, unsigned int size, bool isPublic) override;
    unsigned int scardDeleteFile(unsigned short id) override;
    unsigned int scardLogin(const char *pin, bool user) const override;
    unsigned int scardLogout() const override;
    unsigned int GetPathContainer(unsigned int type, unsigned short *path, unsigned int capacity) const override;
    unsigned short GetFileID(unsigned int type, unsigned short folder, unsigned int part) const override;
    unsigned int GetCountFoldersToDelete() const override { return 2; }
    const char *GetDefaultPINCode(bool primary) const override;
    bool genNextFolderIDMemory(unsigned short &folder) override;

    // An item answer of the applet (status word taken off): 0, or 13
    // without a kind.
    static unsigned int ParseItem(const unsigned char *answer, unsigned int length, unsigned short &id, unsigned short &kind,
                                  unsigned short &size);

private:
    unsigned int Command(unsigned char p1, unsigned char p2, const unsigned char *data, unsigned int dataLength, unsigned char *answer,
                         unsigned int &length, unsigned short &sw) const;
    unsigned int SelectByID(unsigned short id, unsigned short &outID, unsigned short &kind, unsigned short &size) const;
};
