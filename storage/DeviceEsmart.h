// ESMART Token and ESMART Token ГОСТ: the card file system of CDeviceSCard
// over ISO commands with rules of their own: answers fetched with GET
// RESPONSE, CryptoPro part files of the ESMART Token carrying a marker byte
// 0x01 in front of their content, and those files overwritten instead of
// deleted.
#pragma once

#include "DeviceSCard.h"

class CDeviceEsmart : public CDeviceSCard {
public:
    CDeviceEsmart(const char *reader, ESCards kind, long card, unsigned long protocol);

    unsigned int scardSelectFile(const unsigned short *path, unsigned int count, unsigned int mode, unsigned short &id,
                                 unsigned short &kind, unsigned short &size) const override;
    unsigned int scardReadFile(unsigned char *&data, unsigned short &size) const override;
    unsigned int scardCreateFile(unsigned short id, const unsigned char *data, unsigned int size, bool isPublic) override;
    unsigned int scardDeleteFile(unsigned short id) override;
    unsigned int scardLogin(const char *pin, bool user) const override;
    unsigned int scardLogout() const override;
    unsigned int GetPathContainer(unsigned int type, unsigned short *path, unsigned int capacity) const override;
    unsigned short GetFileID(unsigned int type, unsigned short folder, unsigned int part) const override;
    unsigned int GetCountFoldersToDelete() const override { return 0; }
    const char *GetDefaultPINCode(bool primary) const override;
    bool genNextFolderIDMemory(unsigned short &folder) override;

    bool IsGOST() const { return m_dwKind == SCardEsmartGOST; }
    unsigned short SelectedFolder() const { return m_wSelectedFolder; }
    // Files whose content starts with the marker byte (ESMART Token
    // CryptoPro parts).
    static bool IsMarkerFile(unsigned short id) { return (id & 0xF0F0) == 0xF000; }
    // An ESMART FCP answer, status word included: 0, or 13 without a kind.
    static unsigned int ParseFCP(const unsigned char *answer, unsigned int length, unsigned short &id, unsigned short &kind,
                                 unsigned short &size);

private:
    // Verifies the remembered PIN again before the card's sensitive files.
    void VerifyAgain(unsigned short id, bool forChange) const;
    unsigned int SelectByID(unsigned short id, unsigned short &outID, unsigned short &kind, unsigned short &size) const;
    unsigned int StatusToResult(unsigned short sw) const;
    // Selects a file by identifier without the checks of a selection, with
    // its FCP when the card gives one (kind 0 otherwise).
    unsigned int SelectFCP(unsigned short want, unsigned short &id, unsigned short &kind, unsigned short &size) const;
    // Zeros over a marker file from offset to its end.
    unsigned int WipeFrom(unsigned short id, unsigned int offset);

    mutable unsigned short m_wSelectedFolder = 0x3F00;

protected:
    bool CountsPINTries() const override { return true; }
};
