/*
 * Makes a signed PKCS#10 request from a raw private key. A factory picks the key, curve and
 * signature identifiers and pairs them with an extension object. From these, generate builds an
 * OpenSSL key, fills in the subject, takes the extension stack, signs and copies the DER out. The
 * extension object keeps ownership of its stack: it fills it once, and empties it when building
 * fails so that a later call can start over.
 */
#include "crypto/cert_request.h"

#include "crypto/osslwrap.h"
#include "crypto/pkcs10_details.h"
#include "logger.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <mutex>

namespace crypto {

using v4proto::logger;

namespace {

// The six fixed extensions of both versions, with the number a failure logs.
struct FixedExt {
    int nid;
    const char *value;
    int number;
};
const FixedExt kFixed[] = {
    {NID_subject_alt_name, "URI:keycont://none", 103},
    {NID_basic_constraints, "CA:false", 104},
    {NID_key_usage, "digitalSignature,nonRepudiation,keyEncipherment,keyAgreement", 105},
    {NID_ext_key_usage, "clientAuth,emailProtection", 106},
    {NID_certificate_policies, "1.2.643.100.113.1", 107},
    {NID_subjectSignTool, "Halderin CSP", 108},
};

bool addFixed(STACK_OF(X509_EXTENSION) * stack, const FixedExt &e)
{
    // The policies are built by a helper of their own; the other five extensions go in as an
    // identifier and a text value.
    if (e.nid == NID_certificate_policies)
        return details::addSignToolPolicies(stack, 1);
    return osslwrap::addExt(stack, e.nid, e.value);
}

// Drops every extension of the stack.
void clear(STACK_OF(X509_EXTENSION) * stack)
{
    // Popping hands the extension back to the caller, so it must be freed here. The stack itself
    // survives, empty, for another attempt.
    while (sk_X509_EXTENSION_num(stack) > 0)
        X509_EXTENSION_free(sk_X509_EXTENSION_pop(stack));
}

} // namespace

// A failed allocation leaves the stack null, which getExtention checks for and answers with null.
IX509Extention::IX509Extention() : extensions(sk_X509_EXTENSION_new_null()) { osslwrap::watchOpensslCleanup(); }

IX509Extention::~IX509Extention()
{
    // See x509Cert::~x509Cert.
    if (osslwrap::opensslCleanedUp())
        osslwrap::leaveToExit(extensions);
    else
        sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
}

STACK_OF(X509_EXTENSION) * RasV4Extention::getExtention()
{
    if (!extensions)
        return nullptr;
    if (built)
        return extensions;
    // All six or none: the first failure logs its number, for example 105 for the key usage, and
    // empties the stack, so a retry does not add the earlier extensions twice.
    for (const FixedExt &e : kFixed) {
        if (!addFixed(extensions, e)) {
            logger()->error("osslwrap::addExt {}:{}", "getExtention", e.number);
            clear(extensions);
            return nullptr;
        }
    }
    built = true;
    return extensions;
}

STACK_OF(X509_EXTENSION) * RasV3Extention::getExtention()
{
    if (!extensions)
        return nullptr;
    if (built)
        return extensions;
    for (const FixedExt &e : kFixed)
        addFixed(extensions, e);
    static int nid = NID_undef;
    static std::once_flag once;
    // OBJ_create changes OpenSSL's process-wide object table, so the identifier is registered
    // once, however many objects or threads get here. An identifier that is already known is
    // reused.
    std::call_once(once, [] {
        nid = OBJ_txt2nid("1.2.643.2.1.6.5.2");
        if (nid == NID_undef)
            nid = OBJ_create("1.2.643.2.1.6.5.2", "hlVer3Ext", "hl version 3 extension");
        // Printed like a subjectAltName.
        if (nid != NID_undef)
            X509V3_EXT_add_alias(nid, NID_subject_alt_name);
        // The lookup may leave an error in the thread's queue, which would otherwise show up in a
        // later, unrelated error message.
        ERR_clear_error();
    });
    // The content of the extension is described by the section seq_section of the shared OpenSSL
    // configuration, so that section must exist there.
    ASN1_TYPE *value = ASN1_generate_nconf("SEQUENCE:seq_section", osslwrap::getConf());
    if (!value) {
        logger()->error("ASN1_generate_nconf {}", getOpenSSLError());
        clear(extensions);
        return nullptr;
    }
    unsigned char *der = nullptr;
    // With der null, OpenSSL allocates the output buffer, which is released below with
    // OPENSSL_free. A negative length means the encoding failed.
    int len = i2d_ASN1_TYPE(value, &der);
    ASN1_TYPE_free(value);
    ASN1_OCTET_STRING *os = ASN1_OCTET_STRING_new();
    X509_EXTENSION *ext = nullptr;
    // Both calls copy their input, so der and os are freed below on success and on failure alike.
    // If the identifier could not be registered, no extension is created and the next check fails.
    if (len > 0 && os && ASN1_OCTET_STRING_set(os, der, len))
        ext = X509_EXTENSION_create_by_NID(nullptr, nid, 0, os);
    OPENSSL_free(der);
    ASN1_OCTET_STRING_free(os);
    // A successful push gives ext to the stack. After a failed one it still belongs to this
    // function and must be freed; freeing null does nothing.
    if (!ext || !sk_X509_EXTENSION_push(extensions, ext)) {
        X509_EXTENSION_free(ext);
        logger()->error("Failed to create extension: {}", getOpenSSLError());
        clear(extensions);
        return nullptr;
    }
    built = true;
    return extensions;
}

CompositeCertRequest::CompositeCertRequest(int keyNid_, int paramsetNid_, int signatureNid_,
                                           std::shared_ptr<IX509Extention> extension_, const pcks10Info &info_)
    : keyNid(keyNid_), paramsetNid(paramsetNid_), signatureNid(signatureNid_), extension(std::move(extension_)),
      info(info_)
{
}

// The destructor of ICertRequest is not virtual; the shared pointers from make_shared still
// destroy the full object, because they remember the concrete type.
CompositeCertRequest::~CompositeCertRequest() = default;

std::shared_ptr<ICertRequest> ICertRequest::createVarmondeV3(const pcks10Info &info)
{
    // The older version's key: 256 bits on the CryptoPro A curve. This
    // OpenSSL has no key or signature method under the system's own
    // identifiers; the standard 2012-256 ones carry it.
    return std::make_shared<CompositeCertRequest>(NID_id_GostR3410_2012_256,
                                                  NID_id_GostR3410_2001_CryptoPro_A_ParamSet,
                                                  NID_id_tc26_signwithdigest_gost3410_2012_256,
                                                  std::make_shared<RasV3Extention>(), info);
}

std::shared_ptr<ICertRequest> ICertRequest::createVarmondeV4(const pcks10Info &info)
{
    // Differs from V3 in the curve (XchA instead of A) and in the extension object; key type and
    // signature method are the same.
    return std::make_shared<CompositeCertRequest>(NID_id_GostR3410_2012_256,
                                                  NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet,
                                                  NID_id_tc26_signwithdigest_gost3410_2012_256,
                                                  std::make_shared<RasV4Extention>(), info);
}

Pkcs10Result CompositeCertRequest::generate(const V4PKey &privateKey, std::vector<char> &der)
{
    V4SecContainer key = details::reversedKey(privateKey);
    // An empty key or one of more than 64 bytes is not converted at all and ends as
    // PublicKeyFailed.
    EVP_PKEY *pkey = key.bytes.empty() || key.bytes.size() > 64
                         ? nullptr
                         : osslwrap::convertToEVP_PKEY(key.bytes.data(), static_cast<int>(key.bytes.size()), keyNid,
                                                       paramsetNid);
    // Wiped before the result is tested, so the copy of the private key is gone on the failure
    // path too.
    key.wipe();
    if (!pkey) {
        logger()->error("CertRequest, generate failed: {}", getOpenSSLError());
        return Pkcs10Result::PublicKeyFailed;
    }
    Pkcs10Result result = Pkcs10Result::NotGenerated;
    X509_REQ *req = X509_REQ_new();
    BIO *bio = nullptr;
    do {
        // Version 0 is the encoding of PKCS#10 version 1.
        if (!req || !X509_REQ_set_version(req, 0) || !X509_REQ_set_pubkey(req, pkey)) {
            logger()->error("CertRequest, generate failed to create req context");
            break;
        }
        X509_NAME *name = X509_REQ_get_subject_name(req);
        // Numbers the subject fields for the log: a failure of the first field logs 148, of the
        // third 150.
        int number = 148;
        bool named = true;
        for (const details::SubjectField &f : details::subjectFields(info, false)) {
            if (!osslwrap::x509NameAddEntryByNID(name, f.nid, f.type, *f.value)) {
                logger()->error("osslwrap::x509NameAddEntryByNID {}:{}", "generate", number);
                named = false;
                break;
            }
            ++number;
        }
        if (!named)
            break;
        STACK_OF(X509_EXTENSION) *exts = extension ? extension->getExtention() : nullptr;
        if (!exts) {
            logger()->error("CertRequest, generate failed get extention");
            break;
        }
        // The request stores its own encoding of the extensions, so the stack remains with the
        // extension object and can serve the next request.
        if (!X509_REQ_add_extensions(req, exts)) {
            logger()->error("CertRequest, generate failed get extention");
            break;
        }
        const EVP_MD *md = details::signatureDigest(signatureNid);
        // Signing comes last, since the signature covers the subject, public key and extensions
        // set above.
        if (!md || X509_REQ_sign(req, pkey, md) <= 0) {
            logger()->error("CertRequest, generate  failed to sign request, {}", getOpenSSLError());
            break;
        }
        bio = BIO_new(BIO_s_mem());
        BUF_MEM *mem = nullptr;
        if (bio && i2d_X509_REQ_bio(bio, req))
            BIO_get_mem_ptr(bio, &mem);
        if (!mem || !mem->data || mem->length == 0) {
            logger()->error("CertRequest, generate  failed, {}", getOpenSSLError());
            break;
        }
        // The memory belongs to the BIO, so it is copied before the BIO is freed. On failure der
        // keeps its former content.
        der.assign(mem->data, mem->data + mem->length);
        result = Pkcs10Result::Success;
    } while (false);
    BIO_free_all(bio);
    X509_REQ_free(req);
    EVP_PKEY_free(pkey);
    return result;
}

} // namespace crypto
