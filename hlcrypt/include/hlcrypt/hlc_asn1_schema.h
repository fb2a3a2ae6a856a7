/* The library's ASN.1 schemas: X.509 certificates and CRLs, CMS (PKCS#7),
 * PKCS#10, PKCS#5, PKCS#9 and the GOST public key structures, as exported
 * constant descriptors hlcASNType<module><type> and member tables <...>ITEMS. */
#ifndef HLCRYPT_HLC_ASN1_SCHEMA_H
#define HLCRYPT_HLC_ASN1_SCHEMA_H

#include "hlc_asn1.h"

HLC_BEGIN_DECLS

#define HLC_ASN_ALIAS(Name, text, base) HLC_API extern const hlcASNType_t hlcASNType##Name;
#define HLC_ASN_BEGIN(Name, text, kind)                                                            \
    HLC_API extern const hlcASNType_t hlcASNType##Name;                                            \
    HLC_API extern const hlcASNType_t hlcASNType##Name##ITEMS[];
#define HLC_ASN_M(tag, base, data, text, flags)
#define HLC_ASN_END
#include "hlc_asn1_schema_list.h"
#undef HLC_ASN_ALIAS
#undef HLC_ASN_BEGIN
#undef HLC_ASN_M
#undef HLC_ASN_END

HLC_END_DECLS

#endif
