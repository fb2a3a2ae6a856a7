// The JaCarta PKI applet ("Laser"): the card file system of CDeviceSCard
// over ISO-like commands with CLA 0x80, where the PKCS#15 folder and the
// folder around it are found by their names, not by fixed identifiers.
#pragma once

#include "DeviceSCard.h"

class CDeviceJaCartaPKI : public CDeviceSCard {
public:
    CDeviceJaCartaPKI(const char *reader, long card, unsigned long protocol);

    static const unsigned char s_abtFolderName[16];     // the PKCS#15 folder
    static const unsigned char s_abtFolderName_x[16];   // the folder around it
    static const unsigned char s_abtCProFolderName[16]; // the CryptoPro folder 0x0003

    unsigned int scardSelectFile(const unsigned short *path, unsigned int count, unsigned int mode, unsigned short &id,
                                 unsigned short &kind, unsigned short &size) const override;
    unsigned int scardReadFile(unsigned char *&data, unsigned short &size) const override;
    unsigned int scardCreateFile(unsigned short id, const unsigned char *data, unsigned int size, bool isPublic) override;
    unsigned int scardDeleteFile(unsigned short id) override;
    unsigned int scardLogin(const char *pin, bool user) const override;
    unsigned int scardLogout() const override;
    unsigned int GetPathContainer(unsigned int type, unsigned short *path, unsigned int capacity) const override;
    unsigned short GetFileID(unsigned int type, unsigned short folder, unsigned int part) const override;
    unsigned int GetCountFoldersToDelete() const override { return 1; }
    const char *GetDefaultPINCode(bool primary) const override;
    bool genNextFolderIDMemory(unsigned short &folder) override;
    unsigned long ReadContainerNext(unsigned long cookie) const override;

    // Finds the identifiers of the PKCS#15 folder and the outer folder, or
    // chooses free ones; never fails (2 and 1 when nothing better is known).
    void GetFolderID() const;
    unsigned short GetPKCS15Folder() const { return m_wPKCS15Folder; }
    unsigned short GetOuterFolder() const { return m_wOuterFolder; }

    // Readers of the applet's answers (status word taken off), each staying
    // inside the bytes given. An FCP: 0, or 13 without a kind.
    static unsigned int ParseFCP(const unsigned char *answer, unsigned int length, unsigned short &id, unsigned short &kind,
                                 unsigned short &size);
    // A folder listing (D1 02 ..., entries D2 with two-byte identifiers):
    // up to capacity identifiers; 0, 2 when the answer is no listing (an
    // empty folder), 13 when an entry runs past the answer.
    static unsigned int ParseListing(const unsigned char *answer, unsigned int length, unsigned short *ids, unsigned int &count,
                                     unsigned int capacity);

private:
    unsigned int SelectByID(unsigned short want, unsigned short &id, unsigned short &kind, unsigned short &size) const;
    // The identifiers listed in the current folder; 0, 2 when the card does
    // not list it, 13 when the listing is malformed.
    unsigned int ListFolder(unsigned short *ids, unsigned int &count, unsigned int capacity, bool acceptMore) const;
    unsigned short FindByName(const unsigned char *name) const;

    mutable unsigned short m_wPKCS15Folder = 0xFFFF;
    mutable unsigned short m_wOuterFolder = 0xFFFF;

protected:
    bool CountsPINTries() const override { return true; }
};
