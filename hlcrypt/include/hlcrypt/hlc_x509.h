/* X.509: GOST subject public keys and their signatures (PKIX), parsed
 * certificates with their extensions, certificate chains, and certificate
 * revocation lists. */
#ifndef HLCRYPT_HLC_X509_H
#define HLCRYPT_HLC_X509_H

#include <time.h>

#include "hlc_asn1.h"
#include "hlc_genkey.h"
#include "hlc_oid.h"
#include "hlc_sign.h"
#include "hlc_x509name.h"

HLC_BEGIN_DECLS

/* ---- GOST R 34.10 keys in X.509 ---- */

/* Key-algorithm words of hlcpPKIXGost3410AlgorithmId. */
#define HLC_PKIX_GOST3410_94 0x03010001u
#define HLC_PKIX_GOST3410_2001 0x03010002u
#define HLC_PKIX_GOST3410_2012_256 0x03010003u
#define HLC_PKIX_GOST3410_2012_512 0x03010004u
#define HLC_PKIX_NOT_GOST 0x7FFFFFFFu

/* The GOST key of a certificate or certification request. OID fields point
 * to records of the library's OID table. public_key (x then y, each
 * little-endian) is not owned: it lies in the parsed object's data or in the
 * caller's key pair. Field order is interface. */
typedef struct hlcX509SubjectPKInfo_st {
    const hlcASNOid_t *algorithm;     /* key algorithm */
    const hlcASNOid_t *key_params;    /* publicKeyParamSet */
    const sign2012_par_t *par;        /* curve table of key_params (validation) */
    const hlcASNOid_t *digest_params; /* digestParamSet */
    uint64_t hash_param;              /* GOST R 34.11-94 S-box set (2001 keys), 0 for GOST R 34.11-2012 */
    const hlcASNOid_t *cipher_params; /* encryptionParamSet; validation fills a default */
    uint64_t cipher_sbox;             /* GOST 28147-89 S-box set of cipher_params */
    binstr_t public_key;              /* 64 or 128 bytes */
} hlcX509SubjectPKInfo_t;

/* One signature job. Field order is interface. */
typedef struct hlcpGost3410Request_st {
    uint32_t alg;               /* key-algorithm word */
    const sign2012_par_t *par;  /* curve table */
    uint64_t hash_param;        /* GOST R 34.11-94 S-box set for 2001 keys (0: CryptoPro) */
    binstr_t *public_key;       /* verifying: the public key */
    genkey_pair_t *private_key; /* signing: the private key */
    binstr_t *data;             /* the bytes hashed and signed */
    binstr_t *signature;        /* signing: output; verifying: the value (s then r, each big-endian) */
} hlcpGost3410Request_t;

struct hlcX509Cert_st;

HLC_API uint32_t hlcpPKIXGost3410AlgorithmId(const hlcASNOid_t *oid);
/* Fills par, hash_param, cipher_sbox and a default cipher_params: 0, or 3
 * (missing record or identifier), 5 (unsupported algorithm or set), 2
 * (unsupported digest set), 12 (key length not matching the curve). */
HLC_API hlcStatus_t hlcpPKIXGost3410SubjectPublicKeyInfoValidate(hlcX509SubjectPKInfo_t *spki);
/* The iterator stands at a decoded SubjectPublicKeyInfo; its user is the
 * record, whose algorithm is set. Leaves the iterator after the key. */
HLC_API hlcStatus_t hlcpPKIXGost3410ParseSubjectPublicKeyInfo(hlcpASNObjectIterator_t *it);
HLC_API hlcStatus_t hlcpPKIXGost3410ParseSubjectPublicKey(hlcpASNObjectIterator_t *it);
/* The signature buffer either has the exact size (2n bytes) or is empty, in
 * which case it is allocated and then owned by the caller. Returns 13 while
 * the library's random generator is not ready. */
HLC_API hlcStatus_t hlcpPKIXGost3410CreateSignature(const hlcX509SubjectPKInfo_t *spki, genkey_pair_t *keys,
                                                    binstr_t *data, binstr_t *signature);
HLC_API hlcStatus_t hlcpPKIXGost3410VerifySignature(const hlcX509SubjectPKInfo_t *spki, binstr_t *public_key,
                                                    binstr_t *data, binstr_t *signature);
HLC_API hlcStatus_t hlcpPKIXGost3410CertSignVerifier(const struct hlcX509Cert_st *cert, const binstr_t *data,
                                                     const binstr_t *signature);

HLC_API hlcStatus_t hlcpGost3410CreateSignature(hlcpGost3410Request_t *job);
HLC_API hlcStatus_t hlcpGost3410CreateSignature2012(hlcpGost3410Request_t *job);
HLC_API hlcStatus_t hlcpGost3410CreateSignature2001(hlcpGost3410Request_t *job);
HLC_API hlcStatus_t hlcpGost3410CreateSignature2012_256(hlcpGost3410Request_t *job);
HLC_API hlcStatus_t hlcpGost3410CreateSignature2012_512(hlcpGost3410Request_t *job);
/* 0 valid, 1 invalid (also a signature of the wrong length), else the
 * status of a failing step. */
HLC_API hlcStatus_t hlcpGost3410VerifySignature(hlcpGost3410Request_t *job);
HLC_API hlcStatus_t hlcpGost3410VerifySignature2012(hlcpGost3410Request_t *job);
HLC_API hlcStatus_t hlcpGost3410VerifySignature2001(hlcpGost3410Request_t *job);
HLC_API hlcStatus_t hlcpGost3410VerifySignature2012_256(hlcpGost3410Request_t *job);
HLC_API hlcStatus_t hlcpGost3410VerifySignature2012_512(hlcpGost3410Request_t *job);

/* ---- certificates ---- */

/* Circular doubly linked list with a head link; an empty list's head points
 * to itself both ways. Field order is interface. */
typedef struct hlcX509Link_st {
    struct hlcX509Link_st *next;
    struct hlcX509Link_st *prev;
} hlcX509Link_t;

/* One extension. Field order is interface. */
typedef struct hlcX509Extension_st {
    hlcX509Link_t link;
    const hlcASNOid_t *oid; /* null for an extension the OID table lacks */
    int critical;           /* 1 when critical is present as the one octet FF */
    binstr_t value;         /* DER of extnValue, OCTET STRING header included */
} hlcX509Extension_t;

/* The keyUsage extension: bits are the bit string's content octets read as
 * a big-endian number (low 32 bits) shifted right by its unused-bits count,
 * so the last named bit present is bit 0. Field order is interface. */
typedef struct hlcX509KeyUsage_st {
    hlcX509Link_t link;
    const hlcASNOid_t *oid;
    int critical;
    binstr_t value;
    uint32_t bits;
} hlcX509KeyUsage_t;

typedef hlcStatus_t (*hlcX509Verify_t)(const struct hlcX509Cert_st *issuer, const binstr_t *data,
                                       const binstr_t *signature);

/* A parsed certificate. Every binstr_t borrows from asn (the names own
 * their values). Field order is interface. */
typedef struct hlcX509Cert_st {
    binstr_t tbs;                     /* DER of TBSCertificate: the signed bytes */
    int32_t version;                  /* 0 (v1, also when absent), 1 or 2 (v3) */
    binstr_t serial;                  /* content octets of serialNumber */
    hlcX509Name_t issuer;
    struct tm not_before;
    struct tm not_after;
    hlcX509Name_t subject;
    binstr_t issuer_uid;              /* unused-bits octet first; empty when absent */
    binstr_t subject_uid;
    hlcX509SubjectPKInfo_t spki;      /* algorithm always; the rest for GOST keys */
    const hlcASNOid_t *tbs_sig_alg;
    hlcX509Link_t extensions;         /* hlcX509Extension_t, in certificate order */
    hlcX509KeyUsage_t *key_usage;     /* the keyUsage entry of that list, or null */
    const hlcASNOid_t *sig_alg;
    binstr_t signature;               /* signature BIT STRING content after the unused-bits octet */
    hlcX509Verify_t verify;           /* verifier of signatures made with this key; null for non-GOST keys */
    hlcX509Link_t chain_link;
    hlcASNObject_t asn;               /* decoded tree and the copy of the DER */
} hlcX509Cert_st;

/* Certificates (allocated with malloc) linked through chain_link, front first. */
typedef struct hlcX509CertChain_st {
    hlcX509Link_t head;
} hlcX509CertChain_t;

/* The certificate whose chain_link a link is. */
#define HLC_X509_CERT_OF_LINK(l) ((hlcX509Cert_st *)((char *)(l) - offsetof(hlcX509Cert_st, chain_link)))

typedef int (*hlcX509CertChainForEachCb_t)(const hlcX509Cert_st *cert, void *user);

HLC_API hlcStatus_t hlcX509CertInit(hlcX509Cert_st *cert);
HLC_API hlcStatus_t hlcpX509CertInit(hlcX509Cert_st *cert);
/* Initialises the record and parses a copy of der (bytes after the
 * certificate are kept but ignored). On failure the record holds nothing.
 * The record must not hold a parsed certificate: free it first. */
HLC_API hlcStatus_t hlcX509CertParseBinary(hlcX509Cert_st *cert, const binstr_t *der);
HLC_API hlcStatus_t hlcpX509CertParseBinary(hlcX509Cert_st *cert, const binstr_t *der);
HLC_API hlcStatus_t hlcpX509CertParse(hlcX509Cert_st *cert);
/* 0 when the issuer's key verifies the subject's signature; 5 when the
 * issuer's key is not GOST. */
HLC_API hlcStatus_t hlcX509CertVerify(const hlcX509Cert_st *issuer, const hlcX509Cert_st *subject);
HLC_API hlcStatus_t hlcpX509CertVerify(const hlcX509Cert_st *issuer, const hlcX509Cert_st *subject);
HLC_API hlcStatus_t hlcX509CertVerifyBlob(const hlcX509Cert_st *issuer, const binstr_t *data, const binstr_t *signature);
HLC_API hlcStatus_t hlcpX509CertVerifyBlob(const hlcX509Cert_st *issuer, const binstr_t *data,
                                           const binstr_t *signature);
/* Frees what the certificate holds; the record and its chain membership stay with the owner. */
HLC_API void hlcX509CertFree(hlcX509Cert_st *cert);
HLC_API void hlcpX509CertFree(hlcX509Cert_st *cert);
/* Parses the source's DER into dst (which must not hold a parsed certificate). */
HLC_API hlcStatus_t hlcX509CertCopy(hlcX509Cert_st *dst, const hlcX509Cert_st *src);
HLC_API hlcStatus_t hlcpX509CertCopy(hlcX509Cert_st *dst, const hlcX509Cert_st *src);
/* A new copy (owned by the caller) of every byte given to parsing. */
HLC_API hlcStatus_t hlcX509CertCopyRaw(binstr_t *dst, const hlcX509Cert_st *cert);
HLC_API hlcStatus_t hlcpX509CertCopyRaw(binstr_t *dst, const hlcX509Cert_st *cert);
/* The iterator stands at the SubjectPublicKeyInfo; its user is the certificate. */
HLC_API hlcStatus_t get_spki(hlcpASNObjectIterator_t *it, hlcX509SubjectPKInfo_t *spki);

/* Makes the chain empty. A chain that still holds certificates must be
 * freed first (hlcX509CertChainFree): initialising it again drops them. */
HLC_API hlcStatus_t hlcX509CertChainInit(hlcX509CertChain_t *chain);
HLC_API hlcStatus_t hlcpX509CertChainInit(hlcX509CertChain_t *chain);
/* The chain owns the certificate from now on: it must come from malloc. */
HLC_API hlcStatus_t hlcX509CertChainAddHead(hlcX509CertChain_t *chain, hlcX509Cert_st *cert);
HLC_API hlcStatus_t hlcpX509CertChainAddHead(hlcX509CertChain_t *chain, hlcX509Cert_st *cert);
HLC_API hlcStatus_t hlcX509CertChainAddTail(hlcX509CertChain_t *chain, hlcX509Cert_st *cert);
HLC_API hlcStatus_t hlcpX509CertChainAddTail(hlcX509CertChain_t *chain, hlcX509Cert_st *cert);
/* Front to back; a non-zero result stops the walk and is returned. The
 * callback may unlink or free the certificate it is given. */
HLC_API int hlcX509CertChainForEach(const hlcX509CertChain_t *chain, hlcX509CertChainForEachCb_t cb, void *user);
HLC_API int hlcpX509CertChainForEach(const hlcX509CertChain_t *chain, hlcX509CertChainForEachCb_t cb, void *user);
/* Unlinks, frees and releases (free) every certificate; the chain is empty afterwards. */
HLC_API void hlcX509CertChainFree(hlcX509CertChain_t *chain);
HLC_API void hlcpX509CertChainFree(hlcX509CertChain_t *chain);

/* Adds a GOST SubjectPublicKeyInfo to an encode iterator's object; 5 for a
 * non-GOST algorithm, 3 for a record lacking a parameter set. */
HLC_API hlcStatus_t hlcpX509SubjectPKInfoEncode(const hlcX509SubjectPKInfo_t *spki, hlcpASNObjectIterator_t *it);

/* ---- certificate revocation lists ---- */

/* One revoked certificate. Field order is interface. */
typedef struct hlcX509CRLEntry_st {
    binstr_t serial;              /* content octets of userCertificate */
    struct tm revocation_date;
    hlcX509Link_t extensions;     /* crlEntryExtensions */
    hlcX509KeyUsage_t *key_usage; /* only when an entry extension is keyUsage */
} hlcX509CRLEntry_t;

/* A parsed CRL. Field order is interface. */
typedef struct hlcX509CRL_st {
    binstr_t tbs;                 /* DER of TBSCertList: the signed bytes */
    int32_t version;              /* 1 */
    const hlcASNOid_t *tbs_sig_alg;
    hlcX509Name_t issuer;
    struct tm this_update;
    struct tm next_update;        /* all fields 0 when absent */
    hlcpVector_t revoked;         /* hlcX509CRLEntry_t, in CRL order */
    hlcX509Link_t extensions;     /* crlExtensions */
    hlcX509KeyUsage_t *key_usage;
    const hlcASNOid_t *sig_alg;
    binstr_t signature;
    hlcASNObject_t asn;
} hlcX509CRL_t;

typedef int (*hlcX509CRLForEachCb_t)(const hlcX509CRLEntry_t *entry, void *user);

HLC_API hlcStatus_t hlcX509CRLInit(hlcX509CRL_t *crl);
HLC_API hlcStatus_t hlcpX509CRLInit(hlcX509CRL_t *crl);
/* Initialises the record and parses a copy of der; on failure the record
 * holds nothing. The record must not hold a parsed CRL: free it first. */
HLC_API hlcStatus_t hlcX509CRLParseBinary(hlcX509CRL_t *crl, const binstr_t *der);
HLC_API hlcStatus_t hlcpX509CRLParseBinary(hlcX509CRL_t *crl, const binstr_t *der);
HLC_API hlcStatus_t hlcpX509CRLParse(hlcX509CRL_t *crl);
HLC_API int hlcX509CRLForEach(const hlcX509CRL_t *crl, hlcX509CRLForEachCb_t cb, void *user);
HLC_API int hlcpX509CRLForEach(const hlcX509CRL_t *crl, hlcX509CRLForEachCb_t cb, void *user);
/* The CRL comes first. 5 when the issuer's key is not GOST. */
HLC_API hlcStatus_t hlcX509CRLVerify(const hlcX509CRL_t *crl, const hlcX509Cert_st *issuer);
HLC_API hlcStatus_t hlcpX509CRLVerify(const hlcX509CRL_t *crl, const hlcX509Cert_st *issuer);
HLC_API void hlcX509CRLFree(hlcX509CRL_t *crl);
HLC_API void hlcpX509CRLFree(hlcX509CRL_t *crl);

HLC_END_DECLS

#endif
