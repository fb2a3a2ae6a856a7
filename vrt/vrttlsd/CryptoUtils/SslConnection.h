// One upstream TLS connection from the tunnel engine to an access server.
// The engine makes it with makeSslConnection, sets the target and the session
// options, calls one of the connect operations and then reads and writes
// through it from its coroutine. Only OpenSSL lies behind the interface.
#pragma once

#include "CryptoUtils/CrlParams.h"
#include "Proxy/ProxyConfig.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace crypto_utils {

class Certificate;
class CertificateUtils;

class ISslConnection {
public:
    virtual ~ISslConnection();

    virtual void setVerifyServerCertificate(bool value) = 0;
    virtual void setSessionLogging(bool value) = 0;
    virtual uint16_t getPort() const = 0;
    virtual void setPort(uint16_t port) = 0;
    virtual const std::string &getHost() const = 0;
    virtual void setHost(const std::string &host) = 0;
    virtual std::string getServerName() const = 0;
    virtual void setServerName(const std::string &name) = 0;
    virtual std::string getResourceName() const = 0;
    virtual void setResourceName(const std::string &name) = 0;
    virtual void setProxyConfig(const proxy::ProxyConfig &config) = 0;
    virtual proxy::ProxyConfig &getProxyConfig() = 0;

    // The user picks a certificate when the server asks for one.
    virtual void connectAskingForCertificate() = 0;
    // An anonymous client.
    virtual void connectWithoutCertificate() = 0;
    // The certificate of the user's storage with this subject and serial,
    // within its validity period.
    virtual void connectWithCertificate(const std::pair<std::string, std::string> &subjectAndSerial) = 0;
    virtual void connectWithClientCertificate(std::shared_ptr<Certificate> certificate) = 0;
    // The certificate the user chooses now, remembered for this host and
    // server name.
    virtual void askUserForCertificateAndConnect() = 0;
    virtual std::shared_ptr<Certificate> getCachedCertificate(const std::string &key) = 0;
    virtual std::shared_ptr<Certificate> askUserAndCacheCertificate(const std::string &key) = 0;

    virtual bool isOpen() = 0;
    // Subject common name of the client certificate of the handshake; empty
    // when none was used.
    virtual std::string getClientCertificateName() const = 0;

    // Stream errors throw utils::LogException<std::system_error>.
    virtual void write(const void *data, std::size_t size) = 0;
    virtual std::size_t readSome(void *data, std::size_t size) = 0;
    virtual void read(void *data, std::size_t size) = 0;
    // Ends the sending direction with a TLS close-notify; reads go on until
    // the server's own.
    virtual void shutdownSend() = 0;

    virtual void setValidateCertificate(bool value) = 0;
    virtual void setSimpleMode(bool value) = 0;
    // Suite names as the settings have them; OpenSSL's names for them are
    // taken when the handshake starts.
    virtual void setCipherList(const std::string &list) = 0;
    virtual void setAskForAddingCertificate(bool value) = 0;
    virtual void setCrlParams(CrlParams params) = 0;
    virtual void setDefaultCertificate(const std::pair<std::string, std::string> &subjectAndSerial) = 0;
    virtual std::string getDefaultCertificateSubject() const = 0;
    virtual bool hasDefaultCertificate() const = 0;
    // The server certificate the last handshake verified; empty when none.
    virtual std::shared_ptr<Certificate> getServerCertificate() = 0;
};

// What every implementation shares: the options, the texts and the user's
// certificate choice.
class AbstractSslConnection : public ISslConnection {
public:
    AbstractSslConnection(bool sessionLogging, std::shared_ptr<CertificateUtils> certificateUtils);
    ~AbstractSslConnection() override;

    void setVerifyServerCertificate(bool value) override { verifyServerCertificate = value; }
    void setSessionLogging(bool value) override { sessionLogging = value; }
    uint16_t getPort() const override { return port; }
    void setPort(uint16_t value) override { port = value; }
    const std::string &getHost() const override { return host; }
    void setHost(const std::string &value) override { host = value; }
    std::string getServerName() const override { return serverName; }
    void setServerName(const std::string &value) override { serverName = value; }
    std::string getResourceName() const override { return resourceName; }
    void setResourceName(const std::string &value) override { resourceName = value; }

    void askUserForCertificateAndConnect() override;
    std::shared_ptr<Certificate> getCachedCertificate(const std::string &key) override;
    std::shared_ptr<Certificate> askUserAndCacheCertificate(const std::string &key) override;
    std::string getClientCertificateName() const override;

    void setSimpleMode(bool value) override { simpleMode = value; }
    void setCipherList(const std::string &list) override { cipherList = list; }
    void setCrlParams(CrlParams params) override { crlParams = params; }
    void setDefaultCertificate(const std::pair<std::string, std::string> &subjectAndSerial) override;
    std::string getDefaultCertificateSubject() const override { return defaultCertificateSubject; }
    bool hasDefaultCertificate() const override;

    const std::vector<std::string> &getAcceptableCaNames() const { return acceptableCaNames; }

protected:
    // The key of the client-certificate cache: host, "/", server name.
    std::string cacheKey() const { return host + "/" + serverName; }

    CrlParams crlParams{};
    bool simpleMode = false;
    std::string cipherList;
    std::vector<std::string> acceptableCaNames;
    std::string host;
    std::string serverName;
    std::string resourceName;
    uint16_t port = 0;
    std::shared_ptr<Certificate> clientCertificate;
    std::string defaultCertificateSubject;
    std::string defaultCertificateSerial;
    bool sessionLogging = false;
    bool verifyServerCertificate = true;
    std::shared_ptr<CertificateUtils> certificateUtils;
};

// A new OpenSslConnection on the calling coroutine's I/O context.
std::unique_ptr<ISslConnection> makeSslConnection(std::shared_ptr<CertificateUtils> certificateUtils);

} // namespace crypto_utils
