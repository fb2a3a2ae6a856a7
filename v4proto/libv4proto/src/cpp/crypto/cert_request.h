// A second way to make a PKCS#10 request, from an existing private key: a
// request composed of one protocol version's algorithms and an extension
// object that supplies that version's fixed extensions.
#pragma once

#include "crypto/pkcs10.h"
#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace crypto {

class V4PROTO_API ICertRequest {
public:
    virtual Pkcs10Result generate(const V4PKey &privateKey, std::vector<char> &der) = 0;

    static std::shared_ptr<ICertRequest> createVarmondeV3(const pcks10Info &info);
    static std::shared_ptr<ICertRequest> createVarmondeV4(const pcks10Info &info);

protected:
    // Objects are released through the shared pointers of the factories only.
    ~ICertRequest() = default;
};

// Owns an OpenSSL extension stack; getExtention fills it on the first call
// and hands out the same stack afterwards.
class V4PROTO_API IX509Extention {
public:
    IX509Extention();
    virtual ~IX509Extention();
    IX509Extention(const IX509Extention &) = delete;
    IX509Extention &operator=(const IX509Extention &) = delete;
    virtual STACK_OF(X509_EXTENSION) * getExtention() = 0;

protected:
    STACK_OF(X509_EXTENSION) * extensions;
    bool built = false;
};

class V4PROTO_API RasV4Extention : public IX509Extention {
public:
    STACK_OF(X509_EXTENSION) * getExtention() override;
};

class V4PROTO_API RasV3Extention : public IX509Extention {
public:
    STACK_OF(X509_EXTENSION) * getExtention() override;
};

class V4PROTO_API CompositeCertRequest : public ICertRequest {
public:
    CompositeCertRequest(int keyNid, int paramsetNid, int signatureNid, std::shared_ptr<IX509Extention> extension,
                         const pcks10Info &info);
    virtual ~CompositeCertRequest();
    Pkcs10Result generate(const V4PKey &privateKey, std::vector<char> &der) override;

private:
    int keyNid;
    int paramsetNid;
    int signatureNid;
    std::shared_ptr<IX509Extention> extension;
    pcks10Info info;
};

} // namespace crypto
