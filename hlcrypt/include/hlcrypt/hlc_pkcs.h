/* PKCS#7 (certificate bundles) and PKCS#10 (certification requests). */
#ifndef HLCRYPT_HLC_PKCS_H
#define HLCRYPT_HLC_PKCS_H

#include "hlc_x509.h"

HLC_BEGIN_DECLS

/* ---- PKCS#7 ---- */

/* The decoded ContentInfo: a copy of the DER and its value tree. */
typedef hlcASNObject_t hlcPKCS7_t;

HLC_API hlcStatus_t hlcPKCS7Init(hlcPKCS7_t *p7);
HLC_API hlcStatus_t hlcpPKCS7Init(hlcPKCS7_t *p7);
/* Initialises the object and decodes a copy of der; on failure the object
 * holds nothing. */
HLC_API hlcStatus_t hlcPKCS7ParseBinary(hlcPKCS7_t *p7, const binstr_t *der);
HLC_API hlcStatus_t hlcpPKCS7ParseBinary(hlcPKCS7_t *p7, const binstr_t *der);
HLC_API hlcStatus_t hlcpPKCS7Parse(hlcPKCS7_t *p7);
/* Fills the chain with every certificate of the message, in message order;
 * each keeps its own DER, so the object may be freed first. The chain is
 * initialised here: one that still holds certificates must be freed first.
 * On failure the chain is empty. */
HLC_API hlcStatus_t hlcPKCS7ExtractCertChain(hlcPKCS7_t *p7, hlcX509CertChain_t *chain);
HLC_API hlcStatus_t hlcpPKCS7ExtractCertChain(hlcPKCS7_t *p7, hlcX509CertChain_t *chain);
HLC_API void hlcPKCS7Free(hlcPKCS7_t *p7);
HLC_API void hlcpPKCS7Free(hlcPKCS7_t *p7);

/* ---- PKCS#10 ---- */

/* One attribute: its type and its values (binstr_t, each the complete DER
 * of one value, owned by the entry). Field order is interface. */
typedef struct hlcPKCS10Attribute_st {
    const hlcASNOid_t *type;
    hlcpVector_t values;
} hlcPKCS10Attribute_t;

/* A certification request. The caller provides the storage. Field order is
 * interface. */
typedef struct hlcPKCS10_st {
    binstr_t body;                          /* DER of CertificationRequestInfo (parsed: borrowed from asn) */
    int32_t version;                        /* 0 */
    hlcX509Name_t subject;
    hlcX509SubjectPKInfo_t spki;            /* creation: the caller sets algorithm, key_params, digest_params
                                               and optionally cipher_params */
    hlcpVector_t attributes;                /* hlcPKCS10Attribute_t, in order of first addition */
    const hlcASNOid_t *signature_algorithm;
    binstr_t signature;                     /* parsed: borrowed from asn */
    hlcASNObject_t asn;
} hlcPKCS10_t;

/* Clears and initialises the request. A request that holds a subject,
 * attributes or a parsed tree must be freed (hlcPKCS10Free) first:
 * initialising it again drops what it held. */
HLC_API hlcStatus_t hlcPKCS10Init(hlcPKCS10_t *req);
HLC_API hlcStatus_t hlcpPKCS10Init(hlcPKCS10_t *req);
/* Copies the name into the subject; a subject set before is freed first. */
HLC_API hlcStatus_t hlcPKCS10SetSubjectName(hlcPKCS10_t *req, const hlcX509Name_t *name);
HLC_API hlcStatus_t hlcpPKCS10SetSubjectName(hlcPKCS10_t *req, const hlcX509Name_t *name);
/* Adds a copy of one DER-encoded value under the attribute type. */
HLC_API hlcStatus_t hlcPKCS10AttributeAdd(hlcPKCS10_t *req, const hlcASNOid_t *type, const binstr_t *value);
HLC_API hlcStatus_t hlcpPKCS10AttributeAdd(hlcPKCS10_t *req, const hlcASNOid_t *type, const binstr_t *value);
/* Validates the key, signs and writes the DER CertificationRequest into a
 * new buffer (the caller frees it with binstr_free). Returns 13 while the
 * library's random generator is not ready. */
HLC_API hlcStatus_t hlcPKCS10CreateRequest(hlcPKCS10_t *req, genkey_pair_t *keys, binstr_t *out);
HLC_API hlcStatus_t hlcpPKCS10CreateRequest(hlcPKCS10_t *req, genkey_pair_t *keys, binstr_t *out);
HLC_API hlcStatus_t hlcpPKCS10CreateRequestReal(hlcPKCS10_t *req, genkey_pair_t *keys, binstr_t *out);
HLC_API hlcStatus_t hlcpPKCS10CreateRequestBody(hlcPKCS10_t *req, binstr_t *out);
HLC_API hlcStatus_t hlcpPKCS10AttributesEncode(const hlcpVector_t *attributes, hlcpASNObjectIterator_t *it);
HLC_API hlcStatus_t hlcpPKCS10AttributeEncode(const hlcPKCS10Attribute_t *attribute, hlcpASNObjectIterator_t *it);
/* Initialises the request (which must not hold anything: see
 * hlcPKCS10Init) and parses a copy of der. The signature is not verified
 * here. On failure the request is freed. */
HLC_API hlcStatus_t hlcPKCS10ParseBinary(hlcPKCS10_t *req, const binstr_t *der);
HLC_API hlcStatus_t hlcpPKCS10ParseBinary(hlcPKCS10_t *req, const binstr_t *der);
/* Frees the subject, the attributes and asn (not body, signature or the key bytes). */
HLC_API void hlcPKCS10Free(hlcPKCS10_t *req);
HLC_API void hlcpPKCS10Free(hlcPKCS10_t *req);

HLC_END_DECLS

#endif
