// The JaCarta GOST applet ("Криптотокен"): no file system, but card objects
// with attributes. Each container part is a public object carrying the
// part's identity and the length of its value; each key part points to a
// protected object that holds the value. Containers are read, their keys
// rewritten, own-format ones deleted; nothing is created on this applet.
#pragma once

#include "DeviceSCard.h"
#include "Map.h"

class CDeviceJaCartaGOST : public CDeviceSCard {
public:
    // Attribute types (sent low byte first).
    enum : unsigned int {
        AttrValue = 0x00000011,
        AttrValueLength = 0x00000161,
        AttrPartIdentity = 0x8000F11E,
        AttrKeyObject = 0x8000BADA,
    };
    // The class of the objects that stand for container parts.
    static constexpr unsigned char kPartObjectClass = 4;
    static constexpr unsigned int kAttributeCapacity = 1024;

    class CContInfoCP {
    public:
        CContInfoCP(unsigned int type, const char *name);
        // The part slot of a part identifier (-1 for none), and the key slot.
        static int GetFileIndex(unsigned short part);
        static int GetFileIndexPrivate(unsigned short part);

        CStringA m_strName;
        unsigned int m_dwType;
        unsigned short m_awParts[6] = {};
        unsigned short m_awKeys[4] = {};
    };

    CDeviceJaCartaGOST(const char *reader, long card, unsigned long protocol);
    ~CDeviceJaCartaGOST() override;

    unsigned long ReadContainerNext(unsigned long cookie) const override;
    CContainer *GetContainerInfo(unsigned long cookie) const override;
    unsigned int ReadKeyData(const CContainer &container, unsigned char *&data, unsigned int &length) const override;
    unsigned int WriteKeyData(const CContainer &container, const unsigned char *data, unsigned int length) override;
    unsigned int CreateCProContainer(const char *, const unsigned char *, unsigned int, const unsigned char *, unsigned int,
                                     const unsigned char *, unsigned int, const unsigned char *, unsigned int, const unsigned char *,
                                     unsigned int, CContainer *&out) override;
    unsigned int CreateVQRContainer(const char *, const unsigned char *, unsigned int, CContainer *&out) override;
    unsigned int CreateContainer(const char *, const unsigned char *, unsigned int, const unsigned char *, unsigned int,
                                 CContainer *&out) override;
    unsigned int DeleteContainer(const CContainer &container) override;
    unsigned int ReadExtData(CContainer &container) const override;
    unsigned int WriteCertificate(const unsigned char *, unsigned int, CContainer &) override;
    unsigned int WriteKeyDataCProFull(const CContainer &, const unsigned char *, unsigned int, const unsigned char *,
                                      unsigned int) override;
    unsigned int scardLogin(const char *pin, bool user) const override;
    unsigned int scardLogout() const override;
    const char *GetDefaultPINCode(bool primary) const override;

    unsigned int cardObjectGetAttribute(unsigned int type, unsigned short object, unsigned char *&value, unsigned int &length,
                                        unsigned int capacity) const;
    unsigned int cardObjectSetAttribute(unsigned int type, unsigned short object, const unsigned char *value, unsigned int length);
    unsigned int GetValue(unsigned short lengthObject, unsigned short valueObject, unsigned char *&value, unsigned int &length) const;
    unsigned int SetValue(unsigned short lengthObject, unsigned short valueObject, const unsigned char *value, unsigned int length);
    void ClearMapContInfoCPs() const;
    const CContInfoCP *FindContInfoCP(const char *name) const;

    // Readers of the applet's answers (status word taken off), for the
    // device and the fuzz target; each stays inside the bytes given.
    // An attribute answer: 0 with the value inside the answer, 14 for an
    // empty value, 13 when the length does not fit the answer or capacity.
    static unsigned int ParseAttribute(const unsigned char *answer, unsigned int length, unsigned int capacity,
                                       const unsigned char *&value, unsigned int &valueLength);
    // The object listing: how many whole entries it holds, and one entry.
    static unsigned int ObjectCount(const unsigned char *answer, unsigned int length);
    static void ObjectEntry(const unsigned char *answer, unsigned int index, unsigned short &handle, unsigned char &objectClass);
    // A part identity: the container name (hex of the bytes before the part
    // identifier, empty when there are none), the part and the type.
    static void ParseIdentity(const unsigned char *value, unsigned int length, CStringA &name, unsigned short &part,
                              unsigned int &type);
    // The length attribute's value (two or four bytes, high first).
    static bool ParseValueLength(const unsigned char *value, unsigned int length, unsigned int &out);

private:
    using CMapContInfo = CMap<CStringA, const char *, CContInfoCP *, CContInfoCP *>;
    mutable CMapContInfo m_mapContInfoCPs;
};
