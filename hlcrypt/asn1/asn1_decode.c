/* BER decoding against type descriptors: element headers, members,
 * IMPLICIT/EXPLICIT tagging and the per-type decode operations. */
#include "asn1_internal.h"

#include <string.h>

#define NONE HLC_ASN_NO_INDEX

/* Failures that say nothing about the element itself (the stack guard, no
 * memory): they end the whole decode instead of counting as "absent" or
 * "try the next alternative". */
static int is_fatal(hlcStatus_t st)
{
    return st == HLC_STATUS_RECURSION_TOO_DEEP || st == HLC_STATUS_NO_MEMORY;
}

/* ---- element headers ---- */

/* Reads the tag number that follows an identifier octet whose low five bits
 * are all ones; *i is the offset of the first subsequent octet and moves past
 * the last one. X.690 allows this form only for numbers from 31 on and
 * without a leading octet 0x80: any other spelling would give one tag two
 * encodings, and is malformed (2). Input that ends inside the octets gives 9. */
static hlcStatus_t read_long_tag_number(const uint8_t *p, uint64_t n, uint64_t *i, uint32_t *num)
{
    uint64_t j = *i;
    uint32_t v = 0;
    if (j < n && p[j] == 0x80)
        return HLC_STATUS_BAD_FORMAT;
    uint8_t c;
    do {
        if (j >= n)
            return HLC_STATUS_END_OF_DATA;
        /* A tag number that does not fit in 32 bits is malformed here. */
        if (v > (UINT32_MAX >> 7))
            return HLC_STATUS_BAD_FORMAT;
        c = p[j++];
        v = (v << 7) | (c & 0x7F);
    } while (c & 0x80);
    if (v < 0x1F)
        return HLC_STATUS_BAD_FORMAT;
    *i = j;
    *num = v;
    return HLC_STATUS_OK;
}

/* Finds the end-of-contents octets of an indefinite-length element whose
 * content starts at p; *end is their offset from p. Iterative: nesting is a
 * counter, not recursion. */
static hlcStatus_t find_indefinite_end(const uint8_t *p, uint64_t n, uint64_t *end)
{
    uint64_t level = 0, j = 0;
    for (;;) {
        if (j >= n)
            return HLC_STATUS_FAIL;
        if (p[j] == 0) {
            if (n - j < 2)
                return HLC_STATUS_FAIL;
            if (p[j + 1] != 0)
                return HLC_STATUS_BAD_FORMAT;
            if (level == 0) {
                *end = j;
                return HLC_STATUS_OK;
            }
            level--;
            j += 2;
            continue;
        }
        int constructed = (p[j] & 0x20) != 0;
        if ((p[j++] & 0x1F) == 0x1F) {
            uint32_t num;
            hlcStatus_t st = read_long_tag_number(p, n, &j, &num);
            if (st != HLC_STATUS_OK)
                return st == HLC_STATUS_END_OF_DATA ? HLC_STATUS_FAIL : st;
        }
        if (j >= n)
            return HLC_STATUS_FAIL;
        uint8_t l = p[j++];
        if (l == 0x80) {
            if (!constructed)
                return HLC_STATUS_BAD_FORMAT;
            level++;
            continue;
        }
        uint64_t len = l;
        if (l > 0x80) {
            unsigned k = l & 0x7F;
            if (l == 0xFF || k > 8)
                return HLC_STATUS_BAD_FORMAT;
            if (n - j < k)
                return HLC_STATUS_FAIL;
            len = 0;
            for (unsigned i = 0; i < k; i++)
                len = (len << 8) | p[j++];
        }
        if (len > n - j)
            return HLC_STATUS_FAIL;
        j += len;
    }
}

hlcStatus_t hlcp_asn_read_header(hlcASNValue_t *v, const uint8_t *p, uint64_t n)
{
    if (!v || !p || n == 0)
        return HLC_STATUS_BAD_FORMAT;
    uint64_t i = 0;
    uint8_t id = p[i++];
    uint32_t cls = id >> 6, cons = (id >> 5) & 1, num = id & 0x1F;
    if (num == 0x1F) {
        hlcStatus_t st = read_long_tag_number(p, n, &i, &num);
        if (st != HLC_STATUS_OK)
            return HLC_STATUS_BAD_FORMAT;
    }
    if (cls == 0 && cons && num == 3)
        return HLC_STATUS_UNSUPPORTED;

    if (i >= n)
        return HLC_STATUS_BAD_FORMAT;
    uint8_t l = p[i++];
    uint64_t len = 0, raw_extra = 0;
    if (l < 0x80) {
        len = l;
    } else if (l == 0x80) {
        if (!cons)
            return HLC_STATUS_BAD_FORMAT;
        hlcStatus_t st = find_indefinite_end(p + i, n - i, &len);
        if (st != HLC_STATUS_OK)
            return st;
        raw_extra = 2;
    } else {
        unsigned k = l & 0x7F;
        if (l == 0xFF || k > 8 || n - i < k)
            return HLC_STATUS_BAD_FORMAT;
        for (unsigned j = 0; j < k; j++)
            len = (len << 8) | p[i++];
    }
    if (len > n - i)
        return HLC_STATUS_BAD_LENGTH;

    binstr_t content = {len, (uint8_t *)p + i};
    uint8_t unused = 0;
    if (cls == 0 && !cons && num == 3) {
        if (content.len < 1)
            return HLC_STATUS_BAD_FORMAT;
        unused = content.data[0] & 7;
        content.data++;
        content.len--;
    }
    v->raw.data = (uint8_t *)p;
    v->raw.len = i + len + raw_extra;
    v->content = content;
    v->tag_class = cls;
    v->constructed = cons;
    v->tag_number = num;
    if (cls == 0 && !cons && num == 3)
        v->unused_bits = unused;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpX690FetchBlob2(hlcASNValue_t *v, const binstr_t *bytes)
{
    if (!v || !bytes || bytes->len == 0 || !bytes->data)
        return HLC_STATUS_BAD_FORMAT;
    return hlcp_asn_read_header(v, bytes->data, bytes->len);
}

hlcStatus_t hlcpX690FetchBlob(hlcASNObject_t *obj, const binstr_t *bytes)
{
    if (!obj || !obj->ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcASNValue_t *v = hlcpASNObjectValue(obj, obj->ctx->current);
    if (!v)
        return HLC_STATUS_BAD_ARGUMENT;
    return hlcpX690FetchBlob2(v, bytes);
}

hlcStatus_t hlcpX690Fetch(hlcASNObject_t *obj)
{
    if (!obj || !obj->ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcpASNObjectCtx_t *ctx = obj->ctx;
    if (!hlcpASNObjectValue(obj, ctx->current))
        return HLC_STATUS_BAD_ARGUMENT;
    const binstr_t *region = &ctx->region;
    const uint8_t *start = region->data;
    /* The element begins after the nearest earlier sibling in this region. */
    uint64_t i = ctx->current;
    for (hlcASNValue_t *s; (s = hlcpASNObjectValuePrev(obj, i)) != NULL;
         i = hlcpASNObjectValueIdx(obj, s)) {
        if (s->raw.data && binstr_contains(region, &s->content) == 0 &&
            binstr_contains(region, &s->raw) == 0) {
            start = s->raw.data + s->raw.len;
            break;
        }
    }
    uint64_t left = region->len ? (uint64_t)(region->data + region->len - start) : 0;
    if (left == 0)
        return HLC_STATUS_END_OF_DATA;
    return hlcp_asn_read_header(hlcpASNObjectValue(obj, ctx->current), start, left);
}

/* ---- decoding ---- */

hlcStatus_t hlcpASNObjectDecodeAsImplicit(hlcASNObject_t *obj)
{
    if (!hlcpASNObjectValueMatchTag(obj))
        return HLC_STATUS_FAIL;
    return hlcpASNObjectValueDecode(obj);
}

hlcStatus_t hlcpASNObjectDecodeAsExplicit(hlcASNObject_t *obj)
{
    if (!obj || !obj->ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcpASNObjectCtx_t *ctx = obj->ctx;
    const hlcASNType_t *member = ctx->type;
    uint64_t wrapper = ctx->current;
    hlcASNValue_t *v = hlcpASNObjectValue(obj, wrapper);
    if (!hlcpASNValueMatchTag(v, hlcpASNTypeTag(member)))
        return HLC_STATUS_FAIL;
    v->type = &hlcASNTypeEXPLICIT;

    hlcpASNObjectCtx_t inner;
    hlcpASNObjectCtxInit(obj, &inner, wrapper, NULL);
    hlcStatus_t st = hlcpASNObjectDecode(obj, member);
    if (st == HLC_STATUS_OK)
        hlcpASNObjectValueTypeFixup(obj, member);
    hlcpASNObjectCtxRestore(obj);
    return st;
}

hlcStatus_t hlcpASNObjectDecode(hlcASNObject_t *obj, const hlcASNType_t *t)
{
    if (!obj || !obj->ctx || !t)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = hlcpASNObjectStackDepthCheck(obj);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcpASNObjectValueAllocAndFetch(obj);
    if (st != HLC_STATUS_OK)
        return st;
    hlcpASNObjectCtxInitType(obj, t);
    st = hlcpASNObjectDecodeAsImplicit(obj);
    if (st != HLC_STATUS_OK)
        hlcpASNObjectRevoke(obj);
    return st;
}

/* Sets the context to a member (or CHOICE alternative) t and decodes the
 * current value as it: under t's own tag when it has one, EXPLICIT when that
 * tag says so or t is a tagged CHOICE. */
static hlcStatus_t decode_as_member(hlcASNObject_t *obj, const hlcASNType_t *t)
{
    hlcpASNObjectCtxInitType(obj, t);
    int is_explicit = 0;
    if (t->tag) {
        obj->ctx->tag = t->tag;
        is_explicit = t->tag->is_explicit || hlcpASNTypeBase(t) == &hlcASNTypeCHOICE;
    }
    hlcStatus_t st = is_explicit ? hlcpASNObjectDecodeAsExplicit(obj) : hlcpASNObjectDecodeAsImplicit(obj);
    if (st == HLC_STATUS_OK)
        hlcpASNObjectValueTypeFixup(obj, t);
    return st;
}

hlcStatus_t hlcpASNObjectDecodeMember(hlcASNObject_t *obj, const hlcASNType_t *member)
{
    if (!obj || !obj->ctx || !member)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Members nest without passing through hlcpASNObjectDecode, so the
     * guard is checked here too. */
    hlcStatus_t st = hlcpASNObjectStackDepthCheck(obj);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcpASNObjectValueAllocAndFetch(obj);
    if (st == HLC_STATUS_OK) {
        st = decode_as_member(obj, member);
        if (st == HLC_STATUS_OK)
            return HLC_STATUS_OK;
        hlcpASNObjectRevoke(obj);
    }
    if ((member->flags & HLC_ASN_OPTIONAL) && !is_fatal(st))
        return HLC_STATUS_OK;
    return st;
}

hlcStatus_t hlcpASNObjectDecodeBinary(hlcASNObject_t *obj, const hlcASNType_t *t, const binstr_t *in)
{
    if (!obj || !in || (in->len && !in->data))
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = hlcpASNObjectInit(obj);
    if (st != HLC_STATUS_OK)
        return st;
    /* The frame address stays on the real stack even where locals do not. */
    obj->stack_base = __builtin_frame_address(0);
    obj->stack_limit = HLC_ASN_STACK_LIMIT;
    if (binstr_dup(&obj->input, in) != HLC_STATUS_OK) {
        hlcpASNObjectFree(obj);
        return HLC_STATUS_NO_MEMORY;
    }
    hlcpASNObjectCtx_t ctx;
    hlcpASNObjectCtxInit(obj, &ctx, NONE, &obj->input);
    st = hlcpASNObjectDecode(obj, t ? t : &hlcASNTypeANY);
    hlcpASNObjectCtxRestore(obj);
    obj->ctx = NULL;
    obj->stack_base = NULL;
    if (st != HLC_STATUS_OK)
        hlcpASNObjectFree(obj);
    return st;
}

hlcStatus_t hlcASNObjectDecodeBinary(hlcASNObject_t *obj, const hlcASNType_t *t, const binstr_t *in)
{
    return hlcpASNObjectDecodeBinary(obj, t, in);
}

/* ---- per-type decode operations ---- */

static hlcStatus_t op_not_implemented(hlcASNObject_t *obj)
{
    (void)obj;
    return HLC_STATUS_NOT_IMPLEMENTED;
}

static hlcStatus_t op_ok(hlcASNObject_t *obj)
{
    (void)obj;
    return HLC_STATUS_OK;
}

/* Decodes elements of `elem` in a context on the current value's content
 * until the content is used up. */
static hlcStatus_t decode_list(hlcASNObject_t *obj, const hlcASNType_t *elem)
{
    hlcpASNObjectCtx_t ctx;
    hlcpASNObjectCtxInit(obj, &ctx, obj->ctx->current, NULL);
    hlcStatus_t st;
    for (;;) {
        uint64_t before = obj->values.count;
        st = elem ? hlcpASNObjectDecodeMember(obj, elem) : hlcpASNObjectDecode(obj, &hlcASNTypeANY);
        if (st == HLC_STATUS_END_OF_DATA) {
            st = HLC_STATUS_OK;
            break;
        }
        /* An OPTIONAL element type that did not match consumed nothing:
         * looping again would never end. */
        if (st != HLC_STATUS_OK || obj->values.count == before)
            break;
    }
    hlcpASNObjectCtxRestore(obj);
    return st;
}

static hlcStatus_t op_sequence_decode(hlcASNObject_t *obj)
{
    hlcpASNObjectCtx_t *outer = obj->ctx;
    const hlcASNType_t *base = outer->base;
    const hlcASNType_t *data = (const hlcASNType_t *)outer->data;
    if (base == &hlcASNTypeSEQUENCE_OF || base == &hlcASNTypeSET_OF) {
        if (!data)
            return HLC_STATUS_FAIL;
        return decode_list(obj, data);
    }
    if (!hlcpASNTypeOk(data))
        return HLC_STATUS_FAIL;
    hlcpASNObjectCtx_t ctx;
    hlcpASNObjectCtxInit(obj, &ctx, outer->current, NULL);
    hlcStatus_t st = HLC_STATUS_OK;
    for (const hlcASNType_t *m = data; hlcpASNTypeOk(m); m++) {
        st = hlcpASNObjectDecodeMember(obj, m);
        if (st != HLC_STATUS_OK)
            break;
    }
    hlcpASNObjectCtxRestore(obj);
    return st;
}

/* The nearest earlier OBJECT IDENTIFIER, among the value's siblings and then
 * its ancestors' siblings, defines the value. An OID the table does not know
 * leaves the value undecoded: passing over it would take some outer OID (an
 * extension's extnID for an otherName inside subjectAltName) and fail a
 * well-formed document. */
static hlcStatus_t decode_defined_by_oid(hlcASNObject_t *obj)
{
    uint64_t idx = obj->ctx->current;
    /* The earlier elements of a SET OF / SEQUENCE OF of such values are
     * values of the same kind, never OIDs (no OID in the table types an
     * OID): go straight to the list, so that n elements cost n steps, not n². */
    hlcASNValue_t *cur = hlcpASNObjectValue(obj, idx);
    hlcASNValue_t *list = cur ? hlcpASNObjectValue(obj, cur->parent) : NULL;
    if (list && cur->parent < idx) {
        const hlcASNType_t *lb = hlcpASNTypeBase(list->type);
        if (lb == &hlcASNTypeSEQUENCE_OF || lb == &hlcASNTypeSET_OF)
            idx = cur->parent;
    }
    for (;;) {
        hlcASNValue_t *s = hlcpASNObjectValuePrev(obj, idx);
        if (!s) {
            hlcASNValue_t *v = hlcpASNObjectValue(obj, idx);
            if (!v || v->parent == NONE || v->parent >= idx)
                return HLC_STATUS_OK;
            idx = v->parent;
            continue;
        }
        idx = hlcpASNObjectValueIdx(obj, s);
        if (s->type && hlcpASNTypeBase(s->type) == &hlcASNTypeOBJECT_IDENTIFIER) {
            const hlcASNOid_t *oid = hlcpASNOidTableLookup(&s->content);
            if (!oid || !oid->type)
                return HLC_STATUS_OK;
            /* NULL parameters mean none, whatever the algorithm's parameter
             * type: signers name their GOST R 34.10 key algorithm with NULL
             * parameters in a CMS SignerInfo. */
            if (cur && cur->tag_class == 0 && cur->tag_number == 5 && !cur->constructed && cur->content.len == 0)
                return HLC_STATUS_OK;
            hlcpASNObjectCtxInitType(obj, oid->type);
            return hlcpASNObjectValueDecode(obj);
        }
    }
}

static hlcStatus_t op_any_decode(hlcASNObject_t *obj)
{
    const hlcASNType_t *base = obj->ctx->base;
    if (base == &hlcASNTypeANY_DEFBY_INT)
        return HLC_STATUS_OK;
    if (base == &hlcASNTypeANY_DEFBY_OID)
        return decode_defined_by_oid(obj);
    hlcASNValue_t *v = hlcpASNObjectValue(obj, obj->ctx->current);
    if (!v || !v->constructed)
        return HLC_STATUS_OK;
    return decode_list(obj, NULL);
}

static hlcStatus_t op_choice_decode(hlcASNObject_t *obj)
{
    hlcpASNObjectCtx_t *ctx = obj->ctx;
    const hlcASNType_t *alts = (const hlcASNType_t *)ctx->data;
    uint64_t cur = ctx->current;
    hlcStatus_t st = HLC_STATUS_FAIL;
    for (const hlcASNType_t *a = alts; hlcpASNTypeOk(a); a++) {
        st = decode_as_member(obj, a);
        if (st == HLC_STATUS_OK)
            return st;
        /* A failed alternative leaves nothing below the value for the next one. */
        hlcpVectorShrinkTo(&obj->values, cur + 1);
        ctx->current = cur;
        if (is_fatal(st))
            return st;
    }
    return st;
}

static hlcStatus_t op_bit_string_decode(hlcASNObject_t *obj)
{
    hlcASNValue_t *v = hlcpASNObjectValue(obj, obj->ctx->current);
    if (!v || v->unused_bits != 0)
        return HLC_STATUS_OK;
    /* A BIT STRING often wraps a DER element (a public key); try to read one. */
    hlcpASNObjectCtx_t ctx;
    hlcpASNObjectCtxInit(obj, &ctx, obj->ctx->current, NULL);
    hlcStatus_t st = hlcpASNObjectDecode(obj, &hlcASNTypeANY);
    hlcpASNObjectCtxRestore(obj);
    return is_fatal(st) ? st : HLC_STATUS_OK;
}

static hlcStatus_t op_octet_string_decode(hlcASNObject_t *obj)
{
    if (obj->ctx->data != &hlcASNTypeANY_DEFBY_OID)
        return HLC_STATUS_OK;
    hlcpASNObjectCtx_t ctx;
    hlcpASNObjectCtxInit(obj, &ctx, obj->ctx->current, NULL);
    hlcStatus_t st = hlcpASNObjectDecode(obj, &hlcASNTypeANY_DEFBY_OID);
    hlcpASNObjectCtxRestore(obj);
    return st;
}

const hlcASNTypeOps_t hlcASNTypeOpsSEQUENCE = {op_not_implemented, op_sequence_decode};
const hlcASNTypeOps_t hlcASNTypeOpsSET = {op_not_implemented, op_sequence_decode};
const hlcASNTypeOps_t hlcASNTypeOpsANY = {op_not_implemented, op_any_decode};
const hlcASNTypeOps_t hlcASNTypeOpsCHOICE = {op_not_implemented, op_choice_decode};
const hlcASNTypeOps_t hlcASNTypeOpsOBJECT_IDENTIFIER = {op_not_implemented, op_ok};
const hlcASNTypeOps_t hlcASNTypeOpsBIT_STRING = {op_not_implemented, op_bit_string_decode};
const hlcASNTypeOps_t hlcASNTypeOpsOCTET_STRING = {op_not_implemented, op_octet_string_decode};
static const hlcASNTypeOps_t hlcpASNTypeOpsDefault = {op_ok, op_ok};

static const hlcASNTypeOps_t *const universal_ops[31] = {
    [3] = &hlcASNTypeOpsBIT_STRING,         [4] = &hlcASNTypeOpsOCTET_STRING,
    [6] = &hlcASNTypeOpsOBJECT_IDENTIFIER, [16] = &hlcASNTypeOpsSEQUENCE,
    [17] = &hlcASNTypeOpsSET,
};
static const hlcASNTypeOps_t *const library_ops[5] = {
    &hlcASNTypeOpsANY, &hlcASNTypeOpsANY, &hlcASNTypeOpsANY, &hlcASNTypeOpsCHOICE, &hlcpASNTypeOpsDefault,
};

hlcStatus_t hlcpASNObjectValueDecode(hlcASNObject_t *obj)
{
    if (!obj || !obj->ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    const hlcASNTag_t *tag = hlcpASNTypeTag(obj->ctx->base);
    if (!tag)
        return HLC_STATUS_BAD_ARGUMENT;
    const hlcASNTypeOps_t *ops;
    if (tag->tag_class == 0) {
        if (tag->tag_number > 30)
            return HLC_STATUS_FAIL;
        ops = universal_ops[tag->tag_number];
    } else if (tag->tag_class == HLC_ASN_CLASS_ANY) {
        if (tag->tag_number > 4)
            return HLC_STATUS_FAIL;
        ops = library_ops[tag->tag_number];
    } else {
        return HLC_STATUS_UNSUPPORTED;
    }
    if (!ops)
        ops = &hlcpASNTypeOpsDefault;
    return ops->decode(obj);
}
