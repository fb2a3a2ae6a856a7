/* The schema descriptors, generated from the table in hlc_asn1_schema_list.h. */
#include "asn1_internal.h"

/* Expands the schema list into constant descriptors: an alias becomes one record that points at
   its base, and a begin/end block becomes a record whose data points at an array of member records
   closed by an all-null entry. */
#define NOTAG NULL
#define IMP(n) (&hlcASNTagimplicit##n)
#define EXP(n) (&hlcASNTagexplicit##n)
#define T(x) (&hlcASNType##x)
#define NODATA NULL
#define OPT HLC_ASN_OPTIONAL

#define HLC_ASN_ALIAS(Name, text, base) const hlcASNType_t hlcASNType##Name = {NULL, base, NULL, text, 0};
#define HLC_ASN_BEGIN(Name, text, kind)                                                            \
    const hlcASNType_t hlcASNType##Name = {NULL, &hlcASNType##kind, hlcASNType##Name##ITEMS, text, 0}; \
    const hlcASNType_t hlcASNType##Name##ITEMS[] = {
#define HLC_ASN_M(tag, base, data, text, flags) {tag, base, data, text, flags},
#define HLC_ASN_END {NULL, NULL, NULL, NULL, 0}};
#include "hlcrypt/hlc_asn1_schema_list.h"
