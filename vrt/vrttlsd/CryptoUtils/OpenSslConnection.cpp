#include "CryptoUtils/OpenSslConnection.h"

#include "CryptoUtils/OpenSslHandles.h"

#include "Coro/Coro.h"
#include "Coro/SslError.h"
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateAlgid.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/PrivateKeyFor.h"
#include "Engine/Constants.h"
#include "HttpClient/TcpClient.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "messages/constant_tables.h"
#include "messages/error_codes.h"

#include <boost/format.hpp>

#include <libintl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace crypto_utils {

namespace {

// The GUI's message code for a failed TLS session.
constexpr int32_t kTlsErrorMessage = 33;

// The connection whose client certificate is being loaded; engine thread only.
OpenSslConnection *currentConnection = nullptr;

std::string tr(const char *msgid)
{
    return dgettext("vrt", msgid);
}

// A handshake name that no server certificate can carry: the update
// service's virtual host of the update sessions, or a host marked
// "-noverify". The certificate stored for the access server stands in for
// the name check then.
bool pinsInstalled(const std::string &serverName)
{
    return serverName.find(engine::constants::kNoVerifySuffix) != std::string::npos ||
           serverName.rfind(engine::constants::kUpdateServerVirtualHost, 0) == 0;
}


[[noreturn]] void fail(const char *file, const char *function, unsigned line, const std::string &text)
{
    throw utils::LogException<std::runtime_error>(file, function, line, text);
}

// The key type that goes with a certificate's signature algorithm.
int signatureNidToKeyNid(int signatureNid)
{
    switch (signatureNid) {
    case NID_id_tc26_signwithdigest_gost3410_2012_256:
        return NID_id_GostR3410_2012_256;
    case NID_id_tc26_signwithdigest_gost3410_2012_512:
        return NID_id_GostR3410_2012_512;
    case NID_id_GostR3411_94_with_GostR3410_2001:
        return NID_id_GostR3410_2001;
    default:
        throw std::runtime_error(tr("NID is unknown"));
    }
}

// PrivateKeyFor, called once more when the user has just renewed an expired
// password.
std::pair<int, EvpPkeyPtr> privateKeyOf(const Certificate &certificate, int keyNid)
{
    auto result = PrivateKeyFor(certificate, keyNid);
    if (result.first == kKeyPasswordExpired)
        result = PrivateKeyFor(certificate, keyNid);
    return result;
}

bool isGostSignature(const std::string &oid)
{
    return oid == "1.2.643.2.2.3" || oid == "1.2.643.7.1.1.3.2" || oid == "1.2.643.7.1.1.3.3";
}

// The pair check throws on a mixed pair; such a certificate is no GOST 2001 one.
bool isGost2001(CertificateAlgid &algid)
{
    try {
        return algid.isGost2001();
    } catch (const std::exception &) {
        return false;
    }
}

// The certificate-request callback: the common names of the CAs the server
// accepts.
int collectAcceptableCaNames(SSL *ssl, void *arg)
{
    auto *names = static_cast<std::vector<std::string> *>(arg);
    names->clear();
    const STACK_OF(X509_NAME) *list = SSL_get0_peer_CA_list(ssl);
    for (int i = 0; list && i < sk_X509_NAME_num(list); ++i) {
        X509_NAME *name = sk_X509_NAME_value(list, i);
        const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
        if (at < 0)
            continue;
        unsigned char *utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
        if (length > 0) {
            std::string text(reinterpret_cast<const char *>(utf8), static_cast<size_t>(length));
            vrt::log::debug("%s:\t%s:\t%u:\tDN Entry: %s") % __FILE_NAME__ % "operator()" %
                static_cast<unsigned>(__LINE__) % text;
            names->push_back(std::move(text));
        }
        OPENSSL_free(utf8);
    }
    return 1;
}

// TLS 1.0 and the GOST 28147-89 suites run only at security level 0.
bool needsLegacySecurity(boost::asio::ssl::context::method method, const std::string &opensslList)
{
    return method == boost::asio::ssl::context::tlsv1_client || opensslList.find("GOST8912") != std::string::npos ||
           opensslList.find("GOST89-") != std::string::npos;
}

// The contexts of the upstream connections, one for each protocol method,
// security level and cipher list, made on first use and kept for the
// process. Making one costs a good part of a handshake (OpenSSL fetches every
// cipher and digest of the engine for it), and nothing in it belongs to one
// connection: the server name, callbacks and a client certificate with its
// key go to each attempt's own SSL object, which copies what it takes from
// the context when it is made. `ciphersSet` tells whether the context holds
// the cipher list (a list OpenSSL refuses is left to the SSL object, which
// reports it). Never freed: streams may outlive any owner here, and
// OpenSSL's clean-up at exit must not come first.
coro::ssl::context sharedContext(boost::asio::ssl::context::method method, bool legacySecurity,
                                 const std::string &ciphers, bool &ciphersSet)
{
    struct Shared {
        std::unique_ptr<coro::ssl::context> context;
        bool ciphersSet = false;
    };
    static std::mutex lock;
    static auto *made = new std::map<std::tuple<int, bool, std::string>, Shared>;
    const std::lock_guard<std::mutex> guard(lock);
    Shared &shared = (*made)[{static_cast<int>(method), legacySecurity, ciphers}];
    if (!shared.context) {
        auto fresh = std::make_unique<coro::ssl::context>(method);
        if (legacySecurity)
            fresh->allowLegacySecurity();
        OpenSslHelpers::walkChainForCallbackOnly(SSL_CTX_get_cert_store(fresh->native_handle()));
        shared.ciphersSet = !ciphers.empty() && SSL_CTX_set_cipher_list(fresh->native_handle(), ciphers.c_str()) == 1;
        if (!shared.ciphersSet)
            ERR_clear_error();
        shared.context = std::move(fresh);
    }
    ciphersSet = shared.ciphersSet;
    return coro::ssl::context::sharing(*shared.context);
}

// The certificate and key of a client into the SSL object of an attempt,
// checked against each other.
void useCredentials(SSL *ssl, X509 *certificate, EVP_PKEY *key)
{
    if (SSL_use_certificate(ssl, certificate) != 1)
        coro::ssl::detail::throwOpensslError(__FILE__, __func__, __LINE__, "SSL_use_certificate");
    if (SSL_use_PrivateKey(ssl, key) != 1)
        coro::ssl::detail::throwOpensslError(__FILE__, __func__, __LINE__, "SSL_use_PrivateKey");
    if (SSL_check_private_key(ssl) != 1)
        coro::ssl::detail::throwOpensslError(__FILE__, __func__, __LINE__, "SSL_check_private_key");
}

} // namespace

std::unique_ptr<ISslConnection> makeSslConnection(std::shared_ptr<CertificateUtils> certificateUtils)
{
    return std::make_unique<OpenSslConnection>(std::move(certificateUtils));
}

OpenSslConnection::OpenSslConnection(std::shared_ptr<CertificateUtils> certificateUtils)
    : AbstractSslConnection(false, std::move(certificateUtils))
{
}

coro::TlsSocket &OpenSslConnection::stream()
{
    // A connection that has made no attempt yet has a closed stream of its
    // own, made when it is first used: most connections go straight to an
    // attempt, which makes a new one anyway.
    if (!socket)
    {
        bool ciphersSet = false;
        socket = std::make_unique<coro::TlsSocket>(sharedContext(Method::tls_client, false, "", ciphersSet));
    }
    return *socket;
}

OpenSslConnection::~OpenSslConnection()
{
    if (currentConnection == this)
        currentConnection = nullptr;
}

void OpenSslConnection::connectAskingForCertificate()
{
    performConnection(1, nullptr);
}

void OpenSslConnection::connectWithoutCertificate()
{
    performConnection(0, nullptr);
}

void OpenSslConnection::connectWithCertificate(const std::pair<std::string, std::string> &subjectAndSerial)
{
    connectWithClientCertificate(std::make_shared<Certificate>(
        certificateUtils->findUserCertificate("My", subjectAndSerial.first, subjectAndSerial.second, false)));
}

void OpenSslConnection::connectWithClientCertificate(std::shared_ptr<Certificate> certificate)
{
    if (!certificate)
        fail(__FILE__, __func__, __LINE__, tr("Certificate is null"));
    performConnection(1, certificate);
}

bool OpenSslConnection::isOpen()
{
    return socket && socket->lowestLayer().is_open();
}

void OpenSslConnection::write(const void *data, std::size_t size)
{
    stream().write(data, size);
}

std::size_t OpenSslConnection::readSome(void *data, std::size_t size)
{
    return stream().readSome(data, size);
}

void OpenSslConnection::shutdownSend()
{
    stream().shutdownSend();
}

void OpenSslConnection::read(void *data, std::size_t size)
{
    stream().read(data, size);
}

std::string OpenSslConnection::protocolVersion()
{
    return SSL_get_version(stream().socket().native_handle());
}

std::string OpenSslConnection::cipherName()
{
    const SSL_CIPHER *cipher = SSL_get_current_cipher(stream().socket().native_handle());
    return cipher ? SSL_CIPHER_get_name(cipher) : "";
}

void OpenSslConnection::performConnection(int clientCertificateMode, const std::shared_ptr<Certificate> &certificate)
{
    vrt::log::debug("%s:\t%s:\t%u:") % __FILE_NAME__ % __func__ % static_cast<unsigned>(__LINE__);
    if (tryToHandshake(Method::tlsv12_client, certificate, clientCertificateMode)) {
        VRTTLS_LOG(info, "Connection established (TLSv1.2)");
        return;
    }
    VRTTLS_LOG(info, "Downgrade to TLSv1.0");
    if (tryToHandshake(Method::tlsv1_client, certificate, clientCertificateMode)) {
        VRTTLS_LOG(info, "Connection established (TLSv1.0)");
        return;
    }
    throw utils::NonfatalError(__FILE__, __func__, __LINE__, tr("Cannot connect to the server"));
}

bool OpenSslConnection::tryToHandshake(Method method, const std::shared_ptr<Certificate> &certificate,
                                       int clientCertificateMode)
{
    vrt::log::debug("%s:\t%s:\t%u:") % __FILE_NAME__ % __func__ % static_cast<unsigned>(__LINE__);
    // What an earlier attempt recorded never speaks for this one.
    outParameters.error = nullptr;
    outParameters.serverCertificate.reset();
    try {
        initializeTlsSocketBeforeConnection(method, certificate, clientCertificateMode);
        socket->handshake();
    } catch (const std::system_error &e) {
        if (std::strcmp(e.code().category().name(), "asio.ssl") == 0)
            VRTTLS_LOG(error, "Failed to handshake: %s (0x%x)") % e.code().message() % e.code().value();
        else
            VRTTLS_LOG(error, "Failed to handshake: %s") % e.what();
        try {
            stream().close();
        } catch (const std::exception &closeError) {
            VRTTLS_LOG(debug, "%s") % closeError.what();
        }
        return false;
    }
    if (outParameters.error)
        std::rethrow_exception(outParameters.error);
    if (verifyServerCertificate && !outParameters.serverCertificate)
        // The callback never accepted a chain: the server is not verified.
        fail(__FILE__, __func__, __LINE__, tr("Server certificate has not been verified"));
    if (!certificate && clientCertificateMode == 1)
        clientCertificate = getCachedCertificate(cacheKey());
    else
        clientCertificate.reset();
    compareCertificatesSignatures(outParameters.serverCertificate, clientCertificate);
    return true;
}

void OpenSslConnection::initializeTlsSocketBeforeConnection(Method method,
                                                            const std::shared_ptr<Certificate> &certificate,
                                                            int clientCertificateMode)
{
    vrt::log::debug("%s:\t%s:\t%u:") % __FILE_NAME__ % __func__ % static_cast<unsigned>(__LINE__);
    http::TcpClient tcp(proxyConfig);
    tcp.connect(host, port);
    AttemptSetup setup;
    coro::ssl::context context = createContext(method, certificate, setup);
    VRTTLS_LOG(debug, "Context created");
    socket = std::make_unique<coro::TlsSocket>(std::move(tcp.socket()), std::move(context));
    // The TLS 1.0 attempt follows a failed TLS 1.2 one, which anyone on the
    // path can cause: the fallback signal lets a server that speaks TLS 1.2
    // refuse the downgrade, while one that speaks only TLS 1.0 still answers.
    if (method == Method::tlsv1_client)
        SSL_set_mode(socket->socket().native_handle(), SSL_MODE_SEND_FALLBACK_SCSV);
    if (setup.certificate)
        useCredentials(socket->socket().native_handle(), setup.certificate.get(), setup.key.get());
    // OpenSSL refuses an empty server name; the extension is then left out.
    if (!serverName.empty())
        socket->setTlsExtHostName(serverName);
    if (verifyServerCertificate)
        socket->socket().set_verify_callback(
            OpenSslHelpers::makeVerificationCallback(crlParams, validateCertificate, askForAddingCertificate,
                                                     simpleMode, outParameters, host, pinsInstalled(serverName)));
    else
        socket->socket().set_verify_mode(boost::asio::ssl::verify_none);
    SSL_set_cert_cb(socket->socket().native_handle(), collectAcceptableCaNames, &acceptableCaNames);
    if (!setup.ciphersSet)
        socket->setCipherList(vrt::tables::openssl_cipher_list(cipherList));
    if (!certificate && clientCertificateMode == 1)
        loadClientCertificate();
}

coro::ssl::context OpenSslConnection::newContext(Method method, AttemptSetup &setup)
{
    const std::string ciphers = vrt::tables::openssl_cipher_list(cipherList);
    return sharedContext(method, needsLegacySecurity(method, ciphers), ciphers, setup.ciphersSet);
}

coro::ssl::context OpenSslConnection::createContext(Method method, const std::shared_ptr<Certificate> &certificate,
                                                     AttemptSetup &setup)
{
    if (!certificate) {
        VRTTLS_LOG(debug, "Context without client certificate");
        return newContext(method, setup);
    }
    X509Ptr x509(certificate->getX509());
    if (!x509) {
        VRTTLS_LOG(info, "Cannot use client certificate \"%s\"") % certificate->getSubjectName();
        return newContext(method, setup);
    }
    const int keyNid = signatureNidToKeyNid(X509_get_signature_nid(x509.get()));
    auto [status, key] = privateKeyOf(*certificate, keyNid);
    if (!key) {
        const std::string text = vrt::messages::error_string(status);
        CmdHandler::instance().sendErrorMessage(text, kTlsErrorMessage);
        fail(__FILE__, __func__, __LINE__, text);
    }
    coro::ssl::context context = newContext(method, setup);
    // The context is shared: the certificate and key go to the attempt's SSL
    // object once it is made.
    setup.certificate = std::move(x509);
    setup.key.reset(key.release());
    VRTTLS_LOG(info, "Use client certificate \"%s\"") % certificate->getSubjectName();
    return context;
}

void OpenSslConnection::loadClientCertificate()
{
    currentConnection = this;
    std::shared_ptr<Certificate> certificate;
    X509Ptr x509;
    EvpPkeyPtr key;
    try {
        if (!currentConnection) {
            VRTTLS_LOG(debug, "Connection is null");
        } else {
            certificate = currentConnection->askUserAndCacheCertificate(cacheKey());
        }
        if (certificate) {
            x509.reset(certificate->getX509());
            if (x509)
                key = privateKeyOf(*certificate, signatureNidToKeyNid(X509_get_signature_nid(x509.get()))).second;
        }
    } catch (const coro::CancelError &) {
        throw;
    } catch (const std::exception &e) {
        vrt::log::warning("%s:\t%s:\t%u:\t%s") % __FILE_NAME__ % "requestClientCertificate" %
            static_cast<unsigned>(__LINE__) % e.what();
        x509.reset();
        key.reset();
    } catch (...) {
        vrt::log::warning("%s:\t%s:\t%u:\t%s") % __FILE_NAME__ % "requestClientCertificate" %
            static_cast<unsigned>(__LINE__) % "Unknown exception";
        x509.reset();
        key.reset();
    }
    if (!x509)
        fail(__FILE__, __func__, __LINE__,
             tr("User refused to select client certificate needed to establish connection with server"));
    if (!key)
        fail(__FILE__, __func__, __LINE__, tr("Failed to find private key for client certificate"));
    // The stream's SSL object was made from the context already: the
    // certificate and key go to it, or the handshake would not send them.
    SSL *ssl = socket->socket().native_handle();
    if (SSL_use_certificate(ssl, x509.get()) != 1 || SSL_use_PrivateKey(ssl, key.get()) != 1)
        fail(__FILE__, __func__, __LINE__, tr("Failed to find private key for client certificate"));
}

void OpenSslConnection::compareCertificatesSignatures(const std::shared_ptr<Certificate> &server,
                                                      const std::shared_ptr<Certificate> &client)
{
    if (!server || !client)
        return;
    const std::string serverOid = server->getSignatureAlgOID(), clientOid = client->getSignatureAlgOID();
    if (serverOid == clientOid || (isGostSignature(serverOid) && isGostSignature(clientOid)))
        return;
    VRTTLS_LOG(error, "Certificate signature algorithms mismatch. Expected: %s, received: %s") % clientOid % serverOid;
    std::string text;
    CertificateAlgid serverAlgid(*server), clientAlgid(*client);
    if (serverAlgid.checkSupportedAlgId() != 0) {
        text = (boost::format(tr("Certificate signature algorithms mismatch. Server certificate %s contains "
                                 "unsupported encryption algorithm")) %
                server->getSubjectName())
                   .str();
    } else if (clientAlgid.checkSupportedAlgId() != 0) {
        text = (boost::format(tr("Certificate signature algorithms mismatch. Client certificate %s contains "
                                 "unsupported encryption algorithm")) %
                client->getSubjectName())
                   .str();
    } else {
        const bool serverIs2001 = isGost2001(serverAlgid), clientIs2001 = isGost2001(clientAlgid);
        if (serverIs2001 && !clientIs2001)
            text = tr("Certificate signature algorithms mismatch. Server certificate meets GOST 2001 requirenments, "
                      "but expected GOST 2012");
        else if (!serverIs2001 && clientIs2001)
            text = tr("Certificate signature algorithms mismatch. Server certificate meets GOST 2012 requirenments, "
                      "but expected GOST 2001");
        else
            text = tr("Certificate signature algorithms mismatch for both server and client certificates");
    }
    fail(__FILE__, __func__, __LINE__, text);
}

} // namespace crypto_utils
