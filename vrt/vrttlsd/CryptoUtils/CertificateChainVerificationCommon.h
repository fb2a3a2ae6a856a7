// A certificate's chain rebuilt from the service's own storages, from the
// certificate up to a self-signed root, and its OpenSSL verification against
// that root alone. A chain is never taken from a peer.
#pragma once

#include "CryptoUtils/Certificate.h"

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct stack_st_X509;

namespace verification {

class ICertificateLoader;

// "GetLastError(): <errno>. Msg: <message>".
class MyException : public std::runtime_error {
public:
    explicit MyException(const std::string &message);
};

class ICertificateChainCommon {
public:
    virtual ~ICertificateChainCommon() = default;
    virtual crypto_utils::Certificate root() const = 0;
    virtual crypto_utils::Certificate end() const = 0;
    virtual crypto_utils::Certificate intermediate(size_t index) const = 0;
    virtual size_t size() const = 0;
};

// The chain record: `root` is empty when no root was found; the
// intermediates run from the end certificate's direct issuer upwards.
class CertificateChain : public ICertificateChainCommon {
public:
    CertificateChain(crypto_utils::Certificate root, crypto_utils::Certificate end,
                     std::vector<crypto_utils::Certificate> intermediates);

    crypto_utils::Certificate root() const override { return _root; }
    crypto_utils::Certificate end() const override { return _end; }
    crypto_utils::Certificate intermediate(size_t index) const override { return _intermediates.at(index); }
    size_t size() const override { return _intermediates.size(); }

private:
    crypto_utils::Certificate _root;
    crypto_utils::Certificate _end;
    std::vector<crypto_utils::Certificate> _intermediates;
};

// Where issuers are looked up. Access-server and client-certificate chains
// end only at the trusted roots ("ROOT"); the service's own local CA
// ("CaTLSCertStorage", whose key lies on disk) may anchor only the chains of
// the browser-side certificates it issued.
enum ChainStores : int {
    kTrustedRoots = 0,
    kTrustedRootsAndLocalCa = 1,
};

// The issuers of `start` found through the storages, nearest first: the
// first same-named candidate whose subject key identifier equals the
// authority key identifier of the certificate below (any, when that has
// none); a self-signed one ends the walk (kept only with `includeRoot`). A
// self-signed `start` gives itself.
std::vector<crypto_utils::Certificate> collectIssuers(const crypto_utils::Certificate &start, bool includeRoot,
                                                      ChainStores stores);

// Throws MyException "Found more than one root certificate", and the
// storages' errors.
std::shared_ptr<ICertificateChainCommon> buildChain(const crypto_utils::Certificate &certificate,
                                                    ChainStores stores = kTrustedRoots);

// One OpenSSL X509 shared by its holders.
using X509Handle = std::shared_ptr<X509>;
// Takes ownership of `certificate` (may be null).
X509Handle makeX509Handle(X509 *certificate);

// Handles plus an OpenSSL stack over the same certificates in the same order;
// copies share the stack.
class X509Stack {
public:
    X509Stack();
    void add(X509Handle certificate);
    STACK_OF(X509) *get() const { return _stack.get(); }
    size_t size() const { return _certificates.size(); }

private:
    std::vector<X509Handle> _certificates;
    std::shared_ptr<STACK_OF(X509)> _stack;
};

// OpenSSL's verification of one certificate against the trusted stack only:
// an empty store (no CRLs, flags 0), the current time, default depth and
// purpose. The caller keeps both stacks alive during verify().
class CertificateChainVerificationCommon {
public:
    CertificateChainVerificationCommon(const X509Stack &trusted, const X509Stack &untrusted);
    ~CertificateChainVerificationCommon();

    // OpenSSL's result code, 0 when the chain verifies. Throws MyException
    // when the target does not load or OpenSSL cannot make its objects.
    int verify(ICertificateLoader &target);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace verification
