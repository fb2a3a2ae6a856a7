/*
 * Wraps an OpenSSL X509 to read its names, keys, dates and extensions and to check its signature,
 * and issues RSA certificates. A certificate enters through a load method or as a pointer given to
 * the constructor; both ways compute the serial and the SHA-1 digest before the object counts as
 * valid, and a valid object never changes to another certificate. Many accessors test that flag
 * first and answer with an empty, null or sentinel value when it is not set. Signature answers are
 * shared by the whole process in a bounded cache.
 */
#include "crypto/x509cert.h"

#include "crypto/gost_params.h"
#include "crypto/osslwrap.h"
#include "crypto/x509cert_details.h"
#include "logger.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <stdexcept>

namespace crypto {

namespace {

const std::vector<char> kEmptyBytes;

// Gives the dotted-number form of an object identifier, since the last argument 1 tells OpenSSL
// not to use names. Callers can therefore compare the text with literal OIDs; a null object gives
// an empty string.
std::string objToText(const ASN1_OBJECT *obj)
{
    if (!obj)
        return {};
    char buf[128];
    int len = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    if (len <= 0)
        return {};
    // OBJ_obj2txt returns the length the full text needs, which can exceed the buffer. A result of
    // 200 is cut to the 127 characters that were written before the terminator.
    return std::string(buf, std::min(static_cast<size_t>(len), sizeof buf - 1));
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so that a leap day falls at its end. For 1970-01-01 this
    // gives y = 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Both load paths call this before setting the valid flag, so getSerial and getFingerPrint have
// their data once an object is valid. A false return may leave the serial already filled.
bool fillSerialAndDigest(x509Cert::details &d)
{
    const ASN1_INTEGER *sn = X509_get0_serialNumber(d.certificate);
    BIGNUM *bn = sn ? ASN1_INTEGER_to_BN(sn, nullptr) : nullptr;
    if (!bn)
        return false;
    // As many bytes as the INTEGER's content holds (a zero serial is one zero byte).
    size_t contentLength = static_cast<size_t>(ASN1_STRING_length(sn));
    if (contentLength == 0)
        contentLength = 1;
    // The buffer is never smaller than the number itself, because BN_bn2binpad writes nothing and
    // fails when the padded length is too short. A zero serial has magnitude 0 and still yields
    // one zero byte.
    size_t magnitude = static_cast<size_t>(BN_num_bytes(bn));
    if (contentLength < magnitude)
        contentLength = magnitude;
    d.serial.assign(contentLength, 0);
    BN_bn2binpad(bn, reinterpret_cast<unsigned char *>(d.serial.data()), static_cast<int>(contentLength));
    BN_free(bn);

    // The digest is looked up by name and can be absent from the running OpenSSL, in which case
    // the certificate is not accepted.
    const EVP_MD *sha1 = EVP_get_digestbyname("sha1");
    if (!sha1)
        return false;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (!X509_digest(d.certificate, sha1, md, &mdLen))
        return false;
    d.fingerprint.assign(md, md + mdLen);
    return true;
}

int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Issues an RSA certificate; the caller's objects are touched only on success.
bool issueRsaCert(X509 **certificate, EVP_PKEY **key, const std::string &commonName, X509_NAME *issuer,
                  EVP_PKEY *signingKey, bool ca, int bits, int serial, int days)
{
    // The two outer pointers must not be null, but what they point to may be: a null entry asks
    // for a new object, a non-null one is filled in place.
    if (!certificate || !key || bits <= 0 || days < 0)
        return false;
    // Checked before the caller's objects are touched.
    if (!ca && (!issuer || !signingKey))
        return false;
    EVP_PKEY *pkey = *key ? *key : EVP_PKEY_new();
    X509 *x = *certificate ? *certificate : X509_new();
    // Frees just what this call allocated; an object passed in by the caller compares equal to its
    // slot and stays with the caller.
    auto fail = [&] {
        if (pkey != *key)
            EVP_PKEY_free(pkey);
        if (x != *certificate)
            X509_free(x);
        return false;
    };
    if (!pkey || !x)
        return fail();

    RSA *rsa = RSA_new();
    BIGNUM *e = BN_new();
    bool generated = rsa && e && BN_set_word(e, RSA_F4) && RSA_generate_key_ex(rsa, bits, e, nullptr) == 1;
    BN_free(e);
    // A successful assignment hands the RSA key to pkey, so it is freed here only when generation
    // or assignment failed. RSA_free accepts null, which covers a failed RSA_new.
    if (!generated || !EVP_PKEY_assign_RSA(pkey, rsa)) {
        RSA_free(rsa);
        return fail();
    }

    // The encoded version is one less than its name: 2 means X.509 v3, the version that may carry
    // the extensions added below.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_time_adj_ex(X509_getm_notAfter(x), days, 0, nullptr);
    X509_set_pubkey(x, pkey);

    // The subject and public key must be in place before the extensions: the "hash" subject key
    // identifier is computed from the certificate's public key.
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("RU"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1, 0);
    if (ca) {
        // A CA certificate is its own issuer, so the issuer and signing key arguments play no part
        // in this branch.
        X509_set_issuer_name(x, name);
        x509Cert::add_ext(x, NID_basic_constraints, "critical,CA:TRUE");
        x509Cert::add_ext(x, NID_key_usage, "critical,nonRepudiation,digitalSignature,keyCertSign,cRLSign");
        x509Cert::add_ext(x, NID_netscape_cert_type, "sslCA");
        x509Cert::add_ext(x, NID_subject_key_identifier, "hash");
        x509Cert::add_ext(x, NID_netscape_comment, "Automatic generated certificate to interact with web-browser");
    } else {
        X509_set_issuer_name(x, issuer);
        // The common name doubles as the DNS alternative name, so for "example.org" the extension
        // value is "DNS:example.org".
        std::string san = "DNS:" + commonName;
        x509Cert::add_ext(x, NID_subject_alt_name, san.c_str());
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above; a later change would invalidate it.
    if (!X509_sign(x, ca ? pkey : signingKey, EVP_sha256()))
        return fail();
    *certificate = x;
    *key = pkey;
    return true;
}

} // namespace

namespace detail {

// Converts to seconds since 1970-01-01 UTC with its own day arithmetic, independent of the local
// time zone. The result -1 marks an unreadable time, and 1969-12-31 23:59:59 gives the same value.
int64_t asn1TimeToUnix(const ASN1_TIME *t)
{
    struct tm tm {};
    // The null test has to come first, because ASN1_TIME_to_tm takes null to mean the current
    // time.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) {
        // A failed parse leaves nothing on OpenSSL's error queue, where later calls on this thread
        // could take it for their own error.
        ERR_clear_error();
        return -1;
    }
    int64_t year = static_cast<int64_t>(tm.tm_year) + 1900;
    if (year < 1400 || year > 9999 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31)
        return -1;
    int64_t days = daysFromCivil(year, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
    // For 1970-01-02 00:00:01 the day count is 1 and the result is 86400 + 1 = 86401.
    return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// Collects the names as text in the order of the extension. The caller keeps ownership of the
// points, and a null stack gives an empty list.
std::list<std::string> distributionPointNames(CRL_DIST_POINTS *points)
{
    std::list<std::string> out;
    for (int i = 0; points && i < sk_DIST_POINT_num(points); ++i) {
        DIST_POINT *dp = sk_DIST_POINT_value(points, i);
        // The location is optional in a distribution point, so an entry without one is skipped
        // rather than ending the walk.
        if (!dp || !dp->distpoint)
            continue;
        if (dp->distpoint->type == 0) {
            GENERAL_NAMES *names = dp->distpoint->name.fullname;
            for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
                GENERAL_NAME *gn = sk_GENERAL_NAME_value(names, j);
                int type = 0;
                void *value = GENERAL_NAME_get0_value(gn, &type);
                // These three kinds hold an ASN.1 string, which makes the cast below valid.
                // Others, such as a directory name, have a different structure behind the same
                // void pointer.
                if (value && (type == GEN_URI || type == GEN_DNS || type == GEN_EMAIL))
                    out.push_back(osslwrap::asn2string(static_cast<ASN1_STRING *>(value)));
            }
        } else if (dp->distpoint->type == 1) {
            // Type 1 is a name relative to the CRL issuer; its attribute values are listed one by
            // one, without the issuer's name in front.
            STACK_OF(X509_NAME_ENTRY) *entries = dp->distpoint->name.relativename;
            for (int j = 0; j < sk_X509_NAME_ENTRY_num(entries); ++j)
                out.push_back(osslwrap::asn2string(X509_NAME_ENTRY_get_data(sk_X509_NAME_ENTRY_value(entries, j))));
        }
    }
    return out;
}

} // namespace detail

void x509Cert::details::fillDescription(X509_NAME *name, Description &out)
{
    out.commonName = osslwrap::getStringByNid(name, NID_commonName);
    out.country = osslwrap::getStringByNid(name, NID_countryName);
    out.locality = osslwrap::getStringByNid(name, NID_localityName);
    out.stateOrProvince = osslwrap::getStringByNid(name, NID_stateOrProvinceName);
    out.organization = osslwrap::getStringByNid(name, NID_organizationName);
    out.orgUnit = osslwrap::getStringByNid(name, NID_organizationalUnitName);
    out.email = osslwrap::getStringByNid(name, NID_pkcs9_emailAddress);
    out.surname = osslwrap::getStringByNid(name, NID_surname);
    out.givenName = osslwrap::getStringByNid(name, NID_givenName);
    out.title = osslwrap::getStringByNid(name, NID_title);
    out.streetAddress = osslwrap::getStringByNid(name, NID_streetAddress);
    out.SNILS = osslwrap::getStringByNid(name, NID_SNILS);
    out.OGRN = osslwrap::getStringByNid(name, NID_OGRN);
    // This identifier and the one for OGRNIP are asked from osslwrap at run time, while the others
    // are constants from OpenSSL's headers.
    out.INNLE = osslwrap::getStringByNid(name, osslwrap::getINNLE_NID());
    out.INN = osslwrap::getStringByNid(name, NID_INN);
    out.OGRNIP = osslwrap::getStringByNid(name, osslwrap::getOGRNIP_NID());
}

std::string Description::toString() const
{
    std::string s;
    // An empty value still prints its label, so the line has the same sixteen labels in the same
    // order for each certificate. An absent country appears as "country: " followed by the
    // separating space.
    auto field = [&s](const char *label, const std::string &value) {
        s += label;
        s += value;
        s += ' ';
    };
    field("commonName: ", commonName);
    field("country: ", country);
    field("locality: ", locality);
    field("stateOrProvince: ", stateOrProvince);
    field("organization: ", organization);
    field("orgUnit: ", orgUnit);
    field("email: ", email);
    field("surname: ", surname);
    field("givenName: ", givenName);
    field("title: ", title);
    field("streetAddress: ", streetAddress);
    field("SNILS: ", SNILS);
    field("OGRN ", OGRN);
    field("INN: ", INN);
    field("INNLE: ", INNLE);
    field("OGRNIP: ", OGRNIP);
    s += "\r\n";
    return s;
}

x509Cert::x509Cert() : d_(new details) { osslwrap::watchOpensslCleanup(); }

// Takes ownership of the pointer even when it throws: the certificate is freed on failure, so the
// caller must not free it in either case. The DER copy stays empty for objects made this way.
x509Cert::x509Cert(X509 *certificate) : d_(new details)
{
    osslwrap::watchOpensslCleanup();
    d_->certificate = certificate;
    if (!certificate || !fillSerialAndDigest(*d_)) {
        // A constructor that throws does not run the destructor, so both the certificate and the
        // details are released by hand.
        X509_free(certificate);
        delete d_;
        throw std::runtime_error("x509Cert: certificate serial or SHA-1 digest not available");
    }
    d_->valid = true;
}

x509Cert::~x509Cert()
{
    // After OpenSSL's exit-time clean-up the key's engine is gone: the
    // certificate stays with the ending process.
    if (osslwrap::opensslCleanedUp()) {
        osslwrap::leaveToExit(d_);
        return;
    }
    X509_free(d_->certificate);
    delete d_;
}

// Compares by exact encoding. An object built from a pointer has no stored DER, so its certificate
// is encoded for the comparison.
bool x509Cert::sameCertificate(const std::vector<char> &der)
{
    if (!d_->der.empty())
        return der == d_->der;
    std::vector<char> own;
    return osslwrap::exportToDer(d_->certificate, own) && own == der;
}

bool x509Cert::load(const std::vector<char> &bytes)
{
    // DER is tried first, and the bytes are read as PEM text only if that fails. On a valid object
    // both attempts become comparisons with the certificate already held.
    return loadDer(bytes) || loadPem(bytes);
}

bool x509Cert::loadDer(const std::vector<char> &der)
{
    // A valid object is fixed: loading the same bytes again succeeds, anything else fails and
    // leaves it unchanged. References returned by the getters are therefore not overwritten by a
    // later load.
    if (d_->valid)
        return sameCertificate(der);
    X509 *x = osslwrap::getX509(der);
    if (!x)
        return false;
    // Something is held here only if an earlier load decoded a certificate but could not finish
    // its serial or digest.
    X509_free(d_->certificate);
    d_->certificate = x;
    d_->der = der;
    {
        // The text and its pending flag are shared with getPem, so they change together under the
        // mutex; the encoding itself is put off until somebody asks for it.
        std::lock_guard<std::mutex> hold(d_->pemMutex);
        d_->pem.clear();
        d_->pemPending = true;
    }
    if (!fillSerialAndDigest(*d_))
        return false;
    d_->valid = true;
    return true;
}

bool x509Cert::loadPem(const std::vector<char> &text)
{
    std::vector<char> der;
    try {
        der = osslwrap::decodeBase64Prefix(osslwrap::pemBody(std::string(text.begin(), text.end()),
                                                             "-----BEGIN CERTIFICATE-----",
                                                             "-----END CERTIFICATE-----"));
    } catch (const std::exception &) {
        // A decoding exception does not reach the caller; the input goes on to loadDer as an empty
        // vector.
        der.clear();
    }
    return loadDer(der);
}

bool x509Cert::isValid() { return d_->valid; }
const std::vector<char> &x509Cert::getDer() { return d_->der; }

// Hands out an additional reference, which the caller must release with X509_free. An object built
// from a pointer has no DER and gives null.
X509 *x509Cert::decodedDer()
{
    // The DER and its decoding are set together, only by loadDer.
    if (d_->der.empty() || !d_->certificate || X509_up_ref(d_->certificate) != 1)
        return nullptr;
    return d_->certificate;
}
const std::string &x509Cert::getPem()
{
    std::lock_guard<std::mutex> hold(d_->pemMutex);
    if (d_->pemPending) {
        // The flag is cleared before the export, so the conversion runs at most once per load,
        // whatever its outcome.
        d_->pemPending = false;
        osslwrap::exportToPem(reinterpret_cast<const uint8_t *>(d_->der.data()), d_->der.size(), d_->pem);
    }
    return d_->pem;
}
const std::vector<unsigned char> &x509Cert::getFingerPrint() { return d_->fingerprint; }

uint32_t x509Cert::getKeyUsage() const
{
    // OpenSSL also returns UINT32_MAX when the extension is absent, so the caller cannot tell a
    // missing certificate from one without usage limits.
    return d_->certificate ? X509_get_key_usage(d_->certificate) : UINT32_MAX;
}

uint32_t x509Cert::getExtendedKeyUsage() const
{
    return d_->certificate ? X509_get_extended_key_usage(d_->certificate) : UINT32_MAX;
}

bool x509Cert::hasClientPurpose()
{
    if (!d_->valid)
        return false;
    return X509_check_purpose(d_->certificate, X509_PURPOSE_SSL_CLIENT, 0) == 1 ||
           X509_check_purpose(d_->certificate, X509_PURPOSE_ANY, 0) == 1;
}

bool x509Cert::hasServerPurpose()
{
    if (!d_->valid)
        return false;
    return X509_check_purpose(d_->certificate, X509_PURPOSE_SSL_SERVER, 0) == 1 ||
           X509_check_purpose(d_->certificate, X509_PURPOSE_ANY, 0) == 1;
}

// Accepts each non-zero class of X509_check_ca, not just 1 for a CA basic constraint; a
// self-signed version 1 certificate, for one, gives 3.
bool x509Cert::isCA() const { return d_->valid && X509_check_ca(d_->certificate) != 0; }

std::string x509Cert::getSignatureAlgOID() const
{
    if (!d_->valid)
        return {};
    const X509_ALGOR *alg = nullptr;
    // The algorithm and its object are borrowed from the certificate, so neither is freed.
    X509_get0_signature(nullptr, &alg, d_->certificate);
    const ASN1_OBJECT *obj = nullptr;
    if (alg)
        X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    return objToText(obj);
}

std::string x509Cert::getPublicKeyAlgOID() const
{
    if (!d_->valid)
        return {};
    ASN1_OBJECT *obj = nullptr;
    if (!X509_PUBKEY_get0_param(&obj, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(d_->certificate)))
        return {};
    return objToText(obj);
}

std::vector<unsigned char> x509Cert::getPublicKeyParameters() const
{
    std::vector<unsigned char> out;
    if (!d_->valid)
        return out;
    X509_ALGOR *alg = nullptr;
    if (!X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, X509_get_X509_PUBKEY(d_->certificate)) || !alg)
        return out;
    int ptype = V_ASN1_UNDEF;
    const void *pval = nullptr;
    X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
    // For a SEQUENCE the ASN1_STRING holds the complete encoding, tag and length included, which
    // is the form paramVectorToType expects. Absent parameters or another type, such as a bare
    // curve identifier, give an empty vector.
    if (ptype == V_ASN1_SEQUENCE && pval) {
        const ASN1_STRING *s = static_cast<const ASN1_STRING *>(pval);
        const unsigned char *p = ASN1_STRING_get0_data(s);
        out.assign(p, p + ASN1_STRING_length(s));
    }
    return out;
}

std::string x509Cert::getPublicKeyStrParameters() const
{
    std::vector<unsigned char> p = getPublicKeyParameters();
    return std::string(p.begin(), p.end());
}

std::vector<unsigned char> x509Cert::getAuthorityKeyId() const
{
    if (!d_->valid)
        return {};
    // The pointer belongs to the certificate and is null when there is no such identifier; the
    // bytes are copied out, so the result outlives the object.
    const ASN1_OCTET_STRING *id = X509_get0_authority_key_id(d_->certificate);
    if (!id)
        return {};
    const unsigned char *p = ASN1_STRING_get0_data(id);
    return std::vector<unsigned char>(p, p + ASN1_STRING_length(id));
}

std::vector<unsigned char> x509Cert::getSubjectKeyId() const
{
    if (!d_->valid)
        return {};
    const ASN1_OCTET_STRING *id = X509_get0_subject_key_id(d_->certificate);
    if (!id)
        return {};
    const unsigned char *p = ASN1_STRING_get0_data(id);
    return std::vector<unsigned char>(p, p + ASN1_STRING_length(id));
}

X509_NAME *x509Cert::getRawIssuerName() const
{
    return d_->valid ? X509_get_subject_name(d_->certificate) : nullptr;
}

std::vector<std::string> x509Cert::getExtendedUsageOID() const
{
    std::vector<std::string> out;
    if (!d_->valid)
        return out;
    // The decoded stack is a fresh copy owned by this method, hence the pop_free at the end, which
    // also accepts the null returned for an absent extension.
    auto *eku = static_cast<EXTENDED_KEY_USAGE *>(
        X509_get_ext_d2i(d_->certificate, NID_ext_key_usage, nullptr, nullptr));
    for (int i = 0; eku && i < sk_ASN1_OBJECT_num(eku); ++i) {
        std::string text = objToText(sk_ASN1_OBJECT_value(eku, i));
        if (!text.empty())
            out.push_back(text);
    }
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
    return out;
}

const std::vector<char> &x509Cert::getSerial()
{
    if (!d_->valid) {
        v4proto::logger()->error("x509Cert getSerial, cert not valid");
        // The return type is a reference, so an invalid object needs a lasting empty vector to
        // refer to.
        return kEmptyBytes;
    }
    return d_->serial;
}

bool x509Cert::info(Description &subject, Description &issuer)
{
    if (!d_->valid) {
        v4proto::logger()->error("x509Cert info, cert not valid");
        return false;
    }
    details::fillDescription(X509_get_subject_name(d_->certificate), subject);
    details::fillDescription(X509_get_issuer_name(d_->certificate), issuer);
    return true;
}

int x509Cert::getAlg()
{
    if (!d_->valid) {
        v4proto::logger()->error("x509Cert getAlg, cert not valid");
        // An invalid certificate gives a number too, 2 here and in getKeyAlg and 16 in
        // getKeyParamset, so callers should test isValid when they need to tell the cases apart.
        return 2;
    }
    return osslwrap::classifySignature(X509_get_signature_nid(d_->certificate)).alg;
}

int x509Cert::getKeyAlg()
{
    if (!d_->valid) {
        v4proto::logger()->error("x509Cert getKeyAlg, cert not valid");
        return 2;
    }
    return osslwrap::classifySignature(X509_get_signature_nid(d_->certificate)).keyAlg;
}

int x509Cert::getKeyParamset()
{
    if (!d_->valid) {
        v4proto::logger()->error("x509Cert getKeyParamset, cert not valid");
        return 16;
    }
    return osslwrap::classifySignature(X509_get_signature_nid(d_->certificate)).paramset;
}

std::list<std::string> x509Cert::getCRLDistributionPoints()
{
    if (!d_->valid) {
        v4proto::logger()->error("x509Cert getCRLDistributionPoints, cert not valid");
        return {};
    }
    auto *points = static_cast<CRL_DIST_POINTS *>(
        X509_get_ext_d2i(d_->certificate, NID_crl_distribution_points, nullptr, nullptr));
    // An absent extension decodes to null, which both the name walk and the free function accept;
    // the result is then an empty list.
    std::list<std::string> out = detail::distributionPointNames(points);
    CRL_DIST_POINTS_free(points);
    return out;
}

bool x509Cert::getPublicKey(V4SecContainer &key)
{
    if (!d_->valid) {
        v4proto::logger()->error("x509Cert getPublicKey ! isValid");
        return false;
    }
    // The raw key is read from the certificate, so that keys of algorithms this
    // OpenSSL cannot decode are handed out as well.
    const unsigned char *bits = nullptr;
    int bitsLength = 0;
    if (!X509_PUBKEY_get0_param(nullptr, &bits, &bitsLength, nullptr, X509_get_X509_PUBKEY(d_->certificate)) ||
        !bits || bitsLength <= 0) {
        v4proto::logger()->error("x509Cert getPublicKey, X509_get0_pubkey NULL, {}", getOpenSSLError());
        return false;
    }
    // A DER OCTET STRING of 64 (256-bit key) or 128 (512-bit key) bytes.
    size_t n = static_cast<size_t>(bitsLength);
    // The header is parsed by hand. A 64-byte key arrives as 04 40 and 64 bytes, 66 in all; a
    // 128-byte key needs the long length form 04 81 80, 131 in all.
    size_t header = 0, length = 0;
    if (n >= 2 && bits[0] == 0x04 && bits[1] < 0x80) {
        header = 2;
        length = bits[1];
    } else if (n >= 3 && bits[0] == 0x04 && bits[1] == 0x81) {
        header = 3;
        length = bits[2];
    } else {
        return false;
    }
    // The stated length must account for the whole bit string, so truncated input and trailing
    // bytes are both refused before anything is copied to the caller.
    if (header + length != n || (length != 64 && length != 128))
        return false;
    key.assign(bits + header, length);
    return true;
}

namespace {

// Signature checks of certificates by the exact bytes of the certificate and
// of the issuer's public key: the answer depends on nothing else. Only
// definite answers are kept (a key the provider cannot use is asked again),
// for at most kChecks pairs, the least recently used dropped first.
class CheckedSignatures {
public:
    // The limit bounds memory however many different certificates are checked; adding entry 1025
    // drops the one at the back of the list.
    static constexpr size_t kChecks = 1024;

    // The remembered answer for `key`: 1 verified, 0 refused, -1 unknown.
    int known(const std::string &key)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto found = index_.find(key);
        if (found == index_.end())
            return -1;
        // Splicing moves the node to the front without copying it, and the iterator stored in the
        // index stays valid.
        order_.splice(order_.begin(), order_, found->second);
        return found->second->second ? 1 : 0;
    }

    void remember(std::string key, bool verified)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Two threads can miss on the same pair and both verify it. The second answer is dropped,
        // which keeps one list node for each index entry.
        if (index_.count(key))
            return;
        order_.emplace_front(std::move(key), verified);
        index_.emplace(order_.front().first, order_.begin());
        if (order_.size() > kChecks) {
            // The index entry goes first, because its key is read from the node that pop_back
            // destroys.
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    void clear()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        index_.clear();
        order_.clear();
    }

private:
    using Order = std::list<std::pair<std::string, bool>>;
    std::mutex mutex_;
    Order order_; // most recently used first
    std::unordered_map<std::string, Order::iterator> index_;
};

CheckedSignatures &checkedSignatures()
{
    // Never destroyed: checks may run until the process ends.
    static auto *checks = new CheckedSignatures;
    return *checks;
}

// The SHA-256 of the certificate's DER and the key's, length-prefixed so
// that no two pairs give the same input: the pair's exact bytes in 32 of
// them, whatever size of certificate a server sends. "" when either cannot
// be encoded.
std::string checkKey(X509 *certificate, EVP_PKEY *key)
{
    unsigned char *cert = nullptr, *pub = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, so both are released with
    // OPENSSL_free below, whether or not the other encoding worked.
    const int certLength = i2d_X509(certificate, &cert);
    const int keyLength = i2d_PUBKEY(key, &pub);
    std::string out;
    if (certLength > 0 && keyLength > 0) {
        // One length is enough to separate the two parts: for a 700-byte certificate the digest
        // input is "700:", those 700 bytes, then the key as the remainder.
        const std::string prefix = std::to_string(certLength) + ":";
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, prefix.data(), prefix.size()) == 1 &&
            EVP_DigestUpdate(ctx, cert, static_cast<size_t>(certLength)) == 1 &&
            EVP_DigestUpdate(ctx, pub, static_cast<size_t>(keyLength)) == 1 &&
            EVP_DigestFinal_ex(ctx, digest, &size) == 1)
            out.assign(reinterpret_cast<const char *>(digest), size);
        EVP_MD_CTX_free(ctx);
        ERR_clear_error();
    }
    OPENSSL_free(cert);
    OPENSSL_free(pub);
    return out;
}

} // namespace

// Checks the signature against the issuer's public key and nothing more: names, dates and CA
// rights are left to the caller. The cache is asked first, and the lock is not held while a
// signature is verified.
bool x509Cert::validateOn(const x509Cert &issuer)
{
    if (!d_->valid || !issuer.d_->valid) {
        v4proto::logger()->error("x509Cert validateOn ! isValid");
        return false;
    }
    // This key is borrowed from the issuer's certificate and must not be freed. It is null when
    // OpenSSL cannot decode the key, and the check then fails without being remembered.
    EVP_PKEY *pkey = X509_get0_pubkey(issuer.d_->certificate);
    if (!pkey) {
        v4proto::logger()->error("x509Cert validateOn, X509_get_pubkey = NULL, {}", getOpenSSLError());
        return false;
    }
    std::string key = checkKey(d_->certificate, pkey);
    // An empty cache key means the pair could not be hashed; the signature is then verified
    // directly and the answer is not stored.
    if (!key.empty()) {
        if (const int known = checkedSignatures().known(key); known >= 0)
            return known == 1;
    }
    // The result is 1 for a good signature, 0 for a bad one and negative when the check could not
    // be carried out. The negative case is returned as false but not cached, so the next call
    // tries again.
    const int verified = X509_verify(d_->certificate, pkey);
    ERR_clear_error();
    if (!key.empty() && (verified == 1 || verified == 0))
        checkedSignatures().remember(std::move(key), verified == 1);
    return verified == 1;
}

// Drops the remembered signature answers together with the parsed revocation lists. Later checks
// compute their answers again, so the effect is on cost and memory, not on results.
void forgetSignatureChecks()
{
    checkedSignatures().clear();
    detail::forgetParsedCrls();
}

bool x509Cert::isSelfSigned()
{
    if (!d_->valid)
        return false;
    // The common names are compared first, which spares most other certificates the signature
    // check; the verification with the certificate's own key then decides.
    std::string issuerCn = osslwrap::getStringByNid(X509_get_issuer_name(d_->certificate), NID_commonName);
    std::string subjectCn = osslwrap::getStringByNid(X509_get_subject_name(d_->certificate), NID_commonName);
    return issuerCn == subjectCn && validateOn(*this);
}

bool x509Cert::checkValidNotBefore()
{
    // The comparison is made in nanoseconds, in 128 bits: the last second of year 9999 is
    // 253402300799, and times 1000000000 that is about 2.5e20, beyond the 64-bit limit of about
    // 9.2e18.
    int64_t t = validNotBefore();
    // A time that cannot be read never counts as reached.
    return t != -1 && static_cast<__int128>(t) * 1000000000 < nowNanoseconds();
}

bool x509Cert::checkValidNotAfter()
{
    int64_t t = validNotAfter();
    // An unreadable end date counts as expired. The comparison is strict, so the certificate stops
    // being current at the very start of its final second.
    return t != -1 && static_cast<__int128>(t) * 1000000000 > nowNanoseconds();
}

int64_t x509Cert::validNotBefore()
{
    return d_->valid ? detail::asn1TimeToUnix(X509_get0_notBefore(d_->certificate)) : -1;
}

int64_t x509Cert::validNotAfter()
{
    return d_->valid ? detail::asn1TimeToUnix(X509_get0_notAfter(d_->certificate)) : -1;
}

// Translates the public key's algorithm and parameter set into numbers and returns 0, or -1 if
// either is not recognised. Outputs may be partly written on failure, so they should be used only
// after 0.
int x509Cert::getKeyParametersForP15Info(uint32_t &algorithm, uint32_t &parameters, uint32_t &keyUsage)
{
    std::string oid = getPublicKeyAlgOID();
    if (oid == "1.2.643.2.2.19")
        algorithm = 2;
    else if (oid == "1.2.643.7.1.1.1.1")
        algorithm = 3;
    else if (oid == "1.2.643.7.1.1.1.2")
        algorithm = 4;
    else
        return -1;
    uint32_t type = paramVectorToType(getPublicKeyParameters());
    if (type == 0xFFFFFFFFu)
        return -1;
    parameters = type;
    // Without a key usage extension this is UINT32_MAX, and the call still succeeds.
    keyUsage = getKeyUsage();
    return 0;
}

// Reads a length byte and returns that many bytes after it. The size of the buffer is not known
// here, so the caller must have checked that the bytes exist, as paramVectorToType does.
std::vector<unsigned char> x509Cert::parseNextParameter(const unsigned char *p) const
{
    if (!p)
        return {};
    size_t length = p[0];
    return std::vector<unsigned char>(p + 1, p + 1 + length);
}

// Looks up the first object identifier inside the parameter SEQUENCE; identifiers after it do not
// affect the result. The value 0xFFFFFFFF stands for malformed or unknown parameters.
uint32_t x509Cert::paramVectorToType(const std::vector<unsigned char> &parameters) const
{
    if (parameters.size() < 4 || parameters[0] != 0x30 || parameters[1] == 0 || parameters[2] != 0x06)
        return 0xFFFFFFFFu;
    size_t length = parameters[3];
    // Four bytes precede the identifier's content: two tags and two lengths. For 30 09 06 07 and
    // seven more bytes, 4 + 7 = 11 fits the size, and the lookup uses those seven bytes.
    if (4 + length > parameters.size())
        return 0xFFFFFFFFu;
    // The pointer is moved to the length byte of the identifier, since the table is searched by
    // content without tag and length.
    auto it = jc2EPKCS8AlgParameters.find(parseNextParameter(parameters.data() + 3));
    return it == jc2EPKCS8AlgParameters.end() ? 0xFFFFFFFFu : it->second;
}

bool x509Cert::add_ext(X509 *certificate, int nid, const char *value)
{
    if (!certificate || !value)
        return false;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate serves as both issuer and subject of the context, which lets values such as
    // "hash" read its public key.
    X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) {
        ERR_clear_error();
        return false;
    }
    // X509_add_ext stores a copy, at the end of the list because of the -1, so the extension made
    // here is freed on success as well.
    bool ok = X509_add_ext(certificate, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// The result is self-signed with the newly generated key, so no issuer is passed on. On success
// both objects belong to the caller.
bool x509Cert::generateCaCert(X509 **certificate, EVP_PKEY **key, const std::string &commonName, int bits,
                              int serial, int days)
{
    return issueRsaCert(certificate, key, commonName, nullptr, nullptr, true, bits, serial, days);
}

// The issuer name and key are required; without either the call fails before a key is generated.
// The key returned is the new certificate's own, not the issuer's.
bool x509Cert::generateCert(X509 **certificate, EVP_PKEY **key, const std::string &commonName,
                            X509_NAME *issuer, EVP_PKEY *issuerKey, int bits, int serial, int days)
{
    return issueRsaCert(certificate, key, commonName, issuer, issuerKey, false, bits, serial, days);
}

} // namespace crypto
