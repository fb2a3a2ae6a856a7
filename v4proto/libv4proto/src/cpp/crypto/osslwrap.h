// Glue over OpenSSL 3 with the GOST engine: start-up, DER/PEM/text
// conversions, names and extensions, the system's own algorithm identifiers,
// and the conversion of a stored GOST private key into an OpenSSL key.
#pragma once

#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/conf.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

// Prints and empties the thread's OpenSSL error queue.
V4PROTO_API std::string getOpenSSLError();
// Public point = private scalar x generator, stored in the key.
V4PROTO_API bool gost2001ComputePublic(EC_KEY *key);
// Replaces the private key of a GOST key and recomputes its public key.
V4PROTO_API bool gostSetPrivKey(EVP_PKEY *key, BIGNUM *privateKey);

namespace osslwrap {

// Object numbers of the system's own GOST algorithm identifiers. This OpenSSL
// does not define them, so they are registered at start-up from their OIDs and
// always compared against the numbers the registration returned.
struct SystemNids {
    int hlKey2001;  // 1.2.643.2.1.3.1.1   id-hlcsp-gost3410-2001-key
    int hlSign2001; // 1.2.643.2.1.3.1.1.1 id-hlcsp-gost3410-2001
    int hlKey2012;  // 1.2.643.2.1.3.1.2   id-hlcsp-gost3410-2012-key
    int hlSign2012; // 1.2.643.2.1.3.1.2.1 id-hlcsp-gost3410-2012
};
V4PROTO_API const SystemNids &systemNids();

// The control code of the GOST engine that selects a key's parameter set.
constexpr int gostParamsetCtrl = 0x1001;

// Algorithm classes of a certificate, read from its signature algorithm.
struct SignatureClass {
    int alg;       // x509Cert::getAlg
    int keyAlg;    // x509Cert::getKeyAlg
    int paramset;  // x509Cert::getKeyParamset
};
V4PROTO_API SignatureClass classifySignature(int signatureNid);

// Loads the GOST engine explicitly (never through the system openssl.cnf),
// registers the system's identifiers and installs the random bridge, so that
// OpenSSL draws its random bytes from the GOST random source; once per
// process. False when the GOST engine cannot be loaded.
V4PROTO_API bool initOpenssl();
V4PROTO_API void deinitOpenssl();
// Objects that hold OpenSSL references (certificates, bundles, CRLs) may be
// destroyed at process exit after OpenSSL's own exit-time clean-up, which
// has freed the GOST engine their keys refer to. Their destructors ask
// opensslCleanedUp() and then leave the references to the ending process.
// watchOpensslCleanup arranges to be told of the clean-up; the holders call
// it when they are built (once per process does the work). leaveToExit keeps
// what such a destructor leaves reachable, so leak checkers count it as the
// process's own.
V4PROTO_API void watchOpensslCleanup();
V4PROTO_API bool opensslCleanedUp();
V4PROTO_API void leaveToExit(const void *state);
V4PROTO_API CONF *getConf();
V4PROTO_API extern CONF *g_conf;

V4PROTO_API bool exportToPem(X509 *certificate, std::string &out);
V4PROTO_API bool exportToPem(const uint8_t *der, size_t size, std::string &out);
V4PROTO_API bool exportToDer(X509 *certificate, std::vector<unsigned char> &out);
V4PROTO_API bool exportToDer(X509 *certificate, std::vector<char> &out);
V4PROTO_API X509 *getX509(const std::vector<char> &der);
V4PROTO_API std::string asn2string(const ASN1_STRING *value);

template <typename T>
std::vector<T> asnInt2Bin(const ASN1_INTEGER *value)
{
    std::vector<T> out;
    if (!value)
        return out;
    BIGNUM *bn = ASN1_INTEGER_to_BN(value, nullptr);
    if (!bn)
        return out;
    out.resize(static_cast<size_t>(BN_num_bytes(bn)));
    if (!out.empty())
        BN_bn2bin(bn, reinterpret_cast<unsigned char *>(out.data()));
    BN_free(bn);
    return out;
}

V4PROTO_API std::string getStringByNid(X509_NAME *name, int nid);
V4PROTO_API X509_REQ *getX509_REQ_Der(const std::vector<unsigned char> &der);
V4PROTO_API X509_REQ *getX509_REQ_Pem(const std::vector<unsigned char> &pem);

V4PROTO_API int getINNLE_NID();
V4PROTO_API int getOGRNIP_NID();

V4PROTO_API bool x509NameAddEntryByTxt(X509_NAME *name, const std::string &field, int type,
                                       const std::string &value);
V4PROTO_API bool x509NameAddEntryByNID(X509_NAME *name, int nid, int type, const std::string &value);
V4PROTO_API bool addExt(STACK_OF(X509_EXTENSION) *extensions, int nid, const char *value);
V4PROTO_API bool addExtByName(STACK_OF(X509_EXTENSION) *extensions, const char *name, const char *value);

// True for a certificate signed with the system's own GOST 2012 signature.
V4PROTO_API bool useTlsV_1_0(const std::vector<char> &der);
// The stored (little-endian) GOST private key as an OpenSSL key of the
// certificate's type; null on failure.
V4PROTO_API EVP_PKEY *makeOpenSSLKey(const V4MaskedSecContainer &key, const std::vector<char> &certificateDer);
V4PROTO_API EVP_PKEY *convertToEVP_PKEY(unsigned char *privateKey, int length, int keyNid, int paramsetNid);

// Decodes base64 from the start, stopping at the first "=" or character
// outside the alphabet.
V4PROTO_API std::vector<char> decodeBase64Prefix(const std::string &text);
// Cuts the body between a PEM begin marker and its end marker, without line ends.
V4PROTO_API std::string pemBody(const std::string &text, const std::string &begin, const std::string &end);

} // namespace osslwrap
