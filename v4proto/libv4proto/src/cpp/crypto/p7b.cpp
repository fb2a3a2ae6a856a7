/*
 * Keeps a set of X.509 certificates both as a PKCS#7 bundle and as a list of x509Cert objects. A
 * bundle is either parsed from DER, with its certificates extracted into the list, or built and
 * encoded from a given list. Both ways store the DER for getBinary and mark the object valid as
 * their last step. validateCert searches the list by fingerprint. The OpenSSL bundle is freed with
 * the object unless OpenSSL has already cleaned up.
 */
#include "crypto/p7b.h"

#include "crypto/osslwrap.h"
#include "logger.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <algorithm>

namespace crypto {

namespace {

// Used for log messages; a null or invalid certificate gives an empty string.
std::string serialText(const std::shared_ptr<x509Cert> &c)
{
    if (!c || !c->isValid())
        return {};
    const std::vector<char> &s = c->getSerial();
    return std::string(s.begin(), s.end());
}

} // namespace

// bundle is owned and certificateStack points into it, so the two must change together: once the
// bundle is freed, the old stack pointer is dangling.
struct p7b::details {
    bool valid = false;
    PKCS7 *bundle = nullptr;
    STACK_OF(X509) *certificateStack = nullptr;  // inside `bundle`, not separately owned
    std::list<std::shared_ptr<x509Cert>> certificates;
    std::vector<char> derBytes;
};

// Registering at construction puts the clean-up handler in place before the destructor asks for
// the flag.
p7b::p7b() : d_(new details) { osslwrap::watchOpensslCleanup(); }

p7b::~p7b()
{
    // See x509Cert::~x509Cert.
    if (osslwrap::opensslCleanedUp()) {
        osslwrap::leaveToExit(d_);
        return;
    }
    // Frees the certificates in the stack too, and accepts null for an object that was never
    // loaded.
    PKCS7_free(d_->bundle);
    delete d_;
}

bool p7b::isValid() { return d_->valid; }
std::list<std::shared_ptr<x509Cert>> &p7b::getCerts() { return d_->certificates; }
const std::vector<char> &p7b::getBinary() const { return d_->derBytes; }

bool p7b::load(const std::vector<char> &der)
{
    return load(reinterpret_cast<const unsigned char *>(der.data()), der.size());
}

bool p7b::load(const unsigned char *data, size_t size)
{
    // Also turns away an empty vector coming from the other overload.
    if (!data || size == 0 || size > static_cast<size_t>(INT32_MAX)) {
        v4proto::logger()->error("p7b load {}", "no data");
        return false;
    }
    BIO *source = BIO_new_mem_buf(data, static_cast<int>(size));
    if (!source) {
        v4proto::logger()->error("p7b load {}", getOpenSSLError());
        return false;
    }
    // Parsed into a local first, so unreadable input leaves the present bundle untouched.
    PKCS7 *bundle = d2i_PKCS7_bio(source, nullptr);
    BIO_free(source);
    if (!bundle) {
        v4proto::logger()->error("p7b load {}", getOpenSSLError());
        return false;
    }
    PKCS7_free(d_->bundle);
    d_->bundle = bundle;
    d_->certificateStack = nullptr;
    // Only these two PKCS#7 types are searched for certificates. With any other type the stack
    // stays null, the loop does not run and the load still succeeds.
    int type = OBJ_obj2nid(bundle->type);
    if (type == NID_pkcs7_signed && bundle->d.sign)
        d_->certificateStack = bundle->d.sign->cert;
    else if (type == NID_pkcs7_signedAndEnveloped && bundle->d.signed_and_enveloped)
        d_->certificateStack = bundle->d.signed_and_enveloped->cert;

    for (int i = 0; d_->certificateStack && i < sk_X509_num(d_->certificateStack); ++i) {
        std::vector<char> der;
        // A certificate that cannot be encoded is skipped, whereas one that x509Cert refuses fails
        // the whole load.
        if (!osslwrap::exportToDer(sk_X509_value(d_->certificateStack, i), der) || der.empty())
            continue;
        auto cert = std::make_shared<x509Cert>();
        if (!cert->loadDer(der)) {
            v4proto::logger()->error("p7b !loadDer");
            d_->valid = false;  // the held bundle no longer matches getBinary()
            return false;
        }
        Description subject, issuer;
        cert->info(subject, issuer);
        v4proto::logger()->info("p7b::load\tIssuer {} Subj {} ", issuer.toString(), subject.toString());
        d_->certificates.push_back(cert);
    }
    // Keeps the input bytes as given, not a fresh encoding of the bundle.
    d_->derBytes.assign(data, data + size);
    d_->valid = true;
    return true;
}

bool p7b::load(std::list<std::shared_ptr<x509Cert>> &certificates)
{
    PKCS7 *bundle = PKCS7_new();
    PKCS7_SIGNED *sign = PKCS7_SIGNED_new();
    if (!bundle || !sign) {
        v4proto::logger()->error("p7b::load {}", getOpenSSLError());
        PKCS7_free(bundle);
        PKCS7_SIGNED_free(sign);
        return false;
    }
    d_->certificates = certificates;
    bundle->type = OBJ_nid2obj(NID_pkcs7_signed);
    // From here on PKCS7_free(bundle) releases sign as well, so the next failure path frees the
    // bundle alone.
    bundle->d.sign = sign;
    // Content type data with no content and no signers: the bundle merely carries certificates.
    sign->contents->type = OBJ_nid2obj(NID_pkcs7_data);
    sign->cert = sk_X509_new_null();
    sign->crl = sk_X509_CRL_new_null();
    if (!ASN1_INTEGER_set(sign->version, 1) || !sign->cert || !sign->crl) {
        v4proto::logger()->error("p7b::load {}", getOpenSSLError());
        PKCS7_free(bundle);
        return false;
    }
    PKCS7_free(d_->bundle);
    d_->bundle = bundle;
    d_->certificateStack = nullptr;
    // From here the object's content is replaced: it is valid again only when complete.
    d_->valid = false;

    for (const auto &c : certificates) {
        const std::string pem = c ? c->getPem() : std::string();
        // The BIO reads pem in place, so the string must live until BIO_free.
        BIO *in = pem.empty() ? nullptr : BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        STACK_OF(X509_INFO) *infos = in ? PEM_X509_INFO_read_bio(in, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(in);
        // A null certificate or unreadable PEM ends the build with valid still false, while a PEM
        // whose first entry holds no certificate only logs a warning.
        if (!infos || sk_X509_INFO_num(infos) == 0) {
            sk_X509_INFO_pop_free(infos, X509_INFO_free);
            ERR_clear_error();
            v4proto::logger()->error("p7b::load failed to load a cert [{}]", serialText(c));
            return false;
        }
        X509_INFO *first = sk_X509_INFO_value(infos, 0);
        if (first->x509 && sk_X509_push(sign->cert, first->x509)) {
            first->x509 = nullptr;  // now owned by the bundle
        } else {
            v4proto::logger()->warn("p7b::load failed to use a cert [{}]", serialText(c));
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }

    // The first call measures, the second writes. derBytes is replaced only after both agree on
    // the length.
    int len = i2d_PKCS7(bundle, nullptr);
    if (len <= 0) {
        v4proto::logger()->error("p7b::load failed to get binary chain data");
        return false;
    }
    std::vector<char> der(static_cast<size_t>(len));
    unsigned char *p = reinterpret_cast<unsigned char *>(der.data());
    if (i2d_PKCS7(bundle, &p) != len) {
        v4proto::logger()->error("p7b::load failed to get binary chain data");
        return false;
    }
    d_->derBytes.swap(der);
    d_->certificateStack = sign->cert;
    d_->valid = true;
    return true;
}

// Tests membership, not signatures or dates: true when some certificate in the list has the same
// fingerprint. Null list entries are passed over.
bool p7b::validateCert(const std::shared_ptr<x509Cert> &certificate)
{
    if (!certificate || !certificate->isValid())
        return false;
    const std::vector<unsigned char> &fp = certificate->getFingerPrint();
    return std::any_of(d_->certificates.begin(), d_->certificates.end(),
                       [&fp](const std::shared_ptr<x509Cert> &c) { return c && c->getFingerPrint() == fp; });
}

} // namespace crypto
