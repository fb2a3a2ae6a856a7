/* Object identifiers the library knows. An OID is identified by the address
 * of its record: lookups return the table's record and callers compare
 * addresses (hlcASNOidid_at_commonName, hlcASNOidpkcs9_emailAddress, ...). */
#ifndef HLCRYPT_HLC_OID_H
#define HLCRYPT_HLC_OID_H

#include "hlc_asn1.h"

HLC_BEGIN_DECLS

/* Field order is interface. */
typedef struct hlcASNOid_st {
    const hlcASNType_t *type; /* type of the value this OID defines, or null */
    const char *name;         /* text name, e.g. "id-at-commonName" */
    const binstr_t *der;      /* 06, one length octet, the content octets */
} hlcASNOid_t;

#define HLC_OID(id, text, dotted, type, ...) HLC_API extern const hlcASNOid_t hlcASNOid##id;
#include "hlc_oid_list.h"
#undef HLC_OID

/* The records above in table order, then null. */
HLC_API extern const hlcASNOid_t *const hlcpASNOidTable[101];

/* The record whose content octets equal the given bytes, or null. */
HLC_API const hlcASNOid_t *hlcpASNOidTableLookup(const binstr_t *content);

HLC_END_DECLS

#endif
