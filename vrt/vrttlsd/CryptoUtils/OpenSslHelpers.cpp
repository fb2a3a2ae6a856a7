/*
 * Turns OpenSSL's many callbacks during a handshake into one verdict per chain, given by a
 * process-wide verification object. The callback made here encodes the chain OpenSSL built to DER,
 * parses it through a small cache, splits it into the server certificate and the others, and hands
 * both to that object. The result goes to the caller's out-parameters, and the verdict is kept so
 * that later calls for the same chain return at once. The verification has to be set before the
 * first handshake; the replacement walk, once installed in a store, drives the callback itself.
 */
#include "CryptoUtils/OpenSslHelpers.h"

#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/TlsCertificateVerification.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"

#include <libintl.h>
#include <openssl/x509.h>

#include <deque>
#include <mutex>
#include <vector>

namespace crypto_utils::OpenSslHelpers {

namespace {

// Handing out a reference to a function-local static lets the setter assign through it and creates
// the pointer on first use, whatever the order of static initialisation elsewhere.
std::shared_ptr<TlsCertificateVerification> &sharedVerification()
{
    static std::shared_ptr<TlsCertificateVerification> verification;
    return verification;
}

// The DER encodings of a chain, in its order.
std::vector<std::vector<char>> derOf(STACK_OF(X509) * chain)
{
    std::vector<std::vector<char>> out;
    // A null chain gives an empty result, and a certificate that cannot be encoded is left out, so
    // the result may be shorter than the chain.
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        unsigned char *der = nullptr;
        const int length = i2d_X509(sk_X509_value(chain, i), &der);
        if (length <= 0)
            continue;
        out.emplace_back(der, der + length);
        OPENSSL_free(der);
    }
    return out;
}

// What one handshake attempt's callback has judged so far: OpenSSL calls it
// once per certificate and once per problem, each time with the same chain,
// and the verdict on a chain does not change within the attempt.
struct Judged {
    std::vector<X509 *> chain; // a reference on each
    bool accepted = false;

    Judged() = default;
    Judged(const Judged &) = delete;
    Judged &operator=(const Judged &) = delete;
    ~Judged() { forget(); }

    // Compares content, not pointers, position by position. An empty remembered chain never
    // matches, so a call without certificates goes through the whole check again.
    bool isJudged(STACK_OF(X509) * other) const
    {
        if (chain.empty() || !other || static_cast<size_t>(sk_X509_num(other)) != chain.size())
            return false;
        for (size_t i = 0; i < chain.size(); ++i)
            if (X509_cmp(chain[i], sk_X509_value(other, static_cast<int>(i))) != 0)
                return false;
        return true;
    }
    void remember(STACK_OF(X509) * other)
    {
        forget();
        for (int i = 0; other && i < sk_X509_num(other); ++i) {
            X509 *certificate = sk_X509_value(other, i);
            // OpenSSL frees the chain with its own context; the extra reference keeps the
            // certificate alive for later comparisons, and forget() gives it back.
            X509_up_ref(certificate);
            chain.push_back(certificate);
        }
    }
    void forget()
    {
        for (X509 *certificate : chain)
            X509_free(certificate);
        chain.clear();
    }
};

// How many parsed certificates of server chains are kept.
constexpr size_t kRecentCertificates = 16;

// The certificate of `der`, parsed once for the handshakes that meet it: a
// server presents the same chain every time, and parsing is a good part of
// what the callback costs. The most recent first; the oldest is dropped.
Certificate parsedCertificate(const std::vector<char> &der)
{
    static std::mutex lock;
    // Never freed: certificates may be asked for until the process ends.
    static auto *recent = new std::deque<Certificate>;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // A hit does not move its entry, so the order is that of parsing, not of use: the
        // seventeenth insertion drops the first. The lock is not held while parsing.
        for (const Certificate &certificate : *recent)
            if (certificate.getDer() == der)
                return certificate;
    }
    Certificate parsed(der);
    const std::lock_guard<std::mutex> guard(lock);
    recent->push_front(parsed);
    if (recent->size() > kRecentCertificates)
        recent->pop_back();
    return parsed;
}

int callbackOnlyWalk(X509_STORE_CTX *context)
{
    const X509_STORE_CTX_verify_cb callback = X509_STORE_CTX_get_verify_cb(context);
    STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(context);
    // For a chain of three the depths are 2, 1, 0, the server's own certificate last. The current
    // certificate and depth are set before each call because the callback may read them from the
    // context.
    for (int depth = sk_X509_num(chain) - 1; depth >= 0; --depth) {
        X509_STORE_CTX_set_current_cert(context, sk_X509_value(chain, depth));
        X509_STORE_CTX_set_error_depth(context, depth);
        if (callback && !callback(1, context))
            return 0;
    }
    return 1;
}

} // namespace

void walkChainForCallbackOnly(X509_STORE *store)
{
    X509_STORE_set_verify(store, callbackOnlyWalk);
}

void setCertificateVerification(std::shared_ptr<TlsCertificateVerification> verification)
{
    sharedVerification() = std::move(verification);
}

std::shared_ptr<TlsCertificateVerification> getCertificateVerification()
{
    return sharedVerification();
}

VerificationCallback makeVerificationCallback(const CrlParams &crlParams, bool validateCertificate,
                                              bool askForAddingCertificate, bool simpleMode,
                                              CertificateVerificationOutParameters &outParameters,
                                              const std::string &serverHost, bool pinInstalled)
{
    auto judged = std::make_shared<Judged>();
    // The out-parameters are held by reference and must outlive the callback; the settings are
    // copies. Copies of the std::function share one Judged, so they also share its verdict.
    return [&outParameters, crlParams, validateCertificate, askForAddingCertificate, simpleMode, serverHost,
            pinInstalled, judged](bool, boost::asio::ssl::verify_context &context) {
        try {
            STACK_OF(X509) *current = X509_STORE_CTX_get0_chain(context.native_handle());
            if (judged->isJudged(current))
                return judged->accepted;
            judged->remember(current);
            // Refused until proven otherwise: when anything below throws, the next call for this
            // chain returns false without verifying again.
            judged->accepted = false;
            const std::vector<std::vector<char>> ders = derOf(current);
            std::vector<Certificate> chain;
            for (const std::vector<char> &der : ders)
                chain.push_back(parsedCertificate(der));
            const Certificate *server = nullptr;
            for (const Certificate &certificate : chain)
                if (!certificate.isCA()) {
                    server = &certificate;
                    break;
                }
            if (!server)
                throw utils::LogException<std::runtime_error>(__FILE__, "operator()", __LINE__,
                                                              dgettext("vrt", "Server certificate has not been found"));
            ReceivedChain received;
            received.end = *server;
            // Leaves out whatever equals the server certificate, so a chain that repeats it does
            // not list it among the intermediates.
            for (const Certificate &certificate : chain)
                if (certificate != *server)
                    received.intermediates.push_back(certificate);
            // The local copy keeps the object alive through verify() even if another one is set
            // meanwhile.
            const std::shared_ptr<TlsCertificateVerification> verification = sharedVerification();
            if (!verification)
                throw utils::LogException<std::logic_error>(__FILE__, "operator()", __LINE__,
                                                            "No server certificate verification is set up");
            // The object is shared by all connections, so it takes this connection's settings anew
            // before each verify().
            verification->setCrlParams(crlParams);
            verification->setValidateCertificate(validateCertificate);
            verification->setAskForAddingCertificate(askForAddingCertificate);
            verification->setSimpleMode(simpleMode);
            verification->setServerHost(serverHost, pinInstalled);
            verification->verify(received);
            outParameters.serverCertificate = std::make_shared<Certificate>(*server);
            judged->accepted = true;
            return true;
        } catch (...) {
            vrt::log::error("%s:\t%s:\t%u:\tServer certificate verification failed") % __FILE_NAME__ % "operator()" %
                static_cast<unsigned>(__LINE__);
            // An exception must not travel through OpenSSL's C frames; it is stored here for the
            // connection to rethrow.
            outParameters.error = std::current_exception();
            return false;
        }
    };
}

} // namespace crypto_utils::OpenSslHelpers
