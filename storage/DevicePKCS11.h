// Tokens reached through a vendor's PKCS#11 module: every slot holding a
// token becomes a device with its own read-write session. A key container is
// a pair of data objects (PKCS#15 layout) or one private data object (own
// format), with a certificate object beside it.
#pragma once

#include "Device.h"

// The tag p11-kit's pkcs11.h gives CK_FUNCTION_LIST, so this header need not include it.
struct _CK_FUNCTION_LIST;
struct SReadPKCS11;

class CDevicePKCS11 : public CDevice {
public:
    // Logged in on this device's session.
    static constexpr unsigned int FlagLoggedIn = 0x1;

    struct SModule;
    CDevicePKCS11(_CK_FUNCTION_LIST &functions, unsigned long session, const char *label, const char *manufacturer,
                  const char *model, const char *serial, const char *module);
    ~CDevicePKCS11() override;

    // Loads every configured module and appends a device per usable token,
    // skipping tokens an earlier module already reaches; returns how many it
    // appended. The list owns them.
    static int GetDevices(CList<CDevice *> &list);

    const CStringA GetID() const override { return m_strID; }
    const CStringA GetName() const override { return m_strName; }
    CStringA GetDeviceLabel() const override { return CStringA(); }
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
    unsigned int Logout() const override;

    virtual const char *GetDefaultPINCode(bool primary) const;
    virtual unsigned int ProcessPINCode() const;

    unsigned int Login(const char *pin, bool flag) const;
    static unsigned int CKR_ToError(unsigned long rv);

    const CStringA &GetModel() const { return m_strModel; }
    const CStringA &GetSerial() const { return m_strSerial; }
    const CStringA &GetModule() const { return m_strModule; }

    static CStringA s_astrApplication;
    static CStringA s_astrApplication2;
    // Tokens whose default PIN was refused: not tried again in this process.
    static CStringList s_listRefusedDefaults;
    // Entered PINs a token refused, as digests over the token and the PIN:
    // the same text is never presented to that token twice in this process.
    static CStringList s_listRefusedPINs;

    // The process is exiting: a module's own exit-time clean-up (its static
    // objects, an exit handler that finalizes it) may have run already, so
    // devices dropped from now on call nothing of their module; the sessions
    // end with the process.
    static void ForgetModules();

    // Longest attribute value taken from a token.
    static constexpr unsigned long kMaxAttributeLength = 1u << 20;

    // Internal (hidden by the library's version script; public for the fuzz
    // target): the container name a data object's key gives, its label
    // (PKCS#15 layout) or its object identifier in hex (own format); false
    // when the key cannot name a container.
    static bool ObjectName(bool own, const unsigned char *key, unsigned long keyLength, CStringA &name);
    // Completes a container read from the token once its certificate was
    // looked up (certificateError: that look-up's result).
    static void CompleteContainer(CContainer &container, unsigned int certificateError);

private:
    // Finds every object matching the template in batches of five and
    // destroys them; the last module result.
    unsigned long DestroyObjects(void *attributes, unsigned long count) const;
    bool PINTriesLow() const;
    CStringA RefusalKey(const CStringA &pin) const;
    void ReadCertificates(SReadPKCS11 &cursor) const;

    static bool s_bModulesGone;

    _CK_FUNCTION_LIST *m_pFunctions;
    SModule *m_pModule = nullptr;
    unsigned long m_hSession;
    CStringA m_strModel;
    CStringA m_strSerial;
    CStringA m_strID;
    CStringA m_strName;
    CStringA m_strModule;

};
