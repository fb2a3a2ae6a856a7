// One key container that a device found: its name and identifier, its type,
// state flags, and three byte blocks (the container-information block, the
// extended data, and a view of the certificate inside the extended data).
// The device that made it owns it.
#pragma once

#include "String.h"

#include <cstdint>

// A number unique in the process and never 0: the interface's handle of a
// device or a container, so a handle kept past its object's life never
// names another object, whatever memory the new one took.
uintptr_t NextObjectHandle();

class CContainer {
public:
    enum : unsigned int {
        TypePKCS15 = 0x1,
        TypePKCS15Old = 0x8001, // PKCS#15 in the older folder layout
        TypeCryptoPro = 0x2,
        TypeVQR = 0x4,
        TypeVQRUser = 0x8,
        TypeOldLayoutBit = 0x8000,
    };
    enum : unsigned int {
        FlagNoCertificate = 0x2,
        FlagCertificateUnreadable = 0x4,
    };

    CContainer(unsigned int type, unsigned int flags);
    virtual ~CContainer();
    CContainer(const CContainer &) = delete;
    CContainer &operator=(const CContainer &) = delete;

    // Type tests look at bit 0 for PKCS#15, so the old layout counts too.
    static bool IsPKCS15(unsigned int type) { return (type & TypePKCS15) != 0; }
    // True when the bytes are exactly one DER X.509 certificate: a SEQUENCE
    // of the to-be-signed SEQUENCE (serial, algorithm, issuer, validity,
    // subject, key), the signature algorithm and the signature BIT STRING.
    static bool IsCertificate(const unsigned char *der, unsigned int length);

    const CStringA GetID() const { return m_strName; }
    // The name as a text the container keeps.
    const char *GetName() const { return m_strName; }
    void SetID(const CStringA &name);
    // Eight upper-case hex digits: CRC-16 of each half of the name.
    const char *GetCRC() const;

    unsigned int GetType() const { return m_dwType; }
    void SetType(unsigned int type) { m_dwType = type; }
    unsigned int GetFlags() const { return m_dwFlags; }
    void SetFlags(unsigned int flags) { m_dwFlags |= flags; }
    void ClearFlags(unsigned int flags) { m_dwFlags &= ~flags; }

    const unsigned char *GetInfo() const { return m_pbInfo; }
    unsigned int GetInfoLength() const { return m_nInfoLength; }
    // Takes a new[] block over (null clears it).
    void SetInfo(unsigned char *info, unsigned int length);
    // A copy of the block; false when memory ran out.
    bool CopyInfo(const unsigned char *info, unsigned int length);

    const unsigned char *GetExtData() const { return m_pbExtData; }
    unsigned int GetExtDataLength() const { return m_nExtDataLength; }
    const unsigned char *GetCertificate() const { return m_pbCertificate; }
    unsigned int GetCertificateLength() const { return m_nCertificateLength; }

    void ClearExtData();
    // Takes the new[] certificate over as extended data and certificate.
    unsigned int InitExtDataPKCS15(unsigned char *certificate, unsigned int length);
    // SEQUENCE { name part, header part }; 0, 13 without a certificate
    // inside the header, 14 without memory.
    unsigned int InitExtDataCryptoPro(const unsigned char *namePart, unsigned int nameLength, const unsigned char *header,
                                      unsigned int headerLength);
    // After a certificate (PKCS#15) or a header (other types) was written.
    void UpdateExtData(const unsigned char *data, unsigned int length);

    // A new[] information block: SEQUENCE { UTF8String name, the
    // certificate's SubjectPublicKeyInfo, key-usage BIT STRING }; null with
    // length 0 when the certificate holds no key info.
    static unsigned char *MakeContainerInfo(const char *name, const unsigned char *certificate, unsigned int certificateLength,
                                            unsigned int &length);

    // The codes of the information block's key: the algorithm (1 to 4, 0
    // for another OID) and the bit of a parameter set (0 for another OID).
    static unsigned int GetAlgorithmCode(const char *oid);
    static const char *GetAlgorithmOID(unsigned int code);
    static unsigned int GetParameterBit(const char *oid);
    static const char *GetParameterOID(unsigned int bit);

    // A SubjectPublicKeyInfo whose value lies in buffer[start, end): the
    // dotted algorithm, parameter-set and digest OIDs ("" when absent) and
    // the key (a view into buffer). Every query stays inside that value, so
    // an RSA key reports no parameter sets whatever follows it.
    struct SKeyInfo {
        CStringA algorithm;
        CStringA keyParameters;
        CStringA digestParameters;
        const unsigned char *publicKey = nullptr;
        unsigned int publicKeyLength = 0;
    };
    static void ParseKeyInfo(const unsigned char *buffer, unsigned long start, unsigned long end, SKeyInfo &out);

    // An information block read back. The key points into the block.
    struct SInfo {
        CStringA name;
        unsigned int algorithm = 0;
        unsigned int parameters = 0;
        const unsigned char *publicKey = nullptr;
        unsigned int publicKeyLength = 0;
        unsigned long keyUsage = 0;
    };
    // False when the block is not one element that fits in length; inner
    // parts that are missing stay empty. Every query stays inside the
    // block, and the parameter sets inside its key info.
    static bool ParseContainerInfo(const unsigned char *info, unsigned int length, SInfo &out);

    // SEQUENCE { parts }, each part appended as it stands, in a new[]
    // buffer; null with length 0 without memory. Its own copies are wiped
    // before they are freed, so key parts may pass through it.
    static unsigned char *MakeSequence(const unsigned char *const *parts, const unsigned int *lengths, unsigned int count,
                                       unsigned int &length);

    uintptr_t GetHandle() const { return m_uHandle; }

private:
    void FindCertificateView();

    uintptr_t m_uHandle = NextObjectHandle();
    unsigned int m_dwType;
    CStringA m_strName;
    mutable char m_szCRC[16];
    unsigned char *m_pbInfo = nullptr;
    unsigned int m_nInfoLength = 0;
    unsigned char *m_pbExtData = nullptr;
    unsigned int m_nExtDataLength = 0;
    const unsigned char *m_pbCertificate = nullptr;
    unsigned int m_nCertificateLength = 0;
    unsigned int m_dwFlags;
};
