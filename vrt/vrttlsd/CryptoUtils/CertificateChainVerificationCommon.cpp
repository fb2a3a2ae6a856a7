/*
 * Rebuilds a certificate's chain by matching issuer names and key identifiers in stored
 * certificates, then has OpenSSL judge it. buildChain walks twice with collectIssuers, once for
 * the intermediates and once more from the topmost of them for the root. The verification part
 * works on stacks whose certificates are owned by shared handles, not by OpenSSL, so the handles
 * must live as long as a stack is in use.
 */
#include "CryptoUtils/CertificateChainVerificationCommon.h"

#include "CryptoUtils/CertificateLoader.h"
#include "CryptoUtils/CertificateStoreSnapshot.h"
#include "CryptoUtils/SignatureMemory.h"

#include <openssl/crypto.h>
#include <openssl/x509_vfy.h>

#include <cerrno>

namespace verification {

// The number is errno as it stands when the exception is built; OpenSSL's own error queue is not
// read.
MyException::MyException(const std::string &message)
    : std::runtime_error("GetLastError(): " + std::to_string(errno) + ". Msg: " + message)
{
}

CertificateChain::CertificateChain(crypto_utils::Certificate root, crypto_utils::Certificate end,
                                   std::vector<crypto_utils::Certificate> intermediates)
    : _root(std::move(root)), _end(std::move(end)), _intermediates(std::move(intermediates))
{
}

namespace {

bool sameBytes(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    // Sizes are compared first because this form of std::equal reads as many bytes from b as a
    // holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool contains(const std::vector<crypto_utils::Certificate> &list, const crypto_utils::Certificate &certificate)
{
    for (const auto &item : list)
        if (item == certificate)
            return true;
    return false;
}

} // namespace

std::vector<crypto_utils::Certificate> collectIssuers(const crypto_utils::Certificate &start, bool includeRoot,
                                                      ChainStores stores)
{
    // Applies whatever includeRoot says, so buildChain records a self-signed certificate as end,
    // sole intermediate and root at once.
    if (start.isSelfSigned())
        return {start};
    const auto roots = crypto_utils::storedCertificates("ROOT");
    const auto localCa = stores == kTrustedRootsAndLocalCa ? crypto_utils::storedCertificates("CaTLSCertStorage")
                                                           : nullptr;
    // The certificates of a storage whose subject is the issuer of `current`.
    const auto issuersIn = [](const std::vector<crypto_utils::StoredCertificate> *storage,
                              const crypto_utils::Certificate &current) {
        // The pointers lead into the storage lists, which roots and localCa keep alive until the
        // walk returns.
        std::vector<const crypto_utils::StoredCertificate *> found;
        if (!storage)
            return found;
        const std::string issuer = current.getIssuerName();
        for (const auto &stored : *storage)
            if (stored.subjectName == issuer)
                found.push_back(&stored);
        return found;
    };

    std::vector<crypto_utils::Certificate> result;
    crypto_utils::Certificate current = start;
    for (;;) {
        // The local CA storage is asked when ROOT has no certificate of the issuer's name. A
        // same-named one in ROOT with another key identifier still counts as found, so the local
        // CA is then not tried for this step.
        auto candidates = issuersIn(roots.get(), current);
        if (candidates.empty())
            candidates = issuersIn(localCa.get(), current);
        if (candidates.empty())
            break;
        const crypto_utils::Certificate previous = current;
        bool reachedRoot = false;
        // Read before the loop, because accepting a candidate replaces current.
        const auto authorityKeyId = current.getAuthorityKeyId();
        for (const auto *candidate : candidates) {
            // Certificates that issue each other in a circle would otherwise
            // be walked for ever.
            if (candidate->certificate == start || contains(result, candidate->certificate))
                continue;
            // Same-named CAs (a renewed root, a stranger's CA of that name)
            // are told apart by key identifier, roots included.
            if (!authorityKeyId.empty() && !sameBytes(candidate->subjectKeyId, authorityKeyId))
                continue;
            // A self-signed candidate ends the walk even when it is not kept, so a walk without
            // the root still stops below it.
            if (candidate->selfSigned) {
                if (includeRoot)
                    result.push_back(candidate->certificate);
                reachedRoot = true;
            } else {
                result.push_back(candidate->certificate);
                current = candidate->certificate;
            }
            // The first candidate that passes both tests is taken; later ones are not tried as
            // alternative paths.
            break;
        }
        // An unchanged current means that each candidate was skipped. Any other pass adds a
        // certificate not yet in result, so the walk over finite storages must end.
        if (reachedRoot || current == previous)
            break;
    }
    return result;
}

std::shared_ptr<ICertificateChainCommon> buildChain(const crypto_utils::Certificate &certificate, ChainStores stores)
{
    auto intermediates = collectIssuers(certificate, false, stores);
    // For an end certificate E issued by B, itself issued by root R, the first walk gives B and
    // this one starts at B and gives R. When no issuer of B is stored the list is empty and so is
    // the chain's root.
    const auto roots = collectIssuers(intermediates.empty() ? certificate : intermediates.back(), true, stores);
    if (roots.size() >= 2)
        throw MyException("Found more than one root certificate");
    return std::make_shared<CertificateChain>(roots.empty() ? crypto_utils::Certificate() : roots.front(),
                                              certificate, std::move(intermediates));
}

X509Handle makeX509Handle(X509 *certificate)
{
    // A null pointer is allowed: the handle tests as empty, and X509_free ignores null.
    return X509Handle(certificate, X509_free);
}

// The deleter frees the stack alone; sk_X509_pop_free would release certificates that the handles
// release again.
X509Stack::X509Stack() : _stack(sk_X509_new_null(), [](STACK_OF(X509) *stack) { sk_X509_free(stack); })
{
    if (!_stack)
        throw MyException("Cannot create a certificate stack");
}

void X509Stack::add(X509Handle certificate)
{
    if (!certificate)
        throw MyException("Invalid X509 certificate");
    // The stack stores a bare pointer without raising the reference count, so the handle is kept
    // in _certificates beside it.
    if (!sk_X509_push(_stack.get(), certificate.get()))
        throw MyException("Cannot add a certificate to a stack");
    _certificates.push_back(std::move(certificate));
}

struct CertificateChainVerificationCommon::Impl {
    X509Stack trusted;
    X509Stack untrusted;
};

// Copying the stacks copies their handles, which keeps the certificates alive for this object.
CertificateChainVerificationCommon::CertificateChainVerificationCommon(const X509Stack &trusted,
                                                                       const X509Stack &untrusted)
    : _impl(new Impl{trusted, untrusted})
{
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
CertificateChainVerificationCommon::~CertificateChainVerificationCommon() = default;

int CertificateChainVerificationCommon::verify(ICertificateLoader &target)
{
    // May run on every call: OpenSSL does this initialisation once and ignores repeats.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    const X509Handle certificate = target.load();
    if (!certificate)
        throw MyException("Invalid resulted X509 certificate");
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    if (!store)
        throw MyException("Cannot create a certificate context");
    X509_STORE_set_flags(store.get(), 0);
    // The same chains come back on every connection and every model refresh.
    X509_STORE_set_verify(store.get(), crypto_utils::walkChainRememberingSignatures);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            X509_STORE_CTX_free);
    if (!context)
        throw MyException("Cannot create X509 store context");
    // Init copies the store's verify function into the context, so the store must be set up before
    // this. The context keeps bare pointers to the store and the certificate; being declared last,
    // it is freed first.
    if (X509_STORE_CTX_init(context.get(), store.get(), certificate.get(), _impl->untrusted.get()) != 1)
        throw MyException("Cannot initialize X509 store context");
    // Makes issuer lookup use this stack in place of the empty store. It follows init, which
    // resets the context, and passes no ownership.
    X509_STORE_CTX_set0_trusted_stack(context.get(), _impl->trusted.get());
    X509_verify_cert(context.get());
    // The result is taken from the context's error code, which gives the reason, rather than from
    // the return value of X509_verify_cert.
    return X509_STORE_CTX_get_error(context.get());
}

} // namespace verification
