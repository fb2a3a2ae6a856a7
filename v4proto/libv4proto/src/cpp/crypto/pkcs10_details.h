// What the two request builders share: the subject attributes of a request
// input, in the order they enter the name.
#pragma once

#include "crypto/pkcs10.h"

#include <openssl/x509.h>

#include <string>
#include <vector>

namespace crypto::details {

struct SubjectField {
    int nid;
    int type; // MBSTRING_* or V_ASN1_* text type
    const std::string *value;
};

// commonName to OGRN, then OGRNIP and, when withInnle, INNLE.
std::vector<SubjectField> subjectFields(const pcks10Info &info, bool withInnle);

// The private key in OpenSSL's (big-endian) byte order; empty when it cannot be read.
V4SecContainer reversedKey(const V4PKey &key);

// The digest that signs with the signature algorithm; null when there is none.
const EVP_MD *signatureDigest(int signatureNid);

// certificatePolicies with 1.2.643.100.113.1 up to .classes; nothing for 0.
bool addSignToolPolicies(STACK_OF(X509_EXTENSION) * stack, int classes);

} // namespace crypto::details
