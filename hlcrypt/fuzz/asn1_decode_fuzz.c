/* Fuzz target of the ASN.1 decoder: decodes the input against a schema the
 * first byte picks, checks the invariants of the value tree, and exercises
 * what later code does with decoded trees (times, names, re-encoding). */
#include <stdlib.h>
#include <string.h>

#include "hlcrypt/hlcrypt.h"

/* Feeds arbitrary bytes to the decoder and aborts when a property of the result does not hold. The
   first byte modulo the table size picks the schema, so 10 picks entry 1 of the 9, and the null
   entry decodes without a schema. A decoded tree passes through check_tree first, then use_values,
   and only schema-less trees go on to check_reencoding. Errors returned for bad input are normal;
   broken invariants are not. */
static const hlcASNType_t *const schemas[] = {
    NULL,
    &hlcASNTypeX509Certificate,
    &hlcASNTypeX509CertificateList,
    &hlcASNTypePKCS7ContentInfo,
    &hlcASNTypePKCS10CertificationRequest,
    &hlcASNTypeX509Name,
    &hlcASNTypeX509Extensions,
    &hlcASNTypePKCS5PBES2_params,
    &hlcASNTypeX509GeneralNames,
};

/* Unlike assert, this stays active with NDEBUG, and abort makes the fuzzer keep the input. */
#define CHECK(c)                                                                                   \
    do {                                                                                           \
        if (!(c))                                                                                  \
            abort();                                                                               \
    } while (0)

static int inside(const binstr_t *outer, const binstr_t *inner)
{
    /* The first two tests keep both subtractions from wrapping. With an outer length of 10, an
       inner range at offset 7 may have length 3 (7 <= 7) but not 4 (7 <= 6). */
    return inner->data >= outer->data && inner->len <= outer->len &&
           (size_t)(inner->data - outer->data) <= outer->len - inner->len;
}

static void check_tree(const hlcASNObject_t *o)
{
    for (uint64_t i = 0; i < o->values.count; i++) {
        const hlcASNValue_t *v = hlcpASNObjectValue(o, i);
        CHECK(v->type != NULL);
        CHECK(inside(&o->input, &v->raw));
        CHECK(inside(&v->raw, &v->content));
        /* The content ends where the raw value ends, or two bytes earlier when an
           indefinite-length value closes with its end-of-contents octets. */
        CHECK(v->content.data + v->content.len == v->raw.data + v->raw.len ||
              v->content.data + v->content.len + 2 == v->raw.data + v->raw.len);
        /* Value 0 is the only root, and each other value comes after its parent, so following
           parents always ends. */
        CHECK(i == 0 ? v->parent == HLC_ASN_NO_INDEX : v->parent < i);
        if (v->parent != HLC_ASN_NO_INDEX)
            CHECK(inside(&hlcpASNObjectValue(o, v->parent)->content, &v->raw));
    }
}

/* Rebuilds a generically decoded tree through the encode iterator, with a
 * descriptor per value carrying its tag, and encodes it; 0 on success. */
static int reencode(const hlcASNObject_t *o, binstr_t *der)
{
    uint64_t n = o->values.count;
    /* Sized once for all values, because types[i] keeps a pointer to tags[i]. Both arrays are
       released only after the object built from them. */
    hlcASNTag_t *tags = calloc(n ? n : 1, sizeof *tags);
    hlcASNType_t *types = calloc(n ? n : 1, sizeof *types);
    CHECK(tags && types);
    hlcASNObject_t out;
    hlcASNObjectInit(&out);
    hlcpASNObjectIterator_t it;
    hlcpASNEncodeIteratorInit(&it, &out, NULL);
    int ok = 1;
    for (uint64_t i = 0; ok && i < n; i++) {
        const hlcASNValue_t *v = hlcpASNObjectValue(o, i);
        /* Climbs until the iterator stands at the parent of the next value. This relies on that
           parent being the current position or one of its ancestors. */
        while (it.index != v->parent && it.index != HLC_ASN_NO_INDEX)
            hlcpASNEncodeIteratorAdd(&it, NULL, NULL, -1);
        tags[i] = (hlcASNTag_t){0, (uint16_t)v->tag_class, (uint16_t)v->tag_number};
        /* The real type is unknown, so a constructed value is described as a SEQUENCE and a
           primitive one as an OCTET STRING, each under its own tag. */
        types[i] = (hlcASNType_t){&tags[i], v->constructed ? &hlcASNTypeSEQUENCE : &hlcASNTypeOCTET_STRING, NULL,
                                  "v", 0};
        binstr_t c = v->content;
        /* For a primitive BIT STRING the content starts after the unused-bits octet, so the local
           copy steps back by one. For 03 02 05 A0 it grows from A0 to 05 A0. */
        if (v->tag_class == 0 && !v->constructed && v->tag_number == 3) {
            c.data--; /* the unused-bits octet */
            c.len++;
        }
        /* The descriptor holds 16 bits of the tag number; 0x10003 would turn into 3, so such trees
           are given up. */
        if (v->tag_number > 0xFFFF)
            ok = 0;
        else
            ok = hlcpASNEncodeIteratorAdd(&it, &types[i], v->constructed ? NULL : &c, v->constructed ? 1 : 0) ==
                 HLC_STATUS_OK;
    }
    der->data = NULL;
    der->len = 0;
    ok = ok && hlcpASNObjectEncode(&out, der) == HLC_STATUS_OK;
    hlcASNObjectFree(&out);
    free(tags);
    free(types);
    return ok ? 0 : 1;
}

/* Re-encoding is stable: the DER of a tree decodes and re-encodes to itself. */
static void check_reencoding(const hlcASNObject_t *o)
{
    binstr_t first, second;
    /* Some trees cannot be rebuilt, and that is accepted. Once a first encoding exists, the second
       must succeed and match it. The fuzz input itself is not compared, since it need not be DER. */
    if (reencode(o, &first) != 0)
        return;
    hlcASNObject_t again;
    CHECK(hlcASNObjectDecodeBinary(&again, NULL, &first) == HLC_STATUS_OK);
    CHECK(again.values.count == o->values.count);
    CHECK(reencode(&again, &second) == 0);
    CHECK(second.len == first.len && memcmp(second.data, first.data, first.len) == 0);
    hlcASNObjectFree(&again);
    binstr_free(&first);
    binstr_free(&second);
}

static void use_values(hlcASNObject_t *o)
{
    for (uint64_t i = 0; i < o->values.count; i++) {
        hlcASNValue_t *v = hlcpASNObjectValue(o, i);
        /* Every value is tried as a time whatever its type, and the result is ignored. */
        struct tm t;
        (void)asnp_time2tm(&t, v);
        if (v->type == &hlcASNTypeX509RDNSequence) {
            hlcpASNObjectIterator_t it;
            hlcpASNObjectIteratorInit(&it, o, NULL);
            if (hlcpASNObjectIteratorSkip(&it, i) != HLC_STATUS_OK)
                continue;
            hlcX509Name_t name, copy;
            /* copy is freed only if copying succeeded, while name is freed below in either case. */
            if (get_rdname(&it, &name) == HLC_STATUS_OK && hlcX509NameCopy(&copy, &name) == HLC_STATUS_OK) {
                CHECK(hlcX509NameCompare(&name, &copy) == 0);
                hlcX509NameFree(&copy);
                hlcASNObject_t enc;
                hlcASNObjectInit(&enc);
                hlcpASNObjectIterator_t eit;
                hlcpASNEncodeIteratorInit(&eit, &enc, NULL);
                binstr_t der = {0, NULL};
                if (hlcpX509NameEncode(&name, &eit) == HLC_STATUS_OK && hlcpASNObjectEncode(&enc, &der) == HLC_STATUS_OK) {
                    hlcASNObject_t back;
                    /* A name that could be encoded must decode again under the Name schema. */
                    CHECK(hlcASNObjectDecodeBinary(&back, &hlcASNTypeX509Name, &der) == HLC_STATUS_OK);
                    hlcASNObjectFree(&back);
                    binstr_free(&der);
                }
                hlcASNObjectFree(&enc);
            }
            hlcX509NameFree(&name);
        }
    }
    hlcpASNObjectIterator_t it;
    hlcpASNObjectIteratorInit(&it, o, NULL);
    /* Only the walk itself is exercised; it ends at the first status that is not OK. */
    while (hlcpASNObjectIteratorNextSibling(&it) == HLC_STATUS_OK)
        ;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const hlcASNType_t *schema = schemas[data[0] % (sizeof schemas / sizeof schemas[0])];
    binstr_t in = {size - 1, (uint8_t *)data + 1};
    hlcASNObject_t o;
    hlcStatus_t st = hlcASNObjectDecodeBinary(&o, schema, &in);
    if (st != HLC_STATUS_OK) {
        /* A failed decode must leave nothing allocated, because the object is not freed on this
           path. */
        CHECK(o.values.data == NULL && o.input.data == NULL);
        return 0;
    }
    check_tree(&o);
    use_values(&o);
    if (!schema)
        check_reencoding(&o);
    hlcASNObjectFree(&o);
    return 0;
}
