// The one way imported certificates and CRLs reach a certificate storage:
// checked against the kind of storage, stored without duplicates.
#pragma once

#include "vrtcore_export.h"

#include "certs/cert_storage.h"
#include "config/vrt_params.h"

#include <auth/pkiprops.h>
#include <auth/scontainer.h>

#include <list>
#include <string>

namespace vrt {

class VRTCORE_API CertChain {
public:
    CertChain(PContext &ctx, const SecContainer &bytes, CertStorage::CertType type);
    CertChain(PContext &ctx, PkiProperties &props, CertStorage::CertType type);
    CertChain(PContext &ctx, const std::string &path, CertStorage::CertType type);

    std::list<SecContainer> &GetChainContainerList() { return items; }
    int LoadCert(const SecContainer &bytes);
    int LoadCRL(const SecContainer &bytes);
    int Load(const SecContainer &bytes);
    // A slot index, or a negative error code.
    int Store();

    // The folders of the storages (the defaults unless changed).
    VrtParamsStruct folders;

private:
    int storeCa(CertStorage &storage);

    std::list<SecContainer> items;
    CertStorage::CertType certType;
    PContext *ctx;
};

} // namespace vrt
