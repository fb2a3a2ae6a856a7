/*
 * Turns one record of request input into a new GOST key pair, a password-protected key container
 * and a signed PKCS#10 request, and reads finished requests back. generatePKCS10 drives the first
 * path: the caller's seed goes to the random source, the private key is drawn, the public key is
 * computed from it, encryptPKey seals the private key together with the follow-up seed, and
 * makeCertRequestOssl signs the request, whose DER is then taken from the PEM text. That order is
 * fixed, since each step uses what the one before produced. A failed optional extension is logged
 * and the request goes on without it.
 */
#include "crypto/pkcs10.h"

#include "crypto/crypto_helpers.h"
#include "crypto/hlcrypt_random.h"
#include "crypto/legacy/legacy_v3proto.h"
#include "crypto/osslwrap.h"
#include "crypto/pkcs10_details.h"
#include "crypto/pkey_container.h"
#include "crypto/rand_adapter.h"
#include "logger.h"

#include <hlcrypt/hlc_pkcs.h>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace crypto {

using v4proto::logger;

// The values follow the bytes of the encoded BIT STRING: digitalSignature, X.509 bit 0, is the top
// bit of the first byte (0x80), and decipherOnly, bit 8, is the top bit of the second (0x8000).
// Values outside this table have no name and are ignored when the extension text is built.
const std::map<uint16_t, std::string> keyUsageNames = {
    {0x01, "encipherOnly"},     {0x02, "cRLSign"},         {0x04, "keyCertSign"},
    {0x08, "keyAgreement"},     {0x10, "dataEncipherment"}, {0x20, "keyEncipherment"},
    {0x40, "nonRepudiation"},   {0x80, "digitalSignature"}, {0x8000, "decipherOnly"},
};

void pcks10Info::setNextSeed(const V4SecContainer &seed)
{
    // The new container is filled before it replaces the old one, so other holders of the old
    // pointer keep their seed unchanged.
    auto fresh = std::make_shared<V4PSeed>(gost_seed_len);
    fresh->assign(seed);
    nextSeed = fresh;
}

pkcs10PrintableFormInfo::~pkcs10PrintableFormInfo()
{
    // The algorithm names are not wiped, as they are public text. Empty vectors are skipped
    // because their data() may be null.
    for (std::vector<uint8_t> *v : {&publicKey, &requestHash, &signature})
        if (!v->empty())
            hlc_memset_s(v->data(), static_cast<int64_t>(v->size()), 0, v->size());
}

namespace details {

// The entries point into i and copy no text, so the result must not outlive i or be kept across a
// change to its strings.
std::vector<SubjectField> subjectFields(const pcks10Info &i, bool withInnle)
{
    // MBSTRING_ASC lets OpenSSL's string table choose and check the type
    // (IA5String, a two-letter PrintableString, NumericString of the right
    // length); OGRNIP and INNLE have no table entry and are set directly.
    std::vector<SubjectField> f = {
        {NID_commonName, MBSTRING_UTF8, &i.commonName},
        {NID_surname, MBSTRING_UTF8, &i.surname},
        {NID_givenName, MBSTRING_UTF8, &i.givenName},
        {NID_title, MBSTRING_UTF8, &i.title},
        {NID_pkcs9_emailAddress, MBSTRING_ASC, &i.emailUser},
        {NID_streetAddress, MBSTRING_UTF8, &i.streetAddress},
        {NID_localityName, MBSTRING_UTF8, &i.localityName},
        {NID_stateOrProvinceName, MBSTRING_UTF8, &i.stateOrProvinceName},
        {NID_countryName, MBSTRING_ASC, &i.countryName},
        {NID_organizationName, MBSTRING_UTF8, &i.organizationName},
        {NID_organizationalUnitName, MBSTRING_UTF8, &i.organizationUnitName},
        {NID_INN, MBSTRING_ASC, &i.INN},
        {NID_SNILS, MBSTRING_ASC, &i.SNILS},
        {NID_OGRN, MBSTRING_ASC, &i.OGRN},
        {osslwrap::getOGRNIP_NID(), V_ASN1_NUMERICSTRING, &i.OGRNIP},
    };
    // Appended last, so the order of the other attributes is the same with and without it.
    if (withInnle)
        f.push_back({osslwrap::getINNLE_NID(), V_ASN1_NUMERICSTRING, &i.INNLE});
    return f;
}

// Unmasks the key into a plain container and turns its byte order round: 01 02 ... 20 becomes 20
// ... 02 01. The result is the bare private key, so the caller should wipe it as soon as it is
// converted.
V4SecContainer reversedKey(const V4PKey &key)
{
    V4SecContainer plain;
    key.body(plain);
    std::reverse(plain.bytes.begin(), plain.bytes.end());
    return plain;
}

// Looks the digest up by the signature algorithm's own name first, and falls back to the digest
// that OpenSSL's signature table pairs with it.
const EVP_MD *signatureDigest(int signatureNid)
{
    const EVP_MD *md = EVP_get_digestbyname(OBJ_nid2sn(signatureNid));
    int mdNid = NID_undef;
    // This OpenSSL registers GOST digests under their own names only.
    if (!md && OBJ_find_sigid_algs(signatureNid, &mdNid, nullptr))
        md = EVP_get_digestbynid(mdNid);
    // A missed lookup is an expected case here; clearing the queue keeps it out of the text a
    // later error message takes from OpenSSL.
    ERR_clear_error();
    return md;
}

bool addSignToolPolicies(STACK_OF(X509_EXTENSION) * stack, int classes)
{
    if (classes <= 0)
        return true;
    // Built directly: OpenSSL's text form of this extension needs a
    // configuration database, which the library does not load.
    CERTIFICATEPOLICIES *pols = CERTIFICATEPOLICIES_new();
    bool ok = pols != nullptr;
    // With classes = 3 this adds the policies ending in .1, .2 and .3: a class brings all lower
    // ones with it.
    for (int n = 1; ok && n <= classes; ++n) {
        POLICYINFO *pi = POLICYINFO_new();
        // The new structure may already carry a placeholder object, which must be released before
        // the pointer is overwritten.
        ASN1_OBJECT_free(pi ? pi->policyid : nullptr);
        if (pi)
            pi->policyid = OBJ_txt2obj(("1.2.643.100.113." + std::to_string(n)).c_str(), 1);
        // After a successful push pols owns pi. Until then pi is still ours, so the failure branch
        // frees it and the loop ends through ok.
        ok = pi && pi->policyid && sk_POLICYINFO_push(pols, pi);
        if (!ok)
            POLICYINFO_free(pi);
    }
    // The extension holds an encoded copy, so pols can be freed right after, whether or not the
    // encoding worked.
    X509_EXTENSION *ext = ok ? X509V3_EXT_i2d(NID_certificate_policies, 0, pols) : nullptr;
    CERTIFICATEPOLICIES_free(pols);
    if (!ext || !sk_X509_EXTENSION_push(stack, ext)) {
        X509_EXTENSION_free(ext);
        logger()->error("osslwrap::addExt, failed to add ext with nid {}, {}", NID_certificate_policies,
                        getOpenSSLError());
        return false;
    }
    return true;
}

} // namespace details

namespace {

// The names of the request input, one per line, for the debug log.
std::string describe(const pcks10Info &i)
{
    // The password and the seed are not among the fields. Keep it that way when adding some, since
    // this text goes to the debug log.
    std::ostringstream s;
    s << "Certificate request info:\n";
    const std::pair<const char *, const std::string *> fields[] = {
        {"commonName", &i.commonName},
        {"surname", &i.surname},
        {"givenName", &i.givenName},
        {"title", &i.title},
        {"emailUser", &i.emailUser},
        {"streetAddress", &i.streetAddress},
        {"localityName", &i.localityName},
        {"stateOrProvinceName", &i.stateOrProvinceName},
        {"countryName", &i.countryName},
        {"organizationName", &i.organizationName},
        {"organizationUnitName", &i.organizationUnitName},
        {"SNILS", &i.SNILS},
        {"OGRN", &i.OGRN},
        {"INN", &i.INN},
        {"INNLE", &i.INNLE},
        {"OGRNIP", &i.OGRNIP},
        {"DNSName", &i.DNSName},
        {"URILink", &i.URILink},
        {"emailAlt", &i.emailAlt},
        {"ipAddres", &i.ipAddres},
    };
    for (const auto &f : fields)
        s << f.first << " = " << *f.second << "\n";
    s << "version = ";
    // An unknown version leaves the value blank here; encryptPKey is where it stops the run.
    if (i.version == VARMONDE_VER_3)
        s << "VARMONDE_VER_3";
    else if (i.version == VARMONDE_VER_4)
        s << "VARMONDE_VER_4";
    s << "\n";
    return s.str();
}

// X.509 key usage in the PKCS#15 bit order: bit i for X.509 bit number i.
unsigned short pkcs15Usage(uint16_t x509)
{
    // Index i holds the X.509 mask whose PKCS#15 bit is i. So 0xC0 (digitalSignature and
    // nonRepudiation) gives bits 0 and 1, that is 0x03; 0x8000 gives 0x100; and the default 0xFFFF
    // gives 0x1FF.
    static const uint16_t order[9] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x8000};
    unsigned short u = 0;
    for (int i = 0; i < 9; ++i)
        if (x509 & order[i])
            u = static_cast<unsigned short>(u | (1u << i));
    return u;
}

// Seals the private key and the next seed under the password, in the container kind that belongs
// to the version. The newer one takes a 24-byte salt and the translated key usage, the older one a
// 32-byte salt and a fixed usage of 0x10.
bool encryptPKey(const pcks10Info &info, V4PKey &privateKey, V4PSeed &nextSeed, std::vector<char> &container)
{
    std::shared_ptr<randomInterface> random = getConnectionRandom(false);
    V4SecContainer salt, unused;
    bool ok = false;
    if (info.version == VARMONDE_VER_4) {
        std::shared_ptr<pkeyContainer> c = createPcks15Container();
        if (!random->generate(salt, 24, unused))
            logger()->error("encryptPKey random can`t generate salt");
        else if (!c->generate(privateKey, nextSeed, info.password, salt, 0, pkcs15Usage(info.keyUsage), 1))
            logger()->error("ecryptPKey random can`t generate PKCS15");
        else {
            container = c->getBinary();
            ok = true;
        }
    } else if (info.version == VARMONDE_VER_3) {
        std::shared_ptr<pkeyContainer> c = createPBKDF2Container();
        if (!random->generate(salt, 32, unused))
            logger()->error("encryptPKey random can`t generate salt");
        else if (!c->generate(privateKey, nextSeed, info.password, salt, 0, 0x10, 0))
            logger()->error("encryptPKey can`t generate PBKDF");
        else {
            const std::vector<char> &b = c->getBinary();
            // Appends, whereas the newer version's branch replaces the contents, so hand in an
            // empty vector to get the container alone.
            container.insert(container.end(), b.begin(), b.end());
            ok = true;
        }
    } else {
        // Thrown rather than returned: it leaves generatePKCS10 as an exception, before
        // makeCertRequestOssl can make its own version check.
        throw std::runtime_error("encryptPKey unknow ras version");
    }
    return ok; // salt and unused wipe themselves
}

// Frees an OpenSSL object on every path.
template <typename T, void (*F)(T *)>
struct Owned {
    // May be null, which is how a failed OpenSSL allocation shows; the users test p before going
    // on.
    T *p = nullptr;
    explicit Owned(T *x = nullptr) : p(x) {}
    ~Owned()
    {
        if (p)
            F(p);
    }
    // A copy would free the same object twice.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
};

// Frees the extensions as well as the stack. It is a function of its own because Owned needs a
// deleter with a single argument.
void freeExtStack(STACK_OF(X509_EXTENSION) * s) { sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free); }

// Adds an already built extension value; the stack takes the extension.
bool pushExt(STACK_OF(X509_EXTENSION) * stack, int nid, void *value)
{
    // The 0 marks the extension as not critical. The value is encoded, not kept, so the caller
    // still owns and frees it.
    X509_EXTENSION *ext = X509V3_EXT_i2d(nid, 0, value);
    if (!ext || !sk_X509_EXTENSION_push(stack, ext)) {
        X509_EXTENSION_free(ext);
        return false;
    }
    return true;
}

// Returns false only when memory or encoding fails. An empty value and an unreadable IP address
// both count as success and add nothing, so they do not cost the request its other names.
bool addGeneralName(GENERAL_NAMES *names, int type, const std::string &value)
{
    if (value.empty())
        return true;
    GENERAL_NAME *g = nullptr;
    if (type == GEN_IPADD) {
        // The 4 or 16 bytes of the address, as the standard has it.
        ASN1_OCTET_STRING *ip = a2i_IPADDRESS(value.c_str());
        if (!ip) {
            // The parser's error is dropped because this case is handled here and must not surface
            // in a later message.
            ERR_clear_error();
            logger()->error("makeCertRequestOssl, not an IP address, left out: {}", value);
            return true;
        }
        g = GENERAL_NAME_new();
        if (!g) {
            ASN1_OCTET_STRING_free(ip);
            return false;
        }
        // From here g owns ip, so freeing g on a failed push below releases both.
        GENERAL_NAME_set0_value(g, GEN_IPADD, ip);
    } else {
        ASN1_IA5STRING *s = ASN1_IA5STRING_new();
        if (!s || !ASN1_STRING_set(s, value.data(), static_cast<int>(value.size()))) {
            ASN1_IA5STRING_free(s);
            return false;
        }
        g = GENERAL_NAME_new();
        if (!g) {
            ASN1_IA5STRING_free(s);
            return false;
        }
        GENERAL_NAME_set0_value(g, type, s);
    }
    if (!sk_GENERAL_NAME_push(names, g)) {
        GENERAL_NAME_free(g);
        return false;
    }
    return true;
}

// The && chain stops at the first failure, so a single name that fails to encode drops the whole
// extension. The request is still made, with the loss logged.
void addSubjectAltName(const pcks10Info &info, STACK_OF(X509_EXTENSION) * stack)
{
    GENERAL_NAMES *names = GENERAL_NAMES_new();
    bool ok = names && addGeneralName(names, GEN_DNS, info.DNSName) && addGeneralName(names, GEN_URI, info.URILink) &&
              addGeneralName(names, GEN_EMAIL, info.emailAlt) && addGeneralName(names, GEN_IPADD, info.ipAddres) &&
              pushExt(stack, NID_subject_alt_name, names);
    GENERAL_NAMES_free(names);
    if (!ok)
        logger()->error("makeCertRequestOssl, failed to encode the subject alternative names: {}", getOpenSSLError());
}

// The period starts now and ends after the configured years, months and days, counted on the local
// calendar.
void addUsagePeriod(const pcks10Info &info, STACK_OF(X509_EXTENSION) * stack)
{
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // The sums may run past the normal ranges, and mktime carries them over. With 1 year and 3
    // months from 15 November, month index 10 becomes 13, which ends up as 15 February two
    // calendar years on.
    local.tm_year += info.usageYears;
    local.tm_mon += info.usageMonths;
    local.tm_mday += info.usageDays;
    // Lets mktime work out whether summer time holds on the end date; keeping today's flag could
    // move the end by an hour.
    local.tm_isdst = -1;
    time_t until = mktime(&local);
    PKEY_USAGE_PERIOD *period = PKEY_USAGE_PERIOD_new();
    // Both times are newly allocated and belong to period at once, so the single free below
    // releases them even if a later link of the chain fails.
    bool ok = period && until != static_cast<time_t>(-1) &&
              (period->notBefore = ASN1_GENERALIZEDTIME_set(nullptr, now)) != nullptr &&
              (period->notAfter = ASN1_GENERALIZEDTIME_set(nullptr, until)) != nullptr &&
              pushExt(stack, NID_private_key_usage_period, period);
    PKEY_USAGE_PERIOD_free(period);
    if (!ok)
        logger()->error("makeCertRequestOssl, failed to encode the pkey usage period extension");
}

void addV3Extension(STACK_OF(X509_EXTENSION) * stack)
{
    // The identifier is registered with OpenSSL on first use; later calls find it by this lookup
    // and do not create it again.
    int nid = OBJ_txt2nid("1.2.643.2.1.6.5.2");
    if (nid == NID_undef) {
        nid = OBJ_create("1.2.643.2.1.6.5.2", "hlVer3Ext", "hl version 3 extension");
        ERR_clear_error();
    }
    // The section comes from the library's own configuration, never from the
    // system openssl.cnf; without one the extension is left out.
    CONF *conf = osslwrap::getConf();
    if (!conf) {
        logger()->error("Error on line {} of configuration file: {}", 0, "no configuration loaded");
        return;
    }
    // The text names a section, seq_section, whose entries become the members of the SEQUENCE.
    ASN1_TYPE *value = ASN1_generate_nconf("SEQUENCE:seq_section", conf);
    if (!value) {
        logger()->error("ASN1_generate_nconf {}", getOpenSSLError());
        return;
    }
    unsigned char *der = nullptr;
    int len = i2d_ASN1_TYPE(value, &der);
    ASN1_TYPE_free(value);
    ASN1_OCTET_STRING *os = ASN1_OCTET_STRING_new();
    X509_EXTENSION *ext = nullptr;
    // Both calls copy their input, so der and os are released below on success and failure alike.
    if (len > 0 && os && ASN1_OCTET_STRING_set(os, der, len))
        ext = X509_EXTENSION_create_by_NID(nullptr, nid, 0, os);
    OPENSSL_free(der);
    ASN1_OCTET_STRING_free(os);
    if (!ext || !sk_X509_EXTENSION_push(stack, ext)) {
        X509_EXTENSION_free(ext);
        logger()->error("Failed to create extension: {}", getOpenSSLError());
    }
}

// Gives the comma-separated form that OpenSSL's extension text expects: two entries "a" and "b"
// become "a,b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string> &parts)
{
    std::string s;
    for (const std::string &p : parts)
        s += (s.empty() ? "" : ",") + p;
    return s;
}

} // namespace

bool makeCertRequestOssl(const pcks10Info &info, const V4PKey &privateKey, std::vector<char> &pem)
{
    // The source is a static shared by the whole process, hence the atomic store: another thread
    // may be using it at this moment. It is set before the signing below, which needs random
    // numbers.
    std::atomic_store(&RANDAdapter::hl_random, getConnectionRandom(false));
    // The three identifiers belong together: key algorithm, curve and signature algorithm must
    // agree in size, or the key cannot sign.
    int keyNid, paramsetNid, signatureNid;
    if (info.version == VARMONDE_VER_4 && !info.key512) {
        keyNid = NID_id_GostR3410_2012_256;
        paramsetNid = NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet;
        signatureNid = NID_id_tc26_signwithdigest_gost3410_2012_256;
    } else if (info.version == VARMONDE_VER_4) {
        keyNid = NID_id_GostR3410_2012_512;
        paramsetNid = NID_id_tc26_gost_3410_2012_512_paramSetA;
        signatureNid = NID_id_tc26_signwithdigest_gost3410_2012_512;
    } else if (info.version == VARMONDE_VER_3) {
        // The older version's key is a 256-bit GOST R 34.10 key on the
        // CryptoPro A curve; this OpenSSL has no key or signature method
        // under the system's own identifiers, so the standard 2012-256 ones
        // carry it.
        keyNid = NID_id_GostR3410_2012_256;
        paramsetNid = NID_id_GostR3410_2001_CryptoPro_A_ParamSet;
        signatureNid = NID_id_tc26_signwithdigest_gost3410_2012_256;
    } else {
        logger()->error("makeCertRequestOssl, unknown Varmonde version");
        return false;
    }

    V4SecContainer key = details::reversedKey(privateKey);
    // An empty container means the key could not be read, and 64 bytes is the largest key handled
    // here. Both cases become a null pkey and take the error return below.
    Owned<EVP_PKEY, EVP_PKEY_free> pkey(
        key.bytes.empty() || key.bytes.size() > 64
            ? nullptr
            : osslwrap::convertToEVP_PKEY(key.bytes.data(), static_cast<int>(key.bytes.size()), keyNid, paramsetNid));
    // Wiped before the result is tested, so that no return path leaves the plain key behind.
    key.wipe();
    if (!pkey.p) {
        logger()->error("makeCertRequestOssl, convertToEVP_PKEY Failed: {}", getOpenSSLError());
        return false;
    }
    Owned<X509_REQ, X509_REQ_free> req(X509_REQ_new());
    // Version 0 is how PKCS#10 encodes its version 1.
    if (!req.p || !X509_REQ_set_version(req.p, 0) || !X509_REQ_set_pubkey(req.p, pkey.p)) {
        logger()->error("makeCertRequestOssl, Failed to create req context");
        return false;
    }

    // The name belongs to the request and is filled in place, so it is not freed here.
    X509_NAME *name = X509_REQ_get_subject_name(req.p);
    for (const details::SubjectField &f : details::subjectFields(info, true))
        osslwrap::x509NameAddEntryByNID(name, f.nid, f.type, *f.value);

    Owned<STACK_OF(X509_EXTENSION), freeExtStack> exts(sk_X509_EXTENSION_new_null());
    if (!exts.p) {
        logger()->error("makeCertRequestOssl, Failed to create req context");
        return false;
    }
    // The extensions stand in the request in the order of the calls from here on.
    addSubjectAltName(info, exts.p);
    osslwrap::addExt(exts.p, NID_basic_constraints, "CA:false");
    std::vector<std::string> usages;
    // A usage of 0xC0 gives "nonRepudiation,digitalSignature", as the map runs in ascending bit
    // value. A usage of 0 gives no names and the extension is left out.
    for (const auto &u : keyUsageNames)
        if (info.keyUsage & u.first)
            usages.push_back(u.second);
    if (!usages.empty())
        osslwrap::addExt(exts.p, NID_key_usage, joined(usages).c_str());
    std::vector<std::string> eku;
    // Each entry is parsed alone first, because one bad entry in the joined text would make the
    // whole extension fail.
    for (const std::string &e : info.extendedKeyUsage) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, X509V3_CTX_TEST);
        X509_EXTENSION *trial = X509V3_EXT_nconf_nid(nullptr, &ctx, NID_ext_key_usage, e.c_str());
        ERR_clear_error();
        // A comma would let one entry stand for several values, so such an entry is refused even
        // if it parses.
        if (trial && e.find(',') == std::string::npos)
            eku.push_back(e);
        else
            logger()->error("incorrect OID {}", e);
        X509_EXTENSION_free(trial);
    }
    if (!eku.empty())
        osslwrap::addExt(exts.p, NID_ext_key_usage, joined(eku).c_str());
    // Caps the classes at 6: a setting of 9 gives the policies .1 to .6.
    details::addSignToolPolicies(exts.p, std::min<int>(info.signToolClasses, 6));
    addUsagePeriod(info, exts.p);
    osslwrap::addExt(exts.p, NID_subjectSignTool, "Halderin CSP");
    if (info.version == VARMONDE_VER_3)
        addV3Extension(exts.p);
    // Must come before signing, since the extensions lie inside the part the signature covers.
    if (!X509_REQ_add_extensions(req.p, exts.p)) {
        logger()->error("makeCertRequestOssl, Failed to create req context");
        return false;
    }

    const EVP_MD *md = details::signatureDigest(signatureNid);
    // X509_REQ_sign returns the signature's length, so zero and negative values both mean failure.
    if (!md || X509_REQ_sign(req.p, pkey.p, md) <= 0) {
        logger()->error("makeCertRequestOssl, Failed to sign request, {}", getOpenSSLError());
        return false;
    }
    // BIO_free_all fits as the deleter because it returns void, while BIO_free returns an int.
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    if (!bio.p || !PEM_write_bio_X509_REQ_NEW(bio.p, req.p)) {
        logger()->error("makeCertRequestOssl, PEM_write_bio_X509_REQ Failed, error {}", getOpenSSLError());
        return false;
    }
    // The buffer stays the BIO's property, so its bytes are copied into pem before bio goes out of
    // scope.
    BUF_MEM *mem = nullptr;
    BIO_get_mem_ptr(bio.p, &mem);
    if (!mem || !mem->data || mem->length == 0) {
        logger()->error("makeCertRequestOssl, BIO_get_mem_ptr Failed, error {}", getOpenSSLError());
        return false;
    }
    pem.assign(mem->data, mem->data + mem->length);
    return true;
}

// On a result other than Success the outputs of the steps already done stay filled, for example
// publicKey when sealing the key fails. Callers should use them only after Success.
Pkcs10Result generatePKCS10(const pcks10Info &info, std::vector<char> &der, std::vector<char> &container,
                            std::vector<char> &pem, std::vector<char> &publicKey, bool)
{
    // Handed to setCustomSeed, then to generate, and at last sealed next to the private key by
    // encryptPKey, so these three calls cannot change places.
    V4PSeed nextSeed(gost_seed_len);
    V4PKey privateKey(info.key512 ? 64 : 32);
    V4SecContainer publicKeyContainer;
    // A public key is a curve point with two coordinates, so it takes twice the private key's
    // length: 64 bytes for 32, 128 for 64.
    publicKeyContainer.bytes.resize(info.key512 ? 128 : 64);

    logger()->debug("{}", describe(info));
    if (!info.nextSeed) {
        logger()->error("generatePKCS10_15 set null seed");
        return Pkcs10Result::NoSeed;
    }
    std::shared_ptr<randomInterface> random = getConnectionRandom(false);
    if (!random->setCustomSeed(*info.nextSeed, nextSeed)) {
        logger()->error("generatePKCS10 random can`t set seed");
        return Pkcs10Result::NotGenerated;
    }
    if (!random->generate(privateKey, nextSeed, nullptr)) {
        logger()->error("generatePKCS10 random can`t generate");
        return Pkcs10Result::NotGenerated;
    }
    if (!generateKeyPair(privateKey, publicKeyContainer)) {
        logger()->error("generatePKCS10 random can`t generate public key");
        return Pkcs10Result::PublicKeyFailed;
    }
    publicKey.assign(publicKeyContainer.bytes.begin(), publicKeyContainer.bytes.end());
    if (!encryptPKey(info, privateKey, nextSeed, container)) {
        logger()->error("generatePKCS10 can`t encrypt PKey");
        return Pkcs10Result::KeyContainerFailed;
    }
    if (!makeCertRequestOssl(info, privateKey, pem)) {
        logger()->error("generatePKCS10 can`t generate PKCS10 with openssl");
        return Pkcs10Result::RequestFailed;
    }
    std::string body(pem.begin(), pem.end());
    // The writer uses the NEW form of the markers; the plain form is removed as well. "\r\n" must
    // come before "\n", or a lone "\r" would stay behind in the base64 text.
    for (const char *marker : {"-----BEGIN CERTIFICATE REQUEST-----", "-----END CERTIFICATE REQUEST-----",
                               "-----BEGIN NEW CERTIFICATE REQUEST-----", "-----END NEW CERTIFICATE REQUEST-----",
                               "\r\n", "\n"})
        eraseAll(body, marker);
    der = osslwrap::decodeBase64Prefix(body);
    return Pkcs10Result::Success;
}

bool getPcks10Info(const std::vector<uint8_t> &der, pcks10Info &info)
{
    static const uint8_t none = 0;
    // Empty input still gets a valid pointer with length 0. The cast is needed because binstr_t
    // has no const form.
    binstr_t in{der.size(), const_cast<uint8_t *>(der.empty() ? &none : der.data())};
    hlcPKCS10_t req;
    std::memset(&req, 0, sizeof req);
    hlcStatus_t st = hlcPKCS10ParseBinary(&req, &in);
    if (st != HLC_STATUS_OK) {
        logger()->error("getPcks10Info hlcPKCS10ParseBinary");
        return false;
    }
    bool ok = req.spki.public_key.len != 0 && req.spki.public_key.data;
    // Taken while req still holds the key's memory. On failure info keeps the public key it had.
    if (ok)
        info.publicKey.assign(req.spki.public_key.data, req.spki.public_key.len);
    else
        logger()->error("getPcks10Info hlcPKCS10 key is NULL");
    hlcPKCS10Free(&req);
    return ok;
}

bool getPkcs10PrintableFormInfo(const std::vector<uint8_t> &der, pkcs10PrintableFormInfo &out)
{
    // A separate pointer, because d2i_X509_REQ moves it past the bytes it has read.
    const unsigned char *p = der.data();
    // Empty and oversized input never reach the parser: its length is a long, which has 32 bits on
    // some platforms.
    Owned<X509_REQ, X509_REQ_free> req(der.empty() || der.size() > INT32_MAX
                                           ? nullptr
                                           : d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
    if (!req.p) {
        ERR_clear_error();
        logger()->error("getPkcs10PrintableFormInfo: failed to parse a request");
        return false;
    }
    // Borrowed from the request, so it is not freed and must not be used after req is gone.
    EVP_PKEY *key = X509_REQ_get0_pubkey(req.p);
    if (!key) {
        ERR_clear_error();
        logger()->error("getPcks10PrintableFormInfo failed to extract a public key");
        return false;
    }
    // The hash that goes with the key: 256 bits for a 256-bit key, 512 for a 512-bit one.
    const char *hashName = nullptr;
    int keyNid = EVP_PKEY_get_base_id(key);
    if (keyNid == NID_id_GostR3410_2012_256)
        hashName = "id-tc26-gost3411-12-256";
    else if (keyNid == NID_id_GostR3410_2012_512)
        hashName = "id-tc26-gost3411-12-512";
    else {
        logger()->error("getPcks10PrintableFormInfo unsupported key algorithm");
        return false;
    }
    unsigned char *spki = nullptr;
    int spkiLen = i2d_PUBKEY(key, &spki);
    if (spkiLen <= 0) {
        logger()->error("getPcks10PrintableFormInfo failed to get a DER view of a public key");
        return false;
    }
    // Copied into a vector so that OpenSSL's buffer can be released at once, ahead of the later
    // error returns.
    std::vector<uint8_t> publicKey(spki, spki + spkiLen);
    OPENSSL_free(spki);
    const ASN1_BIT_STRING *sig = nullptr;
    const X509_ALGOR *alg = nullptr;
    X509_REQ_get0_signature(req.p, &sig, &alg);
    std::vector<uint8_t> signature;
    if (sig)
        signature.assign(ASN1_STRING_get0_data(sig), ASN1_STRING_get0_data(sig) + ASN1_STRING_length(sig));
    // Turns the byte order round for the printed form: 01 02 03 becomes 03 02 01.
    std::reverse(signature.begin(), signature.end());
    unsigned char *tbs = nullptr;
    // Encodes the signed part of the request anew, without the signature algorithm and the
    // signature.
    int tbsLen = i2d_re_X509_REQ_tbs(req.p, &tbs);
    if (tbsLen <= 0) {
        logger()->error("getPcks10PrintableFormInfo failed to extract a tbs request part");
        return false;
    }
    // 256 bits for both key sizes, which matches the 32 bytes copied from the result below.
    auto h = legacyV3proto::create_hash_12_context(256);
    bool hashed = h && h->hash(tbs, static_cast<size_t>(tbsLen));
    OPENSSL_free(tbs);
    if (!hashed) {
        logger()->error("getPcks10PrintableFormInfo failed to calculate a hash of a tbs part");
        return false;
    }
    // Points into h, which therefore has to live until the digest is copied.
    const uint8_t *digest = h->result();
    auto bytesOf = [](const char *s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    // The output is first touched here, after the last check, so a failed call leaves out as it
    // was.
    out.publicKey.swap(publicKey);
    out.keyAlgorithm = bytesOf(OBJ_nid2sn(keyNid));
    out.requestHash.assign(digest, digest + 32);
    out.signature.swap(signature);
    out.signatureAlgorithm = bytesOf(OBJ_nid2sn(X509_REQ_get_signature_nid(req.p)));
    out.hashAlgorithm = bytesOf(hashName);
    return true;
}

} // namespace crypto
