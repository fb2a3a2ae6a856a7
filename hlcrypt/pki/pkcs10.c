/* PKCS#10 certification requests (RFC 2986) for GOST R 34.10 keys:
 * building, signing, encoding and parsing. */
#include "pki_internal.h"

#include <stdlib.h>
#include <string.h>

/* Builds and signs certification requests, and reads them back from DER. To build one, the caller
   initialises the request, sets the subject, the key algorithm in spki and any attributes, then
   creates it with a key pair. Creation encodes the body, signs those bytes and wraps body,
   algorithm and signature in an outer sequence. Parsing decodes the input into the request's asn
   tree, checks that the tree accounts for all of it, and then walks it to fill the fields. Both
   directions use the same asn member, so creating a request discards the tree that was there. */
#define ATTRIBUTES_CAPACITY 32
#define VALUES_CAPACITY 4

static hlcPKCS10Attribute_t *attribute_at(const hlcpVector_t *v, uint64_t i)
{
    return (hlcPKCS10Attribute_t *)hlcpVectorValue(v, i);
}

static binstr_t *value_at(const hlcpVector_t *v, uint64_t i) { return (binstr_t *)hlcpVectorValue(v, i); }

/* Whatever req held before is overwritten, not released, so a request in use must go through
   hlcpPKCS10Free first. The zero fill comes before the steps that can fail, so that members not
   yet reached are empty if one of them does. */
hlcStatus_t hlcpPKCS10Init(hlcPKCS10_t *req)
{
    if (!req)
        return HLC_STATUS_BAD_ARGUMENT;
    memset(req, 0, sizeof *req);
    hlcStatus_t st = hlcpX509NameInit(&req->subject);
    if (st == HLC_STATUS_OK)
        st = hlcpVectorInit(&req->attributes, ATTRIBUTES_CAPACITY, sizeof(hlcPKCS10Attribute_t));
    if (st == HLC_STATUS_OK)
        st = hlcpASNObjectInit(&req->asn);
    return st;
}

hlcStatus_t hlcPKCS10Init(hlcPKCS10_t *req) { return hlcpPKCS10Init(req); }

/* The values own their bytes, so they go before the vector that holds them. The test of data
   covers a vector without storage. */
static void free_attribute(hlcPKCS10Attribute_t *a)
{
    for (uint64_t j = 0; a->values.data && j < a->values.count; j++)
        binstr_free(value_at(&a->values, j));
    hlcpVectorFree(&a->values);
}

/* The body and signature are not released here. After parsing they are views of decoded values,
   not buffers of their own; after hlcpPKCS10CreateRequestReal they have to be freed separately. */
void hlcpPKCS10Free(hlcPKCS10_t *req)
{
    if (!req)
        return;
    hlcpX509NameFree(&req->subject);
    for (uint64_t i = 0; req->attributes.data && i < req->attributes.count; i++)
        free_attribute(attribute_at(&req->attributes, i));
    hlcpVectorFree(&req->attributes);
    hlcpASNObjectFree(&req->asn);
}

void hlcPKCS10Free(hlcPKCS10_t *req) { hlcpPKCS10Free(req); }

/* The old subject is gone even if the copy then fails. name must not be the request's own subject,
   because that is released before it would be copied. */
hlcStatus_t hlcpPKCS10SetSubjectName(hlcPKCS10_t *req, const hlcX509Name_t *name)
{
    if (!req || !name)
        return HLC_STATUS_BAD_ARGUMENT;
    /* A subject set before is released rather than dropped. */
    hlcpX509NameFree(&req->subject);
    return hlcpX509NameCopy(&req->subject, name);
}

hlcStatus_t hlcPKCS10SetSubjectName(hlcPKCS10_t *req, const hlcX509Name_t *name)
{
    return hlcpPKCS10SetSubjectName(req, name);
}

/* Fills the slot just past the last value and counts it only once the copy has succeeded, so a
   failed append leaves no half-made value in the list. */
static hlcStatus_t append_value(hlcPKCS10Attribute_t *a, const binstr_t *value)
{
    if (hlcpVectorExpand(&a->values) != HLC_STATUS_OK)
        return HLC_STATUS_NO_MEMORY;
    binstr_t *slot = value_at(&a->values, a->values.count);
    if (!slot || binstr_dup(slot, value) != HLC_STATUS_OK)
        return HLC_STATUS_NO_MEMORY;
    a->values.count++;
    return HLC_STATUS_OK;
}

/* Adds a value to the attribute of this type, creating the attribute on first use. Two calls with
   the same type thus give one attribute with two values. The type pointer is kept as it is, so the
   record must outlive the request. */
hlcStatus_t hlcpPKCS10AttributeAdd(hlcPKCS10_t *req, const hlcASNOid_t *type, const binstr_t *value)
{
    /* The element size test turns away a request whose attribute vector was not set up, such as
       one that is merely filled with zeros. */
    if (!req || !type || !value || (value->len && !value->data) ||
        req->attributes.elem_size != sizeof(hlcPKCS10Attribute_t))
        return HLC_STATUS_BAD_ARGUMENT;
    for (uint64_t i = 0; i < req->attributes.count; i++) {
        hlcPKCS10Attribute_t *a = attribute_at(&req->attributes, i);
        /* Types match by address, not by content, so callers must pass the one shared record of an
           OID. */
        if (a->type == type)
            return append_value(a, value);
    }
    if (hlcpVectorExpand(&req->attributes) != HLC_STATUS_OK)
        return HLC_STATUS_NO_MEMORY;
    hlcPKCS10Attribute_t *a = attribute_at(&req->attributes, req->attributes.count);
    if (!a)
        return HLC_STATUS_NO_MEMORY;
    a->type = type;
    hlcpVectorInit(&a->values, VALUES_CAPACITY, sizeof(binstr_t));
    hlcStatus_t st = append_value(a, value);
    /* The new attribute is not counted yet, so hlcpPKCS10Free would not reach its values; they are
       released here. */
    if (st != HLC_STATUS_OK) {
        free_attribute(a);
        return st;
    }
    req->attributes.count++;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcPKCS10AttributeAdd(hlcPKCS10_t *req, const hlcASNOid_t *type, const binstr_t *value)
{
    return hlcpPKCS10AttributeAdd(req, type, value);
}

/* ---- encoding ---- */

hlcStatus_t hlcpPKCS10AttributeEncode(const hlcPKCS10Attribute_t *attribute, hlcpASNObjectIterator_t *it)
{
    /* The last argument of each add moves the position in the tree: 1 goes into the element just
       added, 0 stays on its level, and a negative number climbs that many levels. */
    if (!attribute || !it || !attribute->type)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st;
    if ((st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypePKCS10Attribute, NULL, 1)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeOBJECT_IDENTIFIER, attribute->type->der, 0)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeSET_OF, NULL, 1)) != HLC_STATUS_OK)
        return st;
    for (uint64_t j = 0; j < attribute->values.count; j++) {
        /* Each value is a complete element, written as it is. */
        if ((st = hlcpASNEncodeIteratorAdd(it, NULL, value_at(&attribute->values, j), 0)) != HLC_STATUS_OK)
            return st;
    }
    /* Two levels are open at this point, the SET OF and the attribute around it, hence -2. */
    return hlcpASNEncodeIteratorAdd(it, NULL, NULL, -2);
}

hlcStatus_t hlcpPKCS10AttributesEncode(const hlcpVector_t *attributes, hlcpASNObjectIterator_t *it)
{
    if (!attributes || !it)
        return HLC_STATUS_BAD_ARGUMENT;
    /* attributes [0] IMPLICIT SET OF Attribute, as the schema's member says. */
    hlcStatus_t st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypePKCS10CertificationRequestInfoITEMS[3], NULL, 1);
    /* With no attributes the loop adds nothing, and the [0] element is still written, but empty. */
    for (uint64_t i = 0; st == HLC_STATUS_OK && i < attributes->count; i++)
        st = hlcpPKCS10AttributeEncode(attribute_at(attributes, i), it);
    if (st != HLC_STATUS_OK)
        return st;
    return hlcpASNEncodeIteratorAdd(it, NULL, NULL, -1);
}

static const uint8_t VERSION_0[] = {0};

/* Encodes version, subject, key and attributes in the order the schema lists them. The elements
   are added to req->asn, so that tree must be empty on entry; hlcpPKCS10CreateRequestReal sees to
   this. */
hlcStatus_t hlcpPKCS10CreateRequestBody(hlcPKCS10_t *req, binstr_t *out)
{
    if (!req || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    binstr_t version = {sizeof VERSION_0, (uint8_t *)VERSION_0};
    hlcpASNObjectIterator_t it;
    hlcpASNEncodeIteratorInit(&it, &req->asn, req);
    hlcStatus_t st;
    if ((st = hlcpASNEncodeIteratorAdd(&it, &hlcASNTypePKCS10CertificationRequestInfo, NULL, 1)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeINTEGER, &version, 0)) != HLC_STATUS_OK ||
        (st = hlcpX509NameEncode(&req->subject, &it)) != HLC_STATUS_OK ||
        (st = hlcpX509SubjectPKInfoEncode(&req->spki, &it)) != HLC_STATUS_OK ||
        (st = hlcpPKCS10AttributesEncode(&req->attributes, &it)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(&it, NULL, NULL, -1)) != HLC_STATUS_OK)
        return st;
    return hlcpASNObjectEncode(&req->asn, out);
}

/* Picks the signature OID that goes with the key OID, for example signwithdigest_gost3410_12_256
   for gost3410_12_256. Keys are compared by address, so spki.algorithm has to point to the
   library's own record. */
static hlcStatus_t signature_algorithm_of(hlcPKCS10_t *req)
{
    static const struct {
        const hlcASNOid_t *key, *sig;
    } MAP[] = {
        {&hlcASNOidid_GostR3410_2001, &hlcASNOidid_GostR3411_94_with_GostR3410_2001},
        {&hlcASNOidid_tc26_gost3410_12_256, &hlcASNOidid_tc26_signwithdigest_gost3410_12_256},
        {&hlcASNOidid_tc26_gost3410_12_512, &hlcASNOidid_tc26_signwithdigest_gost3410_12_512},
        {&hlcASNOidid_hlcsp_gost3410_2001_key, &hlcASNOidid_hlcsp_gost3410_2001},
        {&hlcASNOidid_hlcsp_gost3410_2012_key, &hlcASNOidid_hlcsp_gost3410_2012},
    };
    for (size_t i = 0; i < sizeof MAP / sizeof MAP[0]; i++) {
        if (MAP[i].key == req->spki.algorithm) {
            req->signature_algorithm = MAP[i].sig;
            return HLC_STATUS_OK;
        }
    }
    if (req->spki.algorithm == &hlcASNOidid_GostR3410_94)
        req->signature_algorithm = &hlcASNOidid_GostR3411_94_with_GostR3410_94;
    return HLC_STATUS_UNSUPPORTED;
}

/* Leaves the encoded body and the signature in req as well as the finished request in out. The key
   algorithm in spki must have been set beforehand, since only the public key is filled in here. */
hlcStatus_t hlcpPKCS10CreateRequestReal(hlcPKCS10_t *req, genkey_pair_t *keys, binstr_t *out)
{
    if (!req || !keys || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Cleared first so that a later failure leaves out empty. A buffer that out already holds is
       not freed. */
    out->len = 0;
    out->data = NULL;
    /* Old pointers are dropped without a free, because after parsing they refer to decoded values
       and own nothing. */
    req->body = (binstr_t){0, NULL};
    req->signature = (binstr_t){0, NULL};
    /* The public key comes from the pair that signs, so the request names the key that its
       signature belongs to. */
    req->spki.public_key = keys->pub;

    hlcStatus_t st = hlcpPKIXGost3410SubjectPublicKeyInfoValidate(&req->spki);
    if (st != HLC_STATUS_OK)
        return st;
    /* asn still holds the tree of an earlier creation: start afresh. */
    hlcpASNObjectFree(&req->asn);
    hlcpASNObjectInit(&req->asn);
    st = hlcpPKCS10CreateRequestBody(req, &req->body);
    /* The body's tree is dropped before the result is examined: a failure leaves asn empty, and a
       success lets the outer request start from a fresh one. */
    hlcpASNObjectFree(&req->asn);
    hlcpASNObjectInit(&req->asn);
    if (st != HLC_STATUS_OK)
        return st;
    if ((st = signature_algorithm_of(req)) != HLC_STATUS_OK)
        return st;
    if ((st = hlcpPKIXGost3410CreateSignature(&req->spki, keys, &req->body, &req->signature)) != HLC_STATUS_OK)
        return st;

    hlcpASNObjectIterator_t it;
    hlcpASNEncodeIteratorInit(&it, &req->asn, req);
    /* The signed bytes are inserted as a finished element instead of being encoded a second time,
       so the signature covers exactly what is sent. The algorithm identifier holds just the OID,
       without parameters. */
    if ((st = hlcpASNEncodeIteratorAdd(&it, &hlcASNTypePKCS10CertificationRequest, NULL, 1)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(&it, NULL, &req->body, 0)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeX509AlgorithmIdentifier, NULL, 1)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeOBJECT_IDENTIFIER, req->signature_algorithm->der, -1)) !=
            HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeBIT_STRING, &req->signature, -1)) != HLC_STATUS_OK)
        return st;
    return hlcpASNObjectEncode(&req->asn, out);
}

/* Releases the body and signature once the request is made; a caller that wants to read them uses
   hlcpPKCS10CreateRequestReal. */
hlcStatus_t hlcpPKCS10CreateRequest(hlcPKCS10_t *req, genkey_pair_t *keys, binstr_t *out)
{
    hlcStatus_t st = hlcpPKCS10CreateRequestReal(req, keys, out);
    if (req) {
        binstr_free(&req->signature);
        binstr_free(&req->body);
    }
    return st;
}

hlcStatus_t hlcPKCS10CreateRequest(hlcPKCS10_t *req, genkey_pair_t *keys, binstr_t *out)
{
    return hlcpPKCS10CreateRequest(req, keys, out);
}

/* ---- parsing ---- */

static hlcStatus_t parse(hlcPKCS10_t *req)
{
    hlcASNObject_t *obj = &req->asn;
    hlcpASNObjectIterator_t it;
    hlcpASNObjectIteratorInit(&it, obj, req);
    if (!it.value || it.value->type != &hlcASNTypePKCS10CertificationRequest)
        return HLC_STATUS_BAD_FORMAT;
    hlcpASNObjectIteratorNext(&it);
    if (!it.value || it.value->type != &hlcASNTypePKCS10CertificationRequestInfo)
        return HLC_STATUS_BAD_FORMAT;
    /* Kept so that later steps can check that a value is a direct member of the body, and can
       return to it to find what follows. */
    const uint64_t info = it.index;
    /* raw is the whole element with its header, which is what the signature covers. */
    req->body = it.value->raw;

    hlcpASNObjectIteratorNext(&it);
    /* The version must be a single zero byte; other values are refused. */
    if (!it.value || it.value->parent != info || it.value->content.len != 1 || it.value->content.data[0] != 0)
        return HLC_STATUS_BAD_FORMAT;
    req->version = 0;
    hlcpASNObjectIteratorNextSibling(&it);

    if (!it.value || it.value->parent != info)
        return HLC_STATUS_BAD_FORMAT;
    /* The iterator has to come back standing on the value after the subject, as the next check
       expects the key there. */
    hlcStatus_t st = get_rdname(&it, &req->subject);
    if (st != HLC_STATUS_OK)
        return st;

    if (!it.value || it.value->parent != info || it.value->type != &hlcASNTypeX509SubjectPublicKeyInfo)
        return HLC_STATUS_BAD_FORMAT;
    /* Values are stored parent first: index + 1 is the algorithm identifier and index + 2 the OID
       inside it. */
    req->spki.algorithm = hlcp_pki_oid_at(obj, it.index + 2);
    /* A key of another kind is not an error. Its algorithm is recorded, or null if the OID is
       unknown, and the key itself is left unread. */
    if (hlcpPKIXGost3410AlgorithmId(req->spki.algorithm) != HLC_PKIX_NOT_GOST) {
        /* A copy of the iterator carries spki as the place to store the result, while the original
           keeps req. */
        hlcpASNObjectIterator_t key = it;
        key.user = &req->spki;
        if ((st = hlcpPKIXGost3410ParseSubjectPublicKeyInfo(&key)) != HLC_STATUS_OK)
            return st;
    }

    /* The attributes are not kept: a parsed request has none. */
    hlcpASNObjectIteratorInit(&it, obj, req);
    /* Going back to the body and on to its sibling reaches the signature algorithm, whatever the
       body contains. Its parent is the root, index 0. */
    if (hlcpASNObjectIteratorSkip(&it, info) != HLC_STATUS_OK || hlcpASNObjectIteratorNextSibling(&it) != HLC_STATUS_OK ||
        it.value->parent != 0)
        return HLC_STATUS_BAD_FORMAT;
    req->signature_algorithm = hlcp_pki_oid_at(obj, it.index + 1);
    if (hlcpASNObjectIteratorNextSibling(&it) != HLC_STATUS_OK || it.value->parent != 0 ||
        it.value->tag_class != 0 || it.value->tag_number != 3)
        return HLC_STATUS_BAD_FORMAT;
    /* Parsing records the signature but does not verify it. */
    req->signature = it.value->content;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpPKCS10ParseBinary(hlcPKCS10_t *req, const binstr_t *der)
{
    if (!req || !der || (der->len && !der->data))
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = hlcpPKCS10Init(req);
    if (st == HLC_STATUS_OK)
        st = hlcpASNObjectDecodeBinary(&req->asn, &hlcASNTypePKCS10CertificationRequest, der);
    if (st == HLC_STATUS_OK)
        st = hlcp_pki_check_fully_decoded(&req->asn);
    if (st == HLC_STATUS_OK)
        st = parse(req);
    /* Each failure ends here, so the caller has nothing to free unless parsing succeeded. */
    if (st != HLC_STATUS_OK)
        hlcpPKCS10Free(req);
    return st;
}

hlcStatus_t hlcPKCS10ParseBinary(hlcPKCS10_t *req, const binstr_t *der) { return hlcpPKCS10ParseBinary(req, der); }
