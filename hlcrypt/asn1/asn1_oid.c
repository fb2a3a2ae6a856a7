/* The OID table: one record per known object identifier, generated from
 * hlc_oid_list.h, and its lookup by content octets. */
#include "asn1_internal.h"

#include <string.h>

#define HLC_OID_NOTYPE NULL
#define HLC_OID_TYPE(t) (&hlcASNType##t)

/* The DER of every record has a single length octet. */
#define HLC_OID(id, text, dotted, type, ...)                                                        \
    static const uint8_t oid_der_##id[] = {0x06, sizeof((const uint8_t[]){__VA_ARGS__}), __VA_ARGS__}; \
    _Static_assert(sizeof oid_der_##id < 0x82, "one length octet");                               \
    static const binstr_t oid_bin_##id = {sizeof oid_der_##id, (uint8_t *)oid_der_##id};           \
    const hlcASNOid_t hlcASNOid##id = {type, text, &oid_bin_##id};
#include "hlcrypt/hlc_oid_list.h"
#undef HLC_OID

const hlcASNOid_t *const hlcpASNOidTable[101] = {
#define HLC_OID(id, text, dotted, type, ...) &hlcASNOid##id,
#include "hlcrypt/hlc_oid_list.h"
#undef HLC_OID
    NULL,
};

const hlcASNOid_t *hlcpASNOidTableLookup(const binstr_t *content)
{
    if (!content || (content->len && !content->data))
        return NULL;
    for (const hlcASNOid_t *const *e = hlcpASNOidTable; *e; e++) {
        const binstr_t *der = (*e)->der;
        if (der->len >= 2 && der->data[1] == content->len && der->len - 2 == content->len &&
            memcmp(der->data + 2, content->data, content->len) == 0)
            return *e;
    }
    return NULL;
}
