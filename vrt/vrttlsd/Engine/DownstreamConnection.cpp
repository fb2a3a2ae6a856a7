#include "Engine/DownstreamConnection.h"

#include "CryptoUtils/OpenSslHandles.h"

#include "Coro/Application.h"
#include "CryptoUtils/CertificateCreator.h"
#include "CryptoUtils/CertificateStorage.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "messages/error_codes.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <boost/asio/ssl/error.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace engine {

namespace {

using Method = boost::asio::ssl::context::method;

using crypto_utils::BioFree;
using crypto_utils::KeyFree;
using crypto_utils::X509Free;

std::unique_ptr<coro::ssl::socket> makeSocket(boost::asio::ip::tcp::socket &&tcp, coro::ssl::context &context)
{
    return std::make_unique<coro::ssl::socket>(std::move(tcp), context);
}

// The PEM private key of the certificate's key container, found through
// the certificate's metadata in the host certificate store. Null when the
// container holds no PEM key.
std::unique_ptr<EVP_PKEY, KeyFree> loadHostKey(const crypto_utils::Certificate &certificate)
{
    const CertificateStorage::StorageHandle storage = CertificateStorage::open(crypto_utils::kHostStorageName);
    const KeyStorage::key_param params = CertificateStorage::getKeyParamsForCert(storage, certificate);
    if (params.index < 0 && params.fqcn.empty())
        throw utils::LogException<std::runtime_error>(__FILE_NAME__, "initialize", __LINE__,
                                                      "Cannot get private key for certificate");
    VRTTLS_LOG(debug, "Key path: \"%s\", name: \"%s\", index: %d, ks type: %d, fqcn: \"%s\"") % params.storage_path %
        params.name % params.index % params.storage_type % params.fqcn;

    SecContainer container;
    const int loaded = crypto_utils::readCertificateKey(params, container);
    if (loaded < 0) {
        const std::string text = vrt::messages::error_string(loaded);
        VRTTLS_LOG(error, "Cannot load private key: %s") % text;
        throw utils::LogException<std::runtime_error>(__FILE_NAME__, "initialize", __LINE__, text);
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(container.data(), static_cast<int>(container.size())));
    return std::unique_ptr<EVP_PKEY, KeyFree>(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                                  : nullptr);
}

// A server context presenting `certificate` with its key.
std::shared_ptr<coro::ssl::context> makeServerContext(const crypto_utils::Certificate &certificate)
{
    std::unique_ptr<EVP_PKEY, KeyFree> key = loadHostKey(certificate);
    std::unique_ptr<X509, X509Free> x509(certificate.hasCertificate() ? certificate.getX509() : nullptr);

    auto context = std::make_shared<coro::ssl::context>(Method::tls_server);
    try {
        context->use_credentials(x509.get(), key.get());
    } catch (...) {
        if (context->certificate() == x509.get())
            x509.release();
        throw;
    }
    x509.release(); // the context holds it now
    return context;
}

// The server contexts made so far, one per host name: the latest
// certificate of each name with its context. A certificate issued anew for
// a name replaces the one before, so the entries never outnumber the hosts.
class ServerContextCache {
public:
    std::shared_ptr<coro::ssl::context> get(const crypto_utils::Certificate &certificate)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            for (const Entry &entry : _entries)
                if (entry.certificate == certificate)
                    return entry.context;
        }
        std::shared_ptr<coro::ssl::context> context = makeServerContext(certificate);
        const std::string name = certificate.getSubjectName();
        std::lock_guard<std::mutex> lock(_mutex);
        _entries.erase(std::remove_if(_entries.begin(), _entries.end(),
                                      [&](const Entry &e) { return e.name == name; }),
                       _entries.end());
        _entries.push_back({name, certificate, context});
        return context;
    }

private:
    struct Entry {
        std::string name;
        crypto_utils::Certificate certificate;
        std::shared_ptr<coro::ssl::context> context;
    };
    std::mutex _mutex;
    std::vector<Entry> _entries;
};

ServerContextCache &serverContexts()
{
    static ServerContextCache cache;
    return cache;
}

// What the placeholders hold: one client context for them all.
std::shared_ptr<coro::ssl::context> placeholderContext()
{
    static const std::shared_ptr<coro::ssl::context> context =
        std::make_shared<coro::ssl::context>(Method::tls_client);
    return context;
}

} // namespace

ServerContext::ServerContext() : ServerContext(placeholderContext()) {}

// The stream's SSL object holds its own reference on the SSL_CTX; the member
// keeps the context object itself for as long as the stream lives.
ServerContext::ServerContext(std::shared_ptr<coro::ssl::context> context)
    : StreamSocket<coro::ssl::socket>(makeSocket(boost::asio::ip::tcp::socket(IoService::current()), *context)),
      _context(std::move(context))
{
}

ServerContext::~ServerContext() = default;

void ServerContext::initialize(coro::TcpStream &socket, const crypto_utils::Certificate &certificate)
{
    std::shared_ptr<coro::ssl::context> context = serverContexts().get(certificate);
    _socket = makeSocket(std::move(socket.socket()), *context);
    _context = std::move(context);
}

void ServerContext::tryToHandshake(const std::vector<uint8_t> &received)
{
    try {
        this->socket().serverHandshake(received.data(), received.size());
    } catch (const std::system_error &e) {
        if (std::string(e.code().category().name()) == boost::asio::error::get_ssl_category().name())
            VRTTLS_LOG(error, "Failed to handshake: %s (%x)") % e.code().message() % e.code().value();
        else
            VRTTLS_LOG(error, "Failed to handshake: %s") % e.code().message();
        throw;
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "Failed to handshake: %s") % e.what();
        throw;
    }
}

void ServerContext::close()
{
    boost::asio::ip::tcp::socket &tcp = lowestLayer();
    if (!tcp.is_open())
        return;
    boost::system::error_code ignored;
    tcp.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    tcp.close(ignored);
}

} // namespace engine
