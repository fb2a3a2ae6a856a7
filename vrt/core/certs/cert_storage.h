// Certificates and CRLs on disk: one folder per kind of storage, one numbered
// slot folder per stored object holding its bytes ("cert") and, optionally,
// typed metadata records ("meta").
//
// A user's storage is that user's wherever its folder lies: every access to
// it is made with the rights of the account it was opened for, so a root
// service reads, makes and removes there only what the account may, and
// what it makes is the account's. The system's storages (CA, TLS CA, CRL)
// are accessed with the service's own rights.
#pragma once

#include "vrtcore_export.h"

#include "keystorage/context.h"
#include "config/cert_metadata.h"
#include "utils/user_rights.h"

#include <auth/pkiprops.h>
#include <bounded_read.h>
#include <auth/scontainer.h>

#include <list>
#include <string>
#include <vector>
#include <sys/types.h>

struct VrtParamsStruct;
class CrlViewer;

class VRTCORE_API CertStorage {
public:
    enum CertType : int { CT_USER = 0, CT_AS = 1, CT_CA = 2, CT_RES = 3, CT_TLSCA = 4, CT_CRL = 5 };

    // Null for a kind outside 0-5, and for a per-user kind of a user the
    // password database does not know. The folder need not exist. The folders
    // come from `folders` (the defaults when not given); a relative per-user
    // folder is taken under the user's home.
    static CertStorage *Open(const std::string &user, CertType type);
    static CertStorage *Open(const std::string &user, CertType type, const VrtParamsStruct &folders);
    static CertStorage *Open(PContext &ctx, CertType type);
    static CertStorage *Open(PContext &ctx, CertType type, const VrtParamsStruct &folders);
    static void Close(CertStorage *storage);

    // The slot holding `cert` (compared in canonical DER form), -2 if none.
    int Find(const SecContainer &cert);
    // The slot holding a CRL of the same issuer as `crl`, -1 if none.
    int Find(const CrlViewer &crl);

    virtual ~CertStorage() = default;
    virtual int Add(PkiProperties &props) = 0;
    // `ctx` is the caller's; what is made belongs to whoever the storage
    // acts for.
    virtual int Add(const SecContainer &bytes, PContext *ctx) = 0;
    virtual int Replace(int index, const SecContainer &bytes, PContext *ctx) = 0;
    virtual int Get(PkiProperties &props, int index, int kind) = 0;
    virtual int SetMeta(CertMetadata &meta, int index, PContext *ctx) = 0;
    virtual int GetMeta(CertMetadata &meta, int index) = 0;
    virtual int Del(int index) = 0;
    virtual int List(std::list<int> &indexes) = 0;
    virtual int getContainer(SecContainer &out, int index) = 0;
    // The same read into plain bytes, for public objects such as CRLs: no
    // wiped copy of a file that can be megabytes.
    virtual int getPublicContainer(std::vector<char> &out, int index) = 0;
    virtual SecContainer getContainer(const std::string &path) = 0;
    virtual int getCertFilePath(int index, std::string &path) = 0;
    virtual int getCertIndex(const SecContainer &cert) = 0;

    const std::string &baseFolder() const { return m_base; }
    // The rights the storage's accesses take.
    const vrt::AccountRights &actingFor() const { return m_rights; }

protected:
    // A storage accessed with the process's own rights.
    CertStorage(const std::string &base, bool) : m_base(base) {}
    CertStorage(const std::string &base, const vrt::AccountRights &rights) : m_base(base), m_rights(rights) {}

    std::string m_base;
    vrt::AccountRights m_rights;
};

class VRTCORE_API CertStorageFS : public CertStorage {
public:
    // With the process's own rights.
    CertStorageFS(const std::string &base, bool) : CertStorage(base, vrt::AccountRights()) {}
    // With the rights of the account a user's storage belongs to. A slot's
    // object is read only up to `objectLimit` bytes (a CRL storage's are
    // larger than certificates).
    CertStorageFS(const std::string &base, const vrt::AccountRights &rights, size_t objectLimit = kCertificateLimit)
        : CertStorage(base, rights), m_objectLimit(objectLimit)
    {
    }

    int Add(PkiProperties &props) override;
    int Add(const SecContainer &bytes, PContext *ctx) override;
    int Replace(int index, const SecContainer &bytes, PContext *ctx) override;
    int Get(PkiProperties &props, int index, int kind) override;
    int SetMeta(CertMetadata &meta, int index, PContext *ctx) override;
    int GetMeta(CertMetadata &meta, int index) override;
    int Del(int index) override;
    int List(std::list<int> &indexes) override;
    int getContainer(SecContainer &out, int index) override;
    int getPublicContainer(std::vector<char> &out, int index) override;
    SecContainer getContainer(const std::string &path) override;
    int getCertFilePath(int index, std::string &path) override;
    int getCertIndex(const SecContainer &cert) override;

    int MakeCPath(std::string &path);

    static constexpr size_t kCertificateLimit = vrt::bounded::kCertificate;

private:
    size_t m_objectLimit = kCertificateLimit;
};
