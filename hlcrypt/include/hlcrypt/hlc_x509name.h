/* X.509 distinguished names: attribute values grouped into relative
 * distinguished names (RDNs), first RDN first. */
#ifndef HLCRYPT_HLC_X509NAME_H
#define HLCRYPT_HLC_X509NAME_H

#include "hlc_asn1.h"
#include "hlc_oid.h"

HLC_BEGIN_DECLS

/* One attribute value. The values of one RDN lie next to each other, each
 * linking to the next of its RDN. Field order is interface. */
typedef struct hlcX509NameValue_st {
    const hlcASNOid_t *oid;   /* attribute type, or null when the table lacks it */
    const hlcASNType_t *type; /* base type of the value (a string primitive, or ANY-DEFBY-OID) */
    binstr_t value;           /* content octets, owned by the name */
    struct hlcX509NameValue_st *next;
} hlcX509NameValue_t;

/* An array of hlcX509NameValue_t. */
typedef hlcpVector_t hlcX509Name_t;

/* Called once per RDN with its first value; a non-zero result stops the walk. */
typedef int (*hlcX509NameForEachCb_t)(const hlcX509NameValue_t *rdn, void *user);

HLC_API hlcStatus_t hlcX509NameInit(hlcX509Name_t *name);
HLC_API hlcStatus_t hlcpX509NameInit(hlcX509Name_t *name);
/* position 0 starts a new RDN; any other value joins the RDN of the last value. */
HLC_API hlcStatus_t hlcX509NameAddValue(hlcX509Name_t *name, const hlcASNOid_t *oid, const hlcASNType_t *type,
                                        const binstr_t *bytes, int position);
HLC_API hlcStatus_t hlcpX509NameAddValue(hlcX509Name_t *name, const hlcASNOid_t *oid, const hlcASNType_t *type,
                                         const binstr_t *bytes, int position);
HLC_API hlcStatus_t hlcX509NameCopy(hlcX509Name_t *dst, const hlcX509Name_t *src);
HLC_API hlcStatus_t hlcpX509NameCopy(hlcX509Name_t *dst, const hlcX509Name_t *src);
/* 0 when equal (same RDN structure, attribute types, string types and bytes), 1 otherwise. */
HLC_API int hlcX509NameCompare(const hlcX509Name_t *a, const hlcX509Name_t *b);
HLC_API int hlcpX509NameCompare(const hlcX509Name_t *a, const hlcX509Name_t *b);
HLC_API int hlcX509NameForEach(const hlcX509Name_t *name, hlcX509NameForEachCb_t cb, void *user);
HLC_API int hlcpX509NameForEach(const hlcX509Name_t *name, hlcX509NameForEachCb_t cb, void *user);
HLC_API void hlcX509NameFree(hlcX509Name_t *name);
HLC_API void hlcpX509NameFree(hlcX509Name_t *name);

/* Fills name from the decoded Name the iterator stands on; leaves the
 * iterator on the first value after the Name. */
HLC_API hlcStatus_t get_rdname(hlcpASNObjectIterator_t *it, hlcX509Name_t *name);
/* Adds the RDNSequence of the name to an encode iterator's object. */
HLC_API hlcStatus_t hlcpX509NameEncode(const hlcX509Name_t *name, hlcpASNObjectIterator_t *it);

HLC_END_DECLS

#endif
