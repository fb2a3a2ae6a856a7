/* DER encoding of a value tree built with the encode iterator. The output is
 * written back to front into one buffer sized exactly beforehand, so every
 * element is written once and nothing moves afterwards. */
#include "asn1_internal.h"

#include <string.h>

#define NONE HLC_ASN_NO_INDEX

/* Minimal length octets: strict certificate authorities reject long forms of
 * short lengths. */
static unsigned length_octets(uint64_t len)
{
    if (len < 0x80)
        return 1;
    if (len <= 0xFF)
        return 2;
    if (len <= 0xFFFF)
        return 3;
    return 4;
}

static unsigned identifier_octets(uint32_t number)
{
    if (number < 31)
        return 1;
    unsigned n = 2;
    for (uint32_t x = number >> 7; x; x >>= 7)
        n++;
    return n;
}

/* The value carries an element already encoded (supplied, or untyped). */
static int has_raw(const hlcASNValue_t *v)
{
    return v->raw.data != NULL || !v->type;
}

/* Content length as written: BIT STRING gets its unused-bits octet. */
static uint64_t content_length(const hlcASNValue_t *v)
{
    uint64_t len = v->content.len;
    if (hlcpASNTypeBase(v->type) == &hlcASNTypeBIT_STRING)
        len++;
    return len;
}

/* Size of the value's encoding, or 0 with *st set when it cannot be encoded. */
static uint64_t encoded_size(const hlcASNValue_t *v, hlcStatus_t *st)
{
    *st = HLC_STATUS_OK;
    if (has_raw(v))
        return v->raw.len;
    if (v->tag_class > 3) {
        /* ANY and CHOICE have no tag to write: their bytes are a whole element. */
        if (v->content.data)
            return v->content.len;
        *st = HLC_STATUS_BAD_ARGUMENT;
        return 0;
    }
    uint64_t len = content_length(v);
    if (len > HLC_ASN_MAX_CONTENT) {
        *st = HLC_STATUS_BUFFER_TOO_SMALL;
        return 0;
    }
    return identifier_octets(v->tag_number) + length_octets(len) + len;
}

static hlcStatus_t put(hlcpASNEncodeCursor_t *c, uint64_t *pos, const void *src, uint64_t n)
{
    if (*pos < n)
        return HLC_STATUS_BUFFER_TOO_SMALL;
    *pos -= n;
    if (n)
        memmove(c->buffer + *pos, src, n);
    return HLC_STATUS_OK;
}

/* Copies an already encoded element and points the value at the copy. */
static hlcStatus_t encode_verbatim(hlcASNValue_t *v, const binstr_t *element, hlcpASNEncodeCursor_t *c)
{
    uint64_t pos = c->offset;
    binstr_t src = *element;
    hlcStatus_t st = put(c, &pos, src.data, src.len);
    if (st != HLC_STATUS_OK)
        return st;
    uint8_t *copy = c->buffer + pos;
    if (src.len && v->content.data && binstr_contains(&src, &v->content) == 0)
        v->content.data = copy + (v->content.data - src.data);
    else
        v->content = (binstr_t){src.len, copy};
    v->raw = (binstr_t){src.len, copy};
    c->offset = src.len;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpASNValueEncode(hlcASNValue_t *v, hlcpASNEncodeCursor_t *c)
{
    if (!v || !c || !c->buffer)
        return HLC_STATUS_BAD_ARGUMENT;
    if (!v->type) {
        v->type = &hlcASNTypeANY;
        return encode_verbatim(v, &v->raw, c);
    }
    if (v->raw.data)
        return encode_verbatim(v, &v->raw, c);
    if (v->tag_class > 3) {
        if (!v->content.data)
            return HLC_STATUS_BAD_ARGUMENT;
        binstr_t whole = v->content;
        return encode_verbatim(v, &whole, c);
    }

    uint64_t pos = c->offset, len;
    hlcStatus_t st;
    if (v->content.data) {
        len = v->content.len;
        if (len > HLC_ASN_MAX_CONTENT)
            return HLC_STATUS_BUFFER_TOO_SMALL;
        st = put(c, &pos, v->content.data, len);
        if (st != HLC_STATUS_OK)
            return st;
    } else {
        /* The content is the children, already written right after pos. */
        len = v->content.len;
        if (len > HLC_ASN_MAX_CONTENT)
            return HLC_STATUS_BUFFER_TOO_SMALL;
    }
    uint8_t *content_start = c->buffer + pos;
    if (hlcpASNTypeBase(v->type) == &hlcASNTypeBIT_STRING) {
        uint8_t zero = 0;
        st = put(c, &pos, &zero, 1);
        if (st != HLC_STATUS_OK)
            return st;
        len++;
        content_start = c->buffer + pos;
    }
    if (len > HLC_ASN_MAX_CONTENT)
        return HLC_STATUS_BUFFER_TOO_SMALL;

    uint8_t hdr[16];
    unsigned h = 0, ln = length_octets(len);
    uint8_t id = (uint8_t)((v->tag_class << 6) | (v->constructed ? 0x20 : 0));
    unsigned idn = identifier_octets(v->tag_number);
    if (idn == 1) {
        hdr[h++] = id | (uint8_t)v->tag_number;
    } else {
        hdr[h++] = id | 0x1F;
        for (unsigned k = idn - 1; k-- > 0;)
            hdr[h++] = (uint8_t)(((v->tag_number >> (7 * k)) & 0x7F) | (k ? 0x80 : 0));
    }
    if (ln == 1) {
        hdr[h++] = (uint8_t)len;
    } else {
        hdr[h++] = (uint8_t)(0x80 | (ln - 1));
        for (unsigned k = ln - 1; k-- > 0;)
            hdr[h++] = (uint8_t)(len >> (8 * k));
    }
    st = put(c, &pos, hdr, h);
    if (st != HLC_STATUS_OK)
        return st;

    v->raw = (binstr_t){h + len, c->buffer + pos};
    v->content = (binstr_t){len, content_start};
    /* A BIT STRING's content begins after its unused-bits octet, as when decoded. */
    if (hlcpASNTypeBase(v->type) == &hlcASNTypeBIT_STRING) {
        v->content.data++;
        v->content.len--;
    }
    c->offset = c->offset - pos;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpASNObjectEncodeReal(hlcASNObject_t *obj, binstr_t *out)
{
    if (!obj || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t count = obj->values.count;

    /* Check the tree and clear the lengths that children will provide. */
    uint64_t estimate = 0;
    for (uint64_t i = 0; i < count; i++) {
        hlcASNValue_t *v = hlcpASNObjectValue(obj, i);
        if (!has_raw(v) && !v->content.data)
            v->content.len = 0;
        if (v->parent != NONE) {
            hlcASNValue_t *p = hlcpASNObjectValue(obj, v->parent);
            /* Children must follow their parent, and a parent whose bytes were
             * supplied cannot also take children. */
            if (v->parent >= i || has_raw(p) || p->content.data)
                return HLC_STATUS_BAD_ARGUMENT;
        }
        uint64_t add = (has_raw(v) ? v->raw.len : v->content.len) + 16;
        estimate += add;
        if (estimate > HLC_ASN_MAX_OUTPUT || add < 16)
            return HLC_STATUS_BUFFER_TOO_SMALL;
    }

    /* Exact sizes, children first; each adds its size to its parent's content. */
    uint64_t total = 0;
    for (uint64_t i = count; i-- > 0;) {
        hlcASNValue_t *v = hlcpASNObjectValue(obj, i);
        hlcStatus_t st;
        uint64_t size = encoded_size(v, &st);
        if (st != HLC_STATUS_OK)
            return st;
        if (size > HLC_ASN_MAX_OUTPUT)
            return HLC_STATUS_BUFFER_TOO_SMALL;
        if (v->parent == NONE) {
            total += size;
            if (total > HLC_ASN_MAX_OUTPUT)
                return HLC_STATUS_BUFFER_TOO_SMALL;
        } else {
            hlcASNValue_t *p = hlcpASNObjectValue(obj, v->parent);
            p->content.len += size;
            if (p->content.len > HLC_ASN_MAX_OUTPUT)
                return HLC_STATUS_BUFFER_TOO_SMALL;
        }
    }

    if (binstr_realloc(out, total) != HLC_STATUS_OK)
        return HLC_STATUS_NO_MEMORY;
    hlcpASNEncodeCursor_t c = {total, out->data};
    uint64_t pos = total;
    for (uint64_t i = count; i-- > 0;) {
        c.offset = pos;
        hlcStatus_t st = hlcpASNValueEncode(hlcpASNObjectValue(obj, i), &c);
        if (st != HLC_STATUS_OK)
            return st;
        pos -= c.offset;
    }
    out->len = total;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpASNObjectEncode(hlcASNObject_t *obj, binstr_t *out)
{
    if (!obj || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    out->data = NULL;
    out->len = 0;
    hlcStatus_t st = hlcpASNObjectEncodeReal(obj, out);
    if (st != HLC_STATUS_OK)
        binstr_free(out);
    return st;
}
