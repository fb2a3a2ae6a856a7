// Credential providers of a newer-protocol connection: they seed the GOST
// random source, open the user's private key, prove that it belongs to the
// user certificate and validate the certificates before the TLS handshake.
// While alive, a provider hands seed renewals of the random source to its
// owner (the one-sided provider as a seed, the two-sided one as a rewritten
// key container).
#pragma once

#include "crypto/crl.h"
#include "crypto/hlcrypt_random.h"
#include "crypto/p7b.h"
#include "crypto/pkey_container.h"
#include "crypto/x509cert.h"
#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"
#include "v4proto_types.h"

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace crypto {

class V4PROTO_API credProvider {
public:
    std::function<bool(const std::vector<char> &)> onUpdateCryptoContainer;
    std::function<bool(const V4SecContainer &)> onUpdateSeed;
    std::function<void(v4proto::Errors)> onRandomFail;
    V4MaskedSecContainer privateKey;
    std::shared_ptr<x509Cert> userCert;
    std::shared_ptr<p7b> rootCerts;
    std::shared_ptr<crypto::crl> crl;
    bool checkCrl;
    std::shared_ptr<randomInterface> random;
    bool valid;

    static std::shared_ptr<credProvider> createOneSide(const std::vector<char> &rootCerts,
                                                       const std::vector<char> &crl, bool checkCrl);
    static std::shared_ptr<credProvider> createTwoSide(const std::vector<char> &container,
                                                       const std::vector<char> &userCert,
                                                       const std::vector<char> &rootCerts,
                                                       const std::vector<char> &crl, bool checkCrl);

    explicit credProvider(bool checkCrl);
    credProvider(const credProvider &) = delete;
    credProvider &operator=(const credProvider &) = delete;

    virtual cryptoError extract(std::shared_ptr<v4proto::CryptoBundle_t> bundle) = 0;
    virtual ~credProvider();

    void setOnUpdateCryptoContainer(const std::function<bool(const std::vector<char> &)> &callback);
    void setOnUpdateSeed(const std::function<bool(const V4SecContainer &)> &callback);
    void setOnRandomFail(const std::function<void(v4proto::Errors)> &callback);

    cryptoError validateUserP7B();
    cryptoError validateCertificate(std::shared_ptr<x509Cert> certificate);

protected:
    // Subscribes a seed-renewal handler of this provider to the random bridge.
    void subscribeSeedUpdate(std::function<void(std::shared_ptr<V4SecContainer>)> handler);
    // Ends this provider's own subscriptions, waiting for a handler that is
    // running on another thread; other subscribers stay connected.
    void detach();

    // An unset owner callback lets the event pass: nobody asked to store it.
    bool giveSeedToOwner(const V4SecContainer &seed);
    bool giveContainerToOwner(const std::vector<char> &bytes);

private:
    struct HandlerGuard;
    std::shared_ptr<HandlerGuard> guard_;
    std::vector<boost::signals2::connection> connections_;
};

class V4PROTO_API onesideCprovider : public credProvider {
public:
    onesideCprovider(const std::vector<char> &rootCerts, const std::vector<char> &crl, bool checkCrl);
    ~onesideCprovider() override;

    cryptoError extract(std::shared_ptr<v4proto::CryptoBundle_t> bundle) override;
    cryptoError doInitRandUpdateSeed(const V4SecContainer &seed);
};

class V4PROTO_API twosideCprovider : public credProvider {
public:
    std::shared_ptr<IContainerFactory> containerFactory;
    std::shared_ptr<pkeyContainer> keyContainer;
    V4SecContainer password;
    std::mutex storageMutex;

    twosideCprovider(const std::vector<char> &container, const std::vector<char> &userCert,
                     const std::vector<char> &rootCerts, const std::vector<char> &crl, bool checkCrl);
    ~twosideCprovider() override;

    cryptoError extract(std::shared_ptr<v4proto::CryptoBundle_t> bundle) override;
    cryptoError doInitRandUpdateSeed(const V4MaskedSecContainer &seed);
    cryptoError generateAndUpdatePkeyStorage(const V4SecContainer &seed);
};

} // namespace crypto
