// The abstract storage device: a key folder or removable drive, a PKCS#11
// token or a smart card. It owns its list of containers, whose positions are
// the container handles of the interface, and holds the PIN hook. Devices
// and containers are not guarded: calls into the library must not overlap.
#pragma once

#include "Container.h"
#include "List.h"
#include "String.h"
#include "storage/edo.h"

class CDevice {
public:
    enum Etypes : unsigned int {
        TypePath = edo_DeviceTypePath,
        TypePKCS11 = edo_DeviceTypePKCS11,
        TypeSCard = edo_DeviceTypeSCard,
        TypeRegistry = edo_DeviceTypeRegistry,
    };
    // The container list is current.
    static constexpr unsigned int FlagContainersListed = 0x10000;

    explicit CDevice(Etypes type);
    virtual ~CDevice();
    CDevice(const CDevice &) = delete;
    CDevice &operator=(const CDevice &) = delete;

    // A stable text naming the device; its identifier is computed from it.
    virtual const CStringA GetID() const = 0;
    // Shown in traces and as the PIN prompt.
    virtual const CStringA GetName() const = 0;
    // Compared exactly with the caller's device name when the interface
    // looks for an own-format container.
    virtual CStringA GetDeviceLabel() const = 0;
    // The record arrives zeroed with nSize 8; the device ORs status bits in.
    virtual unsigned int GetInfo(edo_DeviceInfo_S &info) const = 0;
    // Called with 0 first, then with the cookie it returned; 0 at the end,
    // when the device has freed its enumeration state.
    virtual unsigned long ReadContainerNext(unsigned long cookie) const = 0;
    // A new container for the cookie's entry, or null to skip it; the last
    // error is left at the outcome of reading it.
    virtual CContainer *GetContainerInfo(unsigned long cookie) const = 0;
    // A new[] copy of the key data, which the caller frees.
    virtual unsigned int ReadKeyData(const CContainer &container, unsigned char *&data, unsigned int &length) const = 0;
    virtual unsigned int WriteKeyData(const CContainer &container, const unsigned char *data, unsigned int length) = 0;
    virtual unsigned int CreateCProContainer(const char *name, const unsigned char *primary, unsigned int primaryLength,
                                             const unsigned char *primary2, unsigned int primary2Length, const unsigned char *masks,
                                             unsigned int masksLength, const unsigned char *masks2, unsigned int masks2Length,
                                             const unsigned char *nameRecord, unsigned int nameRecordLength, CContainer *&out) = 0;
    virtual unsigned int CreateVQRContainer(const char *name, const unsigned char *key, unsigned int length, CContainer *&out) = 0;
    virtual unsigned int CreateContainer(const char *name, const unsigned char *key, unsigned int keyLength,
                                         const unsigned char *info, unsigned int infoLength, CContainer *&out) = 0;
    virtual unsigned int DeleteContainer(const CContainer &container) = 0;
    // Fills the extended data and certificate; 2 when there is no certificate.
    virtual unsigned int ReadExtData(CContainer &container) const = 0;
    virtual unsigned int WriteCertificate(const unsigned char *data, unsigned int length, CContainer &container) = 0;
    virtual unsigned int Logout() const = 0;

    unsigned int GetType() const { return m_dwType; }
    unsigned int GetFlags() const { return m_dwFlags; }
    CList<CContainer *> &GetContainers() const { return m_listContainers; }

    void ClearListContainers() const;
    void RefreshListContainers() const;
    // The display name as a text the device keeps (made at first use).
    const char *GetNameText() const;
    // Four upper-case hex digits: CRC-16 of GetID(), kept for the device's life.
    const char *GetCRC() const;
    uintptr_t GetHandle() const { return m_uHandle; }

    static void ClearListDevices(CList<CDevice *> &list);
    // Asks the user through the hook; 1 without a hook.
    static int GetPINCode(const char *text, CStringA &pin);
    static int (*s_pfnGetPINCode)(const char *text, CStringA &pin);

protected:
    mutable unsigned int m_dwFlags = 0;

private:
    uintptr_t m_uHandle = NextObjectHandle();
    unsigned int m_dwType;
    mutable char m_szCRC[8];
    mutable CStringA m_strNameText;
    mutable bool m_bNameText = false;
    mutable CList<CContainer *> m_listContainers;
};
