// The OpenSSL implementation of the upstream connection: a TCP connection
// (direct or through the upstream proxy), then TLS 1.2 with the GOST suites,
// and TLS 1.0 once more when the first handshake fails.
#pragma once

#include "Coro/Ssl.h"
#include "Coro/TlsSocket.h"
#include "CryptoUtils/OpenSslHandles.h"
#include "CryptoUtils/OpenSslHelpers.h"
#include "CryptoUtils/SslConnection.h"

#include <memory>

namespace crypto_utils {

class OpenSslConnection : public AbstractSslConnection {
public:
    explicit OpenSslConnection(std::shared_ptr<CertificateUtils> certificateUtils);
    ~OpenSslConnection() override;
    OpenSslConnection(const OpenSslConnection &) = delete;
    OpenSslConnection &operator=(const OpenSslConnection &) = delete;

    void setProxyConfig(const proxy::ProxyConfig &config) override { proxyConfig = config; }
    proxy::ProxyConfig &getProxyConfig() override { return proxyConfig; }

    void connectAskingForCertificate() override;
    void connectWithoutCertificate() override;
    void connectWithCertificate(const std::pair<std::string, std::string> &subjectAndSerial) override;
    void connectWithClientCertificate(std::shared_ptr<Certificate> certificate) override;

    bool isOpen() override;
    void write(const void *data, std::size_t size) override;
    std::size_t readSome(void *data, std::size_t size) override;
    void shutdownSend() override;
    void read(void *data, std::size_t size) override;

    void setValidateCertificate(bool value) override { validateCertificate = value; }
    void setAskForAddingCertificate(bool value) override { askForAddingCertificate = value; }
    std::shared_ptr<Certificate> getServerCertificate() override { return outParameters.serverCertificate; }

    // The negotiated protocol ("TLSv1.2") and suite of the open stream.
    std::string protocolVersion();
    std::string cipherName();

private:
    using Method = boost::asio::ssl::context::method;

    coro::TlsSocket &stream();
    void performConnection(int clientCertificateMode, const std::shared_ptr<Certificate> &certificate);
    bool tryToHandshake(Method method, const std::shared_ptr<Certificate> &certificate, int clientCertificateMode);
    void initializeTlsSocketBeforeConnection(Method method, const std::shared_ptr<Certificate> &certificate,
                                             int clientCertificateMode);
    // What the attempt's SSL object takes besides the shared context: a
    // client certificate with its key, and the cipher list unless the context
    // holds it.
    struct AttemptSetup {
        X509Ptr certificate;
        KeyPtr key;
        bool ciphersSet = false;
    };
    coro::ssl::context createContext(Method method, const std::shared_ptr<Certificate> &certificate,
                                     AttemptSetup &setup);
    coro::ssl::context newContext(Method method, AttemptSetup &setup);
    void loadClientCertificate();
    void compareCertificatesSignatures(const std::shared_ptr<Certificate> &server,
                                       const std::shared_ptr<Certificate> &client);

    std::unique_ptr<coro::TlsSocket> socket;
    bool validateCertificate = false;
    bool askForAddingCertificate = false;
    proxy::ProxyConfig proxyConfig;
    OpenSslHelpers::CertificateVerificationOutParameters outParameters;
};

} // namespace crypto_utils
