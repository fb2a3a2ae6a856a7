// TLS 1.2 client contexts for the newer tunnel protocol, built from a
// credential provider whose extract has succeeded: the provider's roots are
// trusted and, in certificate mode, the user's certificate and key presented.
#pragma once

#include "crypto/cred_provider.h"
#include "v4proto_export.h"

#include <boost/asio/ssl/context.hpp>

#include <memory>

namespace crypto {

class V4PROTO_API IContextFactory {
public:
    // Both factories require the peer's certificate and its verification
    // (verify_peer | verify_fail_if_no_peer_cert); a caller that wants less
    // must relax the returned context explicitly.
    virtual std::shared_ptr<boost::asio::ssl::context> create(const std::shared_ptr<credProvider> &provider) = 0;

protected:
    ~IContextFactory() = default;
};

class V4PROTO_API onesideTlsContextFactory : public IContextFactory {
public:
    std::shared_ptr<boost::asio::ssl::context> create(const std::shared_ptr<credProvider> &provider) override;
};

class V4PROTO_API twoSideTlsContextFactory : public IContextFactory {
public:
    std::shared_ptr<boost::asio::ssl::context> create(const std::shared_ptr<credProvider> &provider) override;
};

} // namespace crypto
