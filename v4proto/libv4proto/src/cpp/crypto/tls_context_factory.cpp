/*
 * Builds Boost.Asio TLS 1.2 client contexts from a credential provider. Both factories start from
 * the same context, which demands a verified peer, and end by adding the provider's roots; the
 * two-sided one installs the user's key and certificate in between. A null result means the
 * context could not be built, and the reason is in the log.
 */
#include "crypto/tls_context_factory.h"

#include "crypto/osslwrap.h"
#include "logger.h"

#include <openssl/ssl.h>

namespace crypto {

namespace {

using boost::asio::ssl::context;

std::shared_ptr<context> newClientContext()
{
    auto ctx = std::make_shared<context>(context::tlsv12_client);
    ctx->set_verify_mode(boost::asio::ssl::verify_peer | boost::asio::ssl::verify_fail_if_no_peer_cert);
    return ctx;
}

// Every certificate of the provider's root bundle, in bundle order; a
// certificate the store refuses throws boost::system::system_error.
void addRoots(context &ctx, credProvider &provider)
{
    // Without a root bundle the context keeps its verification mode but gains no trust anchor
    // here.
    if (!provider.rootCerts)
        return;
    for (auto &root : provider.rootCerts->getCerts()) {
        const std::string &pem = root->getPem();
        ctx.add_certificate_authority(boost::asio::buffer(pem.data(), pem.size()));
    }
}

struct ContextKeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};

} // namespace

// A user certificate in the provider is ignored here, so the client stays anonymous at the TLS
// level.
std::shared_ptr<context> onesideTlsContextFactory::create(const std::shared_ptr<credProvider> &provider)
{
    if (!provider) {
        v4proto::logger()->error("onesideTlsContextFactory::create, no credential provider");
        return nullptr;
    }
    auto ctx = newClientContext();
    addRoots(*ctx, *provider);
    return ctx;
}

std::shared_ptr<context> twoSideTlsContextFactory::create(const std::shared_ptr<credProvider> &provider)
{
    if (!provider || !provider->userCert) {
        v4proto::logger()->error("twoSideTlsContextFactory::create, no user certificate");
        return nullptr;
    }
    auto ctx = newClientContext();
    const std::vector<char> &der = provider->userCert->getDer();
    // The context takes its own reference to the key, so this one is released on each way out,
    // early returns included.
    std::unique_ptr<EVP_PKEY, ContextKeyFree> key(osslwrap::makeOpenSSLKey(provider->privateKey, der));
    if (!key) {
        v4proto::logger()->error("twoSideTlsContextFactory::create, the private key can`t be converted: {}",
                                 getOpenSSLError());
        return nullptr;
    }
    // The key goes in before the certificate: installing a certificate makes OpenSSL compare the
    // two, and the check below finds no key if they differed.
    SSL_CTX_use_PrivateKey(ctx->native_handle(), key.get());
    ctx->use_certificate(boost::asio::buffer(der.data(), der.size()), context::asn1);
    // OpenSSL drops a key that does not belong to the certificate; such a
    // context could never authenticate the user.
    if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
        v4proto::logger()->error("twoSideTlsContextFactory::create, the private key does not match the certificate: {}",
                                 getOpenSSLError());
        return nullptr;
    }
    addRoots(*ctx, *provider);
    return ctx;
}

} // namespace crypto
