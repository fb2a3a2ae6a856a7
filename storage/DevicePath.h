// Folder devices: a registered key folder, or the mount point of a USB
// drive found by the library, holding key containers as files in four
// layouts (PKCS#15 files, CryptoPro folders, "topsecretkeys" and
// ".vrt/key").
#pragma once

#include "Device.h"

// Where USB drives are looked for.
constexpr const char kUsbByIdFolder[] = "/dev/disk/by-id";
constexpr const char kMountsFile[] = "/proc/mounts";

class CDevicePath : public CDevice {
public:
    CDevicePath(const char *path, const char *name);
    ~CDevicePath() override;

    // Appends the registered key folders, then the mounted USB drives;
    // returns how many devices it appended. The list owns them.
    static int GetDevices(CList<CDevice *> &list);
    static int GetDevices(CList<CDevice *> &list, const class CUsbDrives &drives);

    const CStringA GetID() const override { return m_strPath; }
    const CStringA GetName() const override { return m_strName; }
    CStringA GetDeviceLabel() const override;
    unsigned int GetInfo(edo_DeviceInfo_S &info) const override;
    unsigned long ReadContainerNext(unsigned long cookie) const override;
    CContainer *GetContainerInfo(unsigned long cookie) const override;
    unsigned int ReadKeyData(const CContainer &container, unsigned char *&data, unsigned int &length) const override;
    unsigned int WriteKeyData(const CContainer &container, const unsigned char *data, unsigned int length) override;
    unsigned int CreateCProContainer(const char *name, const unsigned char *primary, unsigned int primaryLength,
                                     const unsigned char *primary2, unsigned int primary2Length, const unsigned char *masks,
                                     unsigned int masksLength, const unsigned char *masks2, unsigned int masks2Length,
                                     const unsigned char *nameRecord, unsigned int nameRecordLength, CContainer *&out) override;
    unsigned int CreateVQRContainer(const char *name, const unsigned char *key, unsigned int length, CContainer *&out) override;
    unsigned int CreateContainer(const char *name, const unsigned char *key, unsigned int keyLength, const unsigned char *info,
                                 unsigned int infoLength, CContainer *&out) override;
    unsigned int DeleteContainer(const CContainer &container) override;
    unsigned int ReadExtData(CContainer &container) const override;
    unsigned int WriteCertificate(const unsigned char *data, unsigned int length, CContainer &container) override;
    unsigned int Logout() const override { return 0; }
    // Replaces the four CryptoPro key files from two SEQUENCEs at once.
    virtual unsigned int WriteKeyDataCProFull(const CContainer &container, const unsigned char *first, unsigned int firstLength,
                                              const unsigned char *second, unsigned int secondLength);

    // A whole text file; the errno value at the end, 0 on success.
    static unsigned int ReadStreamFile(const char *path, CStringA &text);

private:
    // 87 for a name that could reach outside its place in the folder, or
    // on a device without a folder.
    unsigned int CheckName(const CStringA &name) const;
    CStringA KeyFilePath(const CContainer &container) const;
    CStringA CertificatePath(const CContainer &container) const;
    CStringA ContainerFolder(const CContainer &container) const;

    CStringA m_strPath; // ends in "/" unless empty
    CStringA m_strName;
};

// Discovery of mounted USB drives: a drive counts when its device node is
// the target of a "usb-" link of the by-id folder; its first line in the
// mount table gives its folder.
class CUsbDrives {
public:
    explicit CUsbDrives(const char *byIdFolder = kUsbByIdFolder, const char *mountsFile = kMountsFile);
    // Appends a device for each drive whose folder is not one of the
    // registered ones; returns how many it appended.
    int AddDevices(CList<CDevice *> &list, const CStringList &registered) const;

private:
    CStringA m_strByIdFolder;
    CStringA m_strMountsFile;
};

// Resolves relative against the folder base; false when a ".." would climb
// above the root (it is then ignored).
bool GetNormalizePath(const CStringA &base, const CStringA &relative, CStringA &out);
