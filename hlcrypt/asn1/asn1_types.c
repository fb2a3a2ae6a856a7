/* Primitive type descriptors, tag records and the queries that follow a
 * descriptor chain down to its primitive. */
#include "asn1_internal.h"

/* Defines the constant tag and type records that descriptor chains end in, and the walks along
   those chains. A derived descriptor refers through base to the one it refines, while a primitive
   has a tag and no base. The base walk goes to the end, but the tag and data walks stop at the
   first record that sets the field, so an outer record overrides an inner one. hlcpASNValueSetType
   uses these walks to stamp a value with the class and number that hlcpASNValueMatchTag compares. */
#define U_TAG(n) static const hlcASNTag_t tag_u##n = {0, 0, n};
U_TAG(1) U_TAG(2) U_TAG(3) U_TAG(4) U_TAG(5) U_TAG(6) U_TAG(10) U_TAG(12) U_TAG(16) U_TAG(17)
U_TAG(18) U_TAG(19) U_TAG(20) U_TAG(22) U_TAG(23) U_TAG(24) U_TAG(28) U_TAG(30)
#undef U_TAG
static const hlcASNTag_t tag_c4 = {0, 2, 4};
/* The number only tells the four wildcard records apart; matching succeeds on the class before the
   number is looked at. */
static const hlcASNTag_t tag_any0 = {0, HLC_ASN_CLASS_ANY, 0};
static const hlcASNTag_t tag_any1 = {0, HLC_ASN_CLASS_ANY, 1};
static const hlcASNTag_t tag_any2 = {0, HLC_ASN_CLASS_ANY, 2};
static const hlcASNTag_t tag_any3 = {0, HLC_ASN_CLASS_ANY, 3};

#define PRIM(Name, text, tag) const hlcASNType_t hlcASNType##Name = {&tag, NULL, NULL, text, 0};
PRIM(NULL_TYPE, "NULL", tag_u5)
PRIM(EXPLICIT, "EXPLICIT", tag_c4)
PRIM(SEQUENCE, "SEQUENCE", tag_u16)
PRIM(SEQUENCE_OF, "SEQUENCE-OF", tag_u16)
PRIM(SET, "SET", tag_u17)
PRIM(SET_OF, "SET-OF", tag_u17)
PRIM(ANY, "ANY", tag_any0)
PRIM(ANY_DEFBY_INT, "ANY-DEFBY-INT", tag_any1)
PRIM(ANY_DEFBY_OID, "ANY-DEFBY-OID", tag_any2)
PRIM(CHOICE, "CHOICE", tag_any3)
PRIM(BOOLEAN, "BOOLEAN", tag_u1)
PRIM(INTEGER, "INTEGER", tag_u2)
PRIM(ENUMERATED, "ENUMERATED", tag_u10)
PRIM(OBJECT_IDENTIFIER, "OBJECT IDENTIFIER", tag_u6)
PRIM(BIT_STRING, "BIT STRING", tag_u3)
PRIM(OCTET_STRING, "OCTET STRING", tag_u4)
PRIM(IA5String, "IA5String", tag_u22)
PRIM(PrintableString, "PrintableString", tag_u19)
PRIM(TeletexString, "TeletexString", tag_u20)
PRIM(NumericString, "NumericString", tag_u18)
PRIM(UniversalString, "UniversalString", tag_u28)
PRIM(UTF8String, "UTF8String", tag_u12)
PRIM(BMPString, "BMPString", tag_u30)
PRIM(UTCTime, "UTCTime", tag_u23)
PRIM(GeneralizedTime, "GeneralizedTime", tag_u24)
#undef PRIM

#define IMPLICIT_TAG(n) const hlcASNTag_t hlcASNTagimplicit##n = {0, 2, n};
#define EXPLICIT_TAG(n) const hlcASNTag_t hlcASNTagexplicit##n = {1, 2, n};
IMPLICIT_TAG(0) IMPLICIT_TAG(1) IMPLICIT_TAG(2) IMPLICIT_TAG(3) IMPLICIT_TAG(4) IMPLICIT_TAG(5)
IMPLICIT_TAG(6) IMPLICIT_TAG(7) IMPLICIT_TAG(8) IMPLICIT_TAG(26) IMPLICIT_TAG(27)
EXPLICIT_TAG(0) EXPLICIT_TAG(1) EXPLICIT_TAG(2) EXPLICIT_TAG(3)
#undef IMPLICIT_TAG
#undef EXPLICIT_TAG

/* Descriptor chains are short; the bound only keeps a malformed (cyclic)
 * caller descriptor from hanging the walk. */
#define CHAIN_MAX 64

int hlcpASNTypeOk(const hlcASNType_t *t)
{
    /* A record with neither tag nor base would lead the walks nowhere. */
    return t && (t->tag || t->base);
}

const hlcASNType_t *hlcpASNTypeBase(const hlcASNType_t *t)
{
    /* On a cyclic chain this stops after 64 steps and returns the record reached, which still has
       a base. */
    for (int i = 0; t && t->base && i < CHAIN_MAX; i++)
        t = t->base;
    return t;
}

/* The outermost tag wins: implicit tag 0 over INTEGER gives class 2, number 0 rather than class 0,
   number 2. */
const hlcASNTag_t *hlcpASNTypeTag(const hlcASNType_t *t)
{
    for (int i = 0; t && i < CHAIN_MAX; i++, t = t->base)
        if (t->tag)
            return t->tag;
    return NULL;
}

const void *hlcpASNTypeData(const hlcASNType_t *t)
{
    /* The primitive at the end of the chain is not examined. */
    for (int i = 0; t && t->base && i < CHAIN_MAX; i++, t = t->base)
        if (t->data)
            return t->data;
    return NULL;
}

int hlcp_asn_is_constructed_base(const hlcASNType_t *base)
{
    /* Primitives are recognised by address, so the argument must already be resolved with
       hlcpASNTypeBase; an alias of SEQUENCE yields 0. */
    return base == &hlcASNTypeSEQUENCE || base == &hlcASNTypeSEQUENCE_OF || base == &hlcASNTypeSET ||
           base == &hlcASNTypeSET_OF;
}

void hlcpASNValueSetType(hlcASNValue_t *v, const hlcASNType_t *t)
{
    if (!v)
        return;
    /* A null type is stored too and leaves class, number and the constructed bit at zero. */
    v->type = t;
    const hlcASNTag_t *tag = hlcpASNTypeTag(t);
    /* Taken from the primitive, since retagging changes the number but not whether the content is
       constructed. */
    v->constructed = hlcp_asn_is_constructed_base(hlcpASNTypeBase(t)) ? 1u : 0u;
    v->tag_class = tag ? tag->tag_class : 0;
    v->tag_number = tag ? tag->tag_number : 0;
}

int hlcpASNValueMatchTag(const hlcASNValue_t *v, const hlcASNTag_t *tag)
{
    if (!v || !tag)
        return 0;
    if (tag->tag_class == HLC_ASN_CLASS_ANY)
        return 1;
    /* The constructed bit takes no part in the match. */
    return v->tag_class == tag->tag_class && v->tag_number == tag->tag_number;
}
