/*
 * Wraps OpenSSL for code that works with GOST keys and certificates. initOpenssl must succeed
 * before GOST keys can be made: it loads the engine, registers extra object identifiers and
 * installs the random source. Signature classification and key selection compare against the
 * registered numbers. Strings and vectors handed out are copies, while returned X509, X509_REQ and
 * EVP_PKEY pointers must be freed by the caller. A stored private key takes the longest path:
 * makeOpenSSLKey reads key type and parameter set from the certificate, convertToEVP_PKEY
 * generates a key of that kind, and gostSetPrivKey puts the real scalar into it.
 */
#include "crypto/osslwrap.h"

#include "crypto/gost_params.h"
#include "crypto/rand_adapter.h"
#include "logger.h"

#include <openssl/bio.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>

namespace {

// Frees the BIO when its BioPtr goes out of scope, so early returns need no clean-up of their own.
struct BioDeleter {
    void operator()(BIO *b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The BIO reads straight from data without copying it, so the buffer must outlive the returned
// pointer. Null means the input is too large or the allocation failed.
BioPtr memReader(const void *data, size_t size)
{
    // BIO_new_mem_buf takes an int and measures the data with strlen when the length is negative,
    // so a size beyond INT32_MAX must not reach the cast.
    if (size > static_cast<size_t>(INT32_MAX))
        return BioPtr();
    return BioPtr(BIO_new_mem_buf(data, static_cast<int>(size)));
}

// NID of a dotted OID, registering it under the given names when OpenSSL has
// no object for it yet.
int registerObject(const char *oid, const char *sn, const char *ln)
{
    // The argument 1 accepts dotted numbers only, so text that happens to be an object name is not
    // looked up.
    ASN1_OBJECT *obj = OBJ_txt2obj(oid, 1);
    int nid = obj ? OBJ_obj2nid(obj) : NID_undef;
    ASN1_OBJECT_free(obj);
    if (nid != NID_undef)
        return nid;
    // OBJ_create fails for an OID that is already known, which is why the lookup comes first. The
    // new number is assigned at run time and depends on the order of registration, so it must not
    // be stored or hard-coded.
    nid = OBJ_create(oid, sn, ln);
    if (nid == NID_undef)
        v4proto::logger()->error("osslwrap: cannot register object {} ({}): {}", oid, sn, getOpenSSLError());
    return nid;
}

int registerNamedObject(const char *oid, const char *name)
{
    // A short name OpenSSL already knows wins, without a look at its OID; the OID is used only
    // when the name is unknown.
    int nid = OBJ_sn2nid(name);
    return nid != NID_undef ? nid : registerObject(oid, name, name);
}

} // namespace

std::string getOpenSSLError()
{
    // ERR_print_errors removes what it prints, so a second call in a row returns an empty string.
    // If this BIO cannot be created, the queue is not emptied.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return {};
    ERR_print_errors(bio.get());
    char *data = nullptr;
    // data points into the BIO's own buffer, so the text is copied before bio is destroyed.
    long len = BIO_get_mem_data(bio.get(), &data);
    return len > 0 && data ? std::string(data, static_cast<size_t>(len)) : std::string();
}

bool gost2001ComputePublic(EC_KEY *key)
{
    const EC_GROUP *group = key ? EC_KEY_get0_group(key) : nullptr;
    if (!group) {
        v4proto::logger()->error("> {} {} {}", "gost2001ComputePublic", __LINE__, getOpenSSLError());
        return false;
    }
    const BIGNUM *priv = EC_KEY_get0_private_key(key);
    if (!priv) {
        v4proto::logger()->error("> {} {} {}", "gost2001ComputePublic", __LINE__, getOpenSSLError());
        return false;
    }
    // Both allocations are checked together below, and both frees at the end accept null, so
    // success and failure share one exit.
    EC_POINT *pub = EC_POINT_new(group);
    BN_CTX *ctx = BN_CTX_new();
    bool ok = false;
    // With no second point and factor given, EC_POINT_mul computes just the generator times priv.
    if (!pub || !ctx || !EC_POINT_mul(group, pub, priv, nullptr, nullptr, ctx)) {
        v4proto::logger()->error("> {} {} {}", "gost2001ComputePublic", __LINE__, getOpenSSLError());
    } else if (!EC_KEY_set_public_key(key, pub)) {
        v4proto::logger()->error("> {} {} {}", "gost2001ComputePublic", __LINE__, getOpenSSLError());
    } else {
        ok = true;
    }
    // EC_KEY_set_public_key copies the point, so pub still has to be freed after success.
    EC_POINT_free(pub);
    BN_CTX_free(ctx);
    return ok;
}

// The scalar is copied into the key, so privateKey stays with the caller, who must free it. The
// public point depends on the scalar, so it is computed after the new one is stored.
bool gostSetPrivKey(EVP_PKEY *key, BIGNUM *privateKey)
{
    // EVP_PKEY_get0 returns an untyped pointer and the cast checks nothing: key must be of a kind
    // whose inner object is an EC_KEY.
    EC_KEY *ec = key ? static_cast<EC_KEY *>(EVP_PKEY_get0(key)) : nullptr;
    if (!ec) {
        v4proto::logger()->debug(
            "osslwrap::gostSetPrivKey EC_KEY* ec = static_cast<EC_KEY*>(EVP_PKEY_get0(pkey) failed: {}",
            getOpenSSLError());
        return false;
    }
    if (!EC_KEY_set_private_key(ec, privateKey)) {
        v4proto::logger()->debug("osslwrap::gostSetPrivKey EC_KEY_set_private_key(ec, priv) failed: {}",
                                 getOpenSSLError());
        return false;
    }
    gost2001ComputePublic(ec);
    return true;
}

namespace osslwrap {

// Freed by deinitOpenssl. addExt and addExtByName pass it on as the configuration in which
// extension values may name sections; while it is null, such references cannot be resolved.
CONF *g_conf = nullptr;

const SystemNids &systemNids()
{
    // Starts as all zeros, and zero is NID_undef, the same value a failed registration leaves.
    // Code that compares against these fields must therefore rule out NID_undef first.
    static SystemNids nids{};
    static std::once_flag once;
    std::call_once(once, [] {
        nids.hlKey2001 = registerObject("1.2.643.2.1.3.1.1", "id-hlcsp-gost3410-2001-key",
                                        "id-hlcsp-gost3410-2001-key");
        nids.hlSign2001 = registerObject("1.2.643.2.1.3.1.1.1", "id-hlcsp-gost3410-2001",
                                         "id-hlcsp-gost3410-2001");
        nids.hlKey2012 = registerObject("1.2.643.2.1.3.1.2", "id-hlcsp-gost3410-2012-key",
                                        "id-hlcsp-gost3410-2012-key");
        nids.hlSign2012 = registerObject("1.2.643.2.1.3.1.2.1", "id-hlcsp-gost3410-2012",
                                         "id-hlcsp-gost3410-2012");
    });
    return nids;
}

// The registered numbers are known only at run time and cannot be case labels, so they are
// compared ahead of the switch. The braces give alg, keyAlg and paramset in that order:
// NID_id_tc26_signwithdigest_gost3410_2012_256 yields alg 1, keyAlg 1, paramset 4.
SignatureClass classifySignature(int nid)
{
    const SystemNids &sys = systemNids();
    // Without the NID_undef test, an unknown signature would match hlSign2001 whenever that
    // registration had failed.
    if (nid != NID_undef && nid == sys.hlSign2001)
        return {2, 0, 1};
    if (nid != NID_undef && nid == sys.hlSign2012)
        return {0, 1, 3};
    switch (nid) {
    case NID_id_GostR3411_94_with_GostR3410_2001: return {2, 0, 2};
    case NID_id_GostR3410_2001_ParamSet_cc: return {2, 0, 0};
    case NID_id_tc26_signwithdigest_gost3410_2012_256: return {1, 1, 4};
    case NID_id_tc26_signwithdigest_gost3410_2012_512: return {2, 1, 5};
    case NID_id_tc26_gost_3410_2012_256_constants: return {2, 1, 6};
    case NID_id_tc26_gost_3410_2012_256_paramSetA: return {2, 1, 7};
    case NID_id_tc26_gost_3410_2012_256_paramSetB: return {2, 1, 8};
    case NID_id_tc26_gost_3410_2012_256_paramSetC: return {2, 1, 9};
    case NID_id_tc26_gost_3410_2012_256_paramSetD: return {2, 1, 10};
    case NID_id_tc26_gost_3410_2012_512_constants: return {2, 1, 11};
    case NID_id_tc26_gost_3410_2012_512_paramSetTest: return {2, 1, 12};
    case NID_id_tc26_gost_3410_2012_512_paramSetA: return {2, 1, 13};
    case NID_id_tc26_gost_3410_2012_512_paramSetB: return {2, 1, 14};
    case NID_id_tc26_gost_3410_2012_512_paramSetC: return {2, 1, 15};
    // Catches NID_undef and any algorithm not listed. Paramset numbers 0 to 15 each belong to one
    // case above, so 16 tells that none matched.
    default: return {2, 2, 16};
    }
}

namespace {
// Atomic because the clean-up handler and the code that reads the flag may run on different
// threads. It goes from false to true and is not reset.
std::atomic<bool> g_cleanedUp{false};
void onOpensslCleanup() { g_cleanedUp.store(true); }
} // namespace

void watchOpensslCleanup()
{
    // OPENSSL_atexit adds another handler on each call, so the registration is guarded.
    static std::once_flag once;
    // Called during OPENSSL_cleanup, before it frees the engines.
    std::call_once(once, [] { OPENSSL_atexit(onOpensslCleanup); });
}

bool opensslCleanedUp() { return g_cleanedUp.load(); }

// The pointer is only stored, not followed or freed. The vector sits behind a static pointer, so
// no static destructor takes it away and objects destroyed late in the exit can still add to it.
void leaveToExit(const void *state)
{
    // Never destroyed: it lives until the process ends.
    static auto *kept = new std::vector<const void *>;
    static std::mutex lock;
    // push_back may reallocate, so threads giving up their state at the same time must take turns.
    std::lock_guard<std::mutex> hold(lock);
    kept->push_back(state);
}

// The outcome of the first call is kept: later calls return the same value and do not retry.
// Identifiers and the random source are set up even when the engine is missing, so false concerns
// the engine alone.
bool initOpenssl()
{
    static bool engineReady = false;
    static std::once_flag once;
    std::call_once(once, [] {
        // The process's own configuration only: the system openssl.cnf is not read.
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                                OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_ENGINE_DYNAMIC,
                            nullptr);
        watchOpensslCleanup();
        // ENGINE_by_id gives a structural reference, enough to hold the engine but not to use its
        // algorithms; ENGINE_init adds the functional one.
        ENGINE *e = ENGINE_by_id("gost");
        if (!e) {
            v4proto::logger()->error("osslwrap::initOpenssl, GOST engine not available: {}", getOpenSSLError());
        } else {
            if (!ENGINE_init(e)) {
                v4proto::logger()->error("osslwrap::initOpenssl, ENGINE_init failed: {}", getOpenSSLError());
            } else {
                // The random method is masked out because RANDAdapter, installed below, is to
                // supply the random bytes.
                if (!ENGINE_set_default(e, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND))
                    v4proto::logger()->error("osslwrap::initOpenssl, ENGINE_set_default failed: {}",
                                             getOpenSSLError());
                else
                    engineReady = true;
                // The functional reference from ENGINE_init keeps the engine for the process.
            }
            // Drops only the reference from ENGINE_by_id, and does so on the failure paths as
            // well.
            ENGINE_free(e);
        }
        systemNids();
        getINNLE_NID();
        getOGRNIP_NID();
        // From here on OpenSSL draws every random byte from the GOST random source.
        RANDAdapter::getInstance();
    });
    return engineReady;
}

void deinitOpenssl()
{
    if (g_conf)
        NCONF_free(g_conf);
}

CONF *getConf() { return g_conf; }

// out is written only on success; a null certificate or a failed encoding leaves it as it was.
bool exportToPem(X509 *certificate, std::string &out)
{
    if (!certificate)
        return false;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return false;
    char *data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    out.assign(data && len > 0 ? data : "", len > 0 ? static_cast<size_t>(len) : 0);
    return true;
}

// The DER is parsed and encoded again, not just wrapped in base64, so input that does not parse as
// a certificate gives false.
bool exportToPem(const uint8_t *der, size_t size, std::string &out)
{
    if (!der || size > static_cast<size_t>(INT32_MAX))
        return false;
    // d2i_X509 advances the pointer it is given, so it gets a copy and der keeps its value.
    const unsigned char *p = der;
    X509 *x = d2i_X509(nullptr, &p, static_cast<long>(size));
    if (!x)
        return false;
    bool ok = exportToPem(x, out);
    X509_free(x);
    return ok;
}

bool exportToDer(X509 *certificate, std::vector<unsigned char> &out)
{
    if (!certificate)
        return false;
    // With a null target i2d_X509 only reports the length. The second call fills the buffer and
    // moves p to its end.
    int len = i2d_X509(certificate, nullptr);
    if (len <= 0)
        return false;
    std::vector<unsigned char> der(static_cast<size_t>(len));
    unsigned char *p = der.data();
    if (i2d_X509(certificate, &p) != len)
        return false;
    // Swapped in last, so a failed export leaves out unchanged.
    out.swap(der);
    return true;
}

bool exportToDer(X509 *certificate, std::vector<char> &out)
{
    std::vector<unsigned char> der;
    if (!exportToDer(certificate, der))
        return false;
    out.assign(der.begin(), der.end());
    return true;
}

// The caller owns the result and frees it with X509_free. Empty, oversized and unparsable input
// all give null.
X509 *getX509(const std::vector<char> &der)
{
    if (der.empty())
        return nullptr;
    BioPtr bio = memReader(der.data(), der.size());
    if (!bio)
        return nullptr;
    X509 *x = d2i_X509_bio(bio.get(), nullptr);
    // Emptying the queue keeps this parse error from turning up in a later, unrelated
    // getOpenSSLError message.
    if (!x)
        ERR_clear_error();
    return x;
}

std::string asn2string(const ASN1_STRING *value)
{
    if (!value)
        return {};
    // UTF8String bytes are copied as they are. Other types go through the conversion below, where
    // the BMPString bytes 04 10 become D0 90.
    if (ASN1_STRING_type(value) == V_ASN1_UTF8STRING) {
        const unsigned char *d = ASN1_STRING_get0_data(value);
        int len = ASN1_STRING_length(value);
        return d && len > 0 ? std::string(reinterpret_cast<const char *>(d), static_cast<size_t>(len))
                            : std::string();
    }
    unsigned char *utf8 = nullptr;
    // Allocates the buffer itself, hence the OPENSSL_free below; a negative length signals
    // failure.
    int len = ASN1_STRING_to_UTF8(&utf8, value);
    if (len < 0 || !utf8) {
        ERR_clear_error();
        return {};
    }
    std::string s(reinterpret_cast<const char *>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
    return s;
}

// Gives the first matching entry; further ones with the same nid are ignored. A missing field and
// an empty one both come back as an empty string.
std::string getStringByNid(X509_NAME *name, int nid)
{
    if (!name || nid == NID_undef)
        return {};
    // The search begins after the given index, so -1 includes entry 0.
    int idx = X509_NAME_get_index_by_NID(name, nid, -1);
    if (idx < 0)
        return {};
    X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, idx);
    return entry ? asn2string(X509_NAME_ENTRY_get_data(entry)) : std::string();
}

X509_REQ *getX509_REQ_Der(const std::vector<unsigned char> &der)
{
    const unsigned char *p = der.data();
    // Size is tested before parsing because data() of an empty vector may be null and the length
    // is cast to long. The caller frees the request with X509_REQ_free.
    X509_REQ *req = der.empty() || der.size() > static_cast<size_t>(INT32_MAX)
                        ? nullptr
                        : d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
    if (!req)
        v4proto::logger()->error("> {} {} {}", "getX509_REQ_Der", __LINE__, getOpenSSLError());
    return req;
}

// Without the begin marker the whole text counts as the body, so bare base64 is accepted too;
// without the end marker everything after the begin marker is taken. A body of "\r\nAB\nCD\r\n"
// comes out as "ABCD".
std::string pemBody(const std::string &text, const std::string &begin, const std::string &end)
{
    std::string body = text;
    size_t b = text.find(begin);
    if (b != std::string::npos) {
        size_t start = b + begin.size();
        size_t e = text.find(end, start);
        body = text.substr(start, e == std::string::npos ? std::string::npos : e - start);
    }
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        // A "\r" with no "\n" after it is kept, and decodeBase64Prefix would stop there.
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
            continue;  // the "\n" that follows is dropped next
        if (body[i] == '\n')
            continue;
        out += body[i];
    }
    return out;
}

std::vector<char> decodeBase64Prefix(const std::string &text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<char> out;
    // Three bytes per full group plus room for a partial one: 7 characters reserve 6 bytes and
    // yield 5.
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int count = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0)
            break;  // "=" or any character outside the alphabet ends the data
        // Four characters fill 24 bits, which are cut into three bytes: "TWFu" has the values 19,
        // 22, 5 and 46, giving 0x4D616E, the bytes of "Man".
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<char>((acc >> 16) & 0xFF));
            out.push_back(static_cast<char>((acc >> 8) & 0xFF));
            out.push_back(static_cast<char>(acc & 0xFF));
            acc = 0;
            count = 0;
        }
    }
    // Two left-over characters hold 12 bits, the low 4 being filler: "TQ" gives 0x4D0, and the
    // shift leaves 0x4D. Three hold 18 bits with 2 of filler: "TWE" gives 0x4D and 0x61. A single
    // left-over character is too short for a byte and is dropped.
    if (count == 2) {
        out.push_back(static_cast<char>((acc >> 4) & 0xFF));
    } else if (count == 3) {
        out.push_back(static_cast<char>((acc >> 10) & 0xFF));
        out.push_back(static_cast<char>((acc >> 2) & 0xFF));
    }
    return out;
}

// With markers other than these two, pemBody returns the whole text, decoding stops at its first
// "-", and a text starting with a marker line therefore ends in null.
X509_REQ *getX509_REQ_Pem(const std::vector<unsigned char> &pem)
{
    std::string text(pem.begin(), pem.end());
    std::cerr << text;
    std::vector<unsigned char> der;
    try {
        std::vector<char> decoded = decodeBase64Prefix(
            pemBody(text, "-----BEGIN CERTIFICATE REQUEST-----", "-----END CERTIFICATE REQUEST-----"));
        der.assign(decoded.begin(), decoded.end());
    } catch (const std::exception &) {
        // An empty der makes getX509_REQ_Der log and return null, so an exception ends like any
        // other bad input.
        der.clear();
    }
    std::cerr << "der size " << der.size() << "\n";
    return getX509_REQ_Der(der);
}

// Resolved once per process. If registration fails, NID_undef is kept and returned by later calls
// too; getStringByNid answers it with an empty string.
int getINNLE_NID()
{
    static int nid = NID_undef;
    static std::once_flag once;
    std::call_once(once, [] { nid = registerNamedObject("1.2.643.100.4", "INNLE"); });
    return nid;
}

// Has its own once flag, so it does not depend on getINNLE_NID having run.
int getOGRNIP_NID()
{
    static int nid = NID_undef;
    static std::once_flag once;
    std::call_once(once, [] { nid = registerNamedObject("1.2.643.100.5", "OGRNIP"); });
    return nid;
}

// Unlike in x509NameAddEntryByNID, an empty value is a failure here, returned without a log entry.
bool x509NameAddEntryByTxt(X509_NAME *name, const std::string &field, int type, const std::string &value)
{
    if (value.empty() || value.size() > static_cast<size_t>(INT32_MAX))
        return false;
    // Location -1 with set 0 appends the value as a separate RDN at the end, so the order of calls
    // becomes the order of the name.
    if (!name || !X509_NAME_add_entry_by_txt(name, field.c_str(), type,
                                             reinterpret_cast<const unsigned char *>(value.data()),
                                             static_cast<int>(value.size()), -1, 0)) {
        v4proto::logger()->error("osslwrap::x509NameAddEntryByTxt, X509_NAME_add_entry_by_txt error: {}",
                                 getOpenSSLError());
        return false;
    }
    return true;
}

bool x509NameAddEntryByNID(X509_NAME *name, int nid, int type, const std::string &value)
{
    // An empty field is simply left out of the name.
    if (value.empty())
        return true;
    // Reached only for a non-empty value, so a null name together with an empty value still counts
    // as success.
    if (!name || value.size() > static_cast<size_t>(INT32_MAX) ||
        !X509_NAME_add_entry_by_NID(name, nid, type, reinterpret_cast<const unsigned char *>(value.data()),
                                    static_cast<int>(value.size()), -1, 0)) {
        v4proto::logger()->error("osslwrap::x509NameAddEntryByNID, X509_NAME_add_entry_by_NID error: nid {}, {}",
                                 nid, getOpenSSLError());
        return false;
    }
    return true;
}

// On success the stack owns the new extension; on failure it is freed here and the stack keeps its
// former content.
bool addExt(STACK_OF(X509_EXTENSION) *extensions, int nid, const char *value)
{
    X509V3_CTX ctx;
    // The context names no issuer, subject, request or CRL, and X509V3_CTX_TEST marks it so; value
    // must not depend on any of them.
    X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, X509V3_CTX_TEST);
    X509_EXTENSION *ext = extensions && value ? X509V3_EXT_nconf_nid(g_conf, &ctx, nid, value) : nullptr;
    if (!ext || !sk_X509_EXTENSION_push(extensions, ext)) {
        X509_EXTENSION_free(ext);
        v4proto::logger()->error("osslwrap::addExt, failed to add ext with nid {}, {}", nid, getOpenSSLError());
        return false;
    }
    return true;
}

// Ownership follows the same rules as in addExt; only the lookup differs, by name instead of
// number.
bool addExtByName(STACK_OF(X509_EXTENSION) *extensions, const char *name, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, X509V3_CTX_TEST);
    X509_EXTENSION *ext = extensions && name && value ? X509V3_EXT_nconf(g_conf, &ctx, name, value) : nullptr;
    if (!ext || !sk_X509_EXTENSION_push(extensions, ext)) {
        X509_EXTENSION_free(ext);
        v4proto::logger()->error("osslwrap::addExtByName, failed to add ext {}: {}", name ? name : "",
                                 getOpenSSLError());
        return false;
    }
    return true;
}

bool useTlsV_1_0(const std::vector<char> &der)
{
    // A certificate that cannot be parsed gives false, the same answer as one with a different
    // signature.
    X509 *x = getX509(der);
    if (!x)
        return false;
    int nid = X509_get_signature_nid(x);
    X509_free(x);
    return nid != NID_undef && nid == systemNids().hlSign2012;
}

namespace {

// keyNid goes on to convertToEVP_PKEY, while name serves only the debug log.
struct KeyChoice {
    int keyNid;
    const char *name;
};

// The OpenSSL key type that carries a certificate's key in TLS, by its
// signature algorithm. The system's own GOST 2012 keys are 256-bit GOST
// R 34.10 keys, which this OpenSSL handles as GOST R 34.10-2012-256 keys.
bool chooseKey(int signatureNid, KeyChoice &out)
{
    // out is written only together with a true result. Signatures not tested here, among them the
    // 512-bit GOST 2012 one, end in false, and makeOpenSSLKey then returns null.
    if (signatureNid == NID_id_tc26_signwithdigest_gost3410_2012_256) {
        out = {NID_id_GostR3410_2012_256, "NID_id_GostR3410_2012_256"};
        return true;
    }
    if (signatureNid != NID_undef && signatureNid == systemNids().hlSign2012) {
        out = {NID_id_GostR3410_2012_256, "NID_hl_GostR3410_2012"};
        return true;
    }
    if (signatureNid == NID_id_GostR3411_94_with_GostR3410_2001) {
        out = {NID_id_GostR3410_2001, "NID_id_GostR3410_2001"};
        return true;
    }
    return false;
}

// The DER of the certificate's public-key algorithm parameters.
std::vector<unsigned char> publicKeyParameters(X509 *x)
{
    std::vector<unsigned char> out;
    X509_ALGOR *alg = nullptr;
    // alg points into the certificate, so the parameters are copied out and outlive X509_free.
    if (!X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, X509_get_X509_PUBKEY(x)) || !alg)
        return out;
    int ptype = V_ASN1_UNDEF;
    const void *pval = nullptr;
    X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
    // For a SEQUENCE the string holds the whole encoding, tag and length included. Absent or other
    // parameters give an empty vector, in which makeOpenSSLKey finds no pattern and so takes
    // CryptoPro A.
    if (ptype == V_ASN1_SEQUENCE && pval) {
        const ASN1_STRING *s = static_cast<const ASN1_STRING *>(pval);
        const unsigned char *d = ASN1_STRING_get0_data(s);
        out.assign(d, d + ASN1_STRING_length(s));
    }
    return out;
}

} // namespace

// The certificate supplies the key type and parameter set, the container supplies the scalar. The
// caller frees the result with EVP_PKEY_free.
EVP_PKEY *makeOpenSSLKey(const V4MaskedSecContainer &key, const std::vector<char> &certificateDer)
{
    V4SecContainer plain;
    key.body(plain);
    // The stored GOST key is little-endian; OpenSSL reads big-endian.
    std::reverse(plain.bytes.begin(), plain.bytes.end());

    X509 *x = getX509(certificateDer);
    if (!x) {
        v4proto::logger()->error("osslwrap::makeOpenSSLKey,   getX509");
        return nullptr;
    }
    KeyChoice choice{};
    if (!chooseKey(X509_get_signature_nid(x), choice)) {
        v4proto::logger()->error("osslwrap::makeOpenSSLKey,  wrong pkey_nid == -1");
        X509_free(x);
        return nullptr;
    }
    std::vector<unsigned char> der;
    if (!exportToDer(x, der)) {
        v4proto::logger()->error("osslwrap::makeOpenSSLKey,  wrong paramset_nid == -1");
        X509_free(x);
        return nullptr;
    }
    // Only the CryptoPro XchA set is told apart; every other key takes CryptoPro A.
    // The pattern is looked for in the key's own parameters only.
    std::vector<unsigned char> params = publicKeyParameters(x);
    X509_free(x);
    // Relies on the first entry of ParamSetType being the XchA pattern; reordering that table
    // would put keys on the wrong curve.
    const std::vector<unsigned char> &xchA = ParamSetType.at(0);
    bool isXchA = std::search(params.begin(), params.end(), xchA.begin(), xchA.end()) != params.end();
    int paramsetNid = isXchA ? NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet
                             : NID_id_GostR3410_2001_CryptoPro_A_ParamSet;
    v4proto::logger()->debug("osslwrap::makeOpenSSLKey pkey_nid: {} paramset_nid: {}", choice.name,
                             isXchA ? "NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet"
                                    : "NID_id_GostR3410_2001_CryptoPro_A_ParamSet");
    if (plain.bytes.empty() || plain.bytes.size() > static_cast<size_t>(INT32_MAX))
        return nullptr;
    return convertToEVP_PKEY(plain.bytes.data(), static_cast<int>(plain.bytes.size()), choice.keyNid,
                             paramsetNid);
}

// Works in three steps: select the parameter set, generate a random pair so that a complete key
// object exists on that curve, then overwrite the pair with the given scalar. privateKey must be
// big-endian, so the bytes 01 02 mean 258; it is neither changed nor freed.
EVP_PKEY *convertToEVP_PKEY(unsigned char *privateKey, int length, int keyNid, int paramsetNid)
{
    BIGNUM *priv = privateKey && length > 0 ? BN_bin2bn(privateKey, length, nullptr) : nullptr;
    if (!priv) {
        v4proto::logger()->debug("osslwrap::convertToEVP_PKEY !priv");
        return nullptr;
    }
    // Asks OpenSSL for its constant-time routines, where it has them, when computing with this
    // secret number.
    BN_set_flags(priv, BN_FLG_CONSTTIME);
    EVP_PKEY *pkey = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(keyNid, nullptr);
    if (!ctx) {
        v4proto::logger()->debug("osslwrap::convertToEVP_PKEY EVP_PKEY_CTX_new_id failed {}\npkeyNid = {}",
                                 getOpenSSLError(), keyNid);
        BN_clear_free(priv);
        return nullptr;
    }
    // The control is tied to EVP_PKEY_OP_PARAMGEN, so it is accepted only after
    // EVP_PKEY_paramgen_init. The same context then carries the chosen set into key generation.
    if (EVP_PKEY_paramgen_init(ctx) <= 0 ||
        EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_PARAMGEN, gostParamsetCtrl, paramsetNid, nullptr) <= 0) {
        v4proto::logger()->debug("osslwrap::convertToEVP_PKEY EVP_PKEY_CTX_ctrl failed {}", ERR_peek_last_error());
        // The log call only peeks at the error code, so the queue has to be emptied separately.
        ERR_clear_error();
        EVP_PKEY_CTX_free(ctx);
        BN_clear_free(priv);
        return nullptr;
    }
    if (EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_keygen(ctx, &pkey) <= 0 || !pkey) {
        v4proto::logger()->error("> {} {} {}", "convertToEVP_PKEY", __LINE__, getOpenSSLError());
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(pkey);
        BN_clear_free(priv);
        return nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    if (!gostSetPrivKey(pkey, priv)) {
        v4proto::logger()->debug("osslwrap::convertToEVP_PKEY !gostSetPrivKey(pkey, priv)");
        EVP_PKEY_free(pkey);
        BN_clear_free(priv);
        v4proto::logger()->error("> {} {} {}", "convertToEVP_PKEY", __LINE__, getOpenSSLError());
        return nullptr;
    }
    // The key has its own copy by now; BN_clear_free wipes this one before releasing it, as the
    // failure paths above do.
    BN_clear_free(priv);
    return pkey;
}

} // namespace osslwrap
