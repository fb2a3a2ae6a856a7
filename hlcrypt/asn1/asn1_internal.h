/* Internal declarations of the ASN.1 engine. */
#ifndef HLCRYPT_ASN1_INTERNAL_H
#define HLCRYPT_ASN1_INTERNAL_H

#include "base/internal.h"
#include "hlcrypt/hlc_asn1.h"
#include "hlcrypt/hlc_asn1_schema.h"
#include "hlcrypt/hlc_oid.h"

HLC_BEGIN_DECLS

/* Stack bytes a decode may use from its start before it stops with 8. */
#define HLC_ASN_STACK_LIMIT 0x8000
/* Encoder limits: the largest content the length forms carry, the largest output. */
#define HLC_ASN_MAX_CONTENT 0xFFFFFFu
#define HLC_ASN_MAX_OUTPUT 0x2000000u

/* 1 for the base types written as constructed: SEQUENCE, SET and their OF forms. */
int hlcp_asn_is_constructed_base(const hlcASNType_t *base);

/* Reads identifier and length octets at p (n bytes available) into v. */
hlcStatus_t hlcp_asn_read_header(hlcASNValue_t *v, const uint8_t *p, uint64_t n);

HLC_END_DECLS

#endif
