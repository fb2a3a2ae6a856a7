/* X.509 distinguished names: filling from a decoded Name, building, copying,
 * comparing, walking per RDN and encoding. */
#include "asn1/asn1_internal.h"
#include "hlcrypt/hlc_x509name.h"

#include <string.h>

/* Keeps a distinguished name as one flat vector of attribute values, each owning a copy of its
   bytes. Values of the same RDN are neighbours joined by next pointers, and a NULL next ends the
   RDN. get_rdname and hlcpX509NameCopy both build names through hlcpX509NameAddValue, which relies
   on grow to keep the links right when the array moves. hlcpX509NameForEach hands out the first
   value of each RDN, from which encode_rdn follows next. */
static hlcX509NameValue_t *elem(const hlcX509Name_t *name, uint64_t i)
{
    return (hlcX509NameValue_t *)hlcpVectorValue(name, i);
}

/* Value i opens an RDN unless the value before it links to it. */
static int starts_rdn(const hlcX509Name_t *name, uint64_t i)
{
    /* For CN=a+O=b followed by C=c, value 0 links to 1 and the others have no next, so 0 and 2
       open RDNs. */
    return i == 0 || elem(name, i - 1)->next != elem(name, i);
}

hlcStatus_t hlcpX509NameInit(hlcX509Name_t *name)
{
    return hlcpVectorInit(name, 16, sizeof(hlcX509NameValue_t));
}

hlcStatus_t hlcX509NameInit(hlcX509Name_t *name) { return hlcpX509NameInit(name); }

/* Grows the array by one slot and re-points the RDN links when it moved. */
static hlcStatus_t grow(hlcX509Name_t *name)
{
    uintptr_t old = (uintptr_t)name->data;
    if (hlcpVectorExpand(name) != HLC_STATUS_OK)
        return HLC_STATUS_NO_MEMORY;
    if (old && old != (uintptr_t)name->data) {
        for (uint64_t i = 0; i < name->count; i++) {
            hlcX509NameValue_t *e = elem(name, i);
            /* The byte distance from the old base divided by the element size gives the index: a
               link to old plus three elements becomes elem(name, 3). */
            if (e->next)
                e->next = elem(name, ((uintptr_t)e->next - old) / sizeof(hlcX509NameValue_t));
        }
    }
    return HLC_STATUS_OK;
}

/* A position of 0 opens a new RDN; any other number joins the value to the one added last, and has
   no effect in an empty name. oid is stored as a pointer and may be NULL, but such a name cannot
   be encoded. */
hlcStatus_t hlcpX509NameAddValue(hlcX509Name_t *name, const hlcASNOid_t *oid, const hlcASNType_t *type,
                                 const binstr_t *bytes, int position)
{
    if (!name || !type || !bytes || (bytes->len && !bytes->data) ||
        name->elem_size != sizeof(hlcX509NameValue_t))
        return HLC_STATUS_BAD_ARGUMENT;
    /* Copied before grow, because bytes may point at a value inside this very name, which grow can
       move. If grow fails, the name is unchanged. */
    binstr_t copy = {0, NULL};
    if (binstr_dup(&copy, bytes) != HLC_STATUS_OK)
        return HLC_STATUS_NO_MEMORY;
    if (grow(name) != HLC_STATUS_OK) {
        binstr_free(&copy);
        return HLC_STATUS_NO_MEMORY;
    }
    hlcX509NameValue_t *e = elem(name, name->count);
    e->oid = oid;
    e->type = hlcpASNTypeBase(type);
    e->value = copy;
    e->next = NULL;
    if (position != 0 && name->count > 0)
        elem(name, name->count - 1)->next = e;
    name->count++;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcX509NameAddValue(hlcX509Name_t *name, const hlcASNOid_t *oid, const hlcASNType_t *type,
                                const binstr_t *bytes, int position)
{
    return hlcpX509NameAddValue(name, oid, type, bytes, position);
}

void hlcpX509NameFree(hlcX509Name_t *name)
{
    if (!name)
        return;
    for (uint64_t i = 0; name->data && i < name->count; i++)
        binstr_free(&elem(name, i)->value);
    hlcpVectorFree(name);
}

void hlcX509NameFree(hlcX509Name_t *name) { hlcpX509NameFree(name); }

hlcStatus_t hlcpX509NameCopy(hlcX509Name_t *dst, const hlcX509Name_t *src)
{
    if (!dst || !src)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = hlcpX509NameInit(dst);
    if (st != HLC_STATUS_OK)
        return st;
    /* Making room for all values at once spares the array from moving as they are added. */
    if (src->count && hlcpVectorExpandTo(dst, src->count) != HLC_STATUS_OK) {
        hlcpX509NameFree(dst);
        return HLC_STATUS_NO_MEMORY;
    }
    int position = 0;
    for (uint64_t i = 0; i < src->count; i++) {
        const hlcX509NameValue_t *e = elem(src, i);
        /* Rebuilds the positions from the links: RDNs of one and two values give 0, 0, 1. */
        position = starts_rdn(src, i) ? 0 : position + 1;
        st = hlcpX509NameAddValue(dst, e->oid, e->type, &e->value, position);
        if (st != HLC_STATUS_OK) {
            hlcpX509NameFree(dst);
            return st;
        }
    }
    return HLC_STATUS_OK;
}

hlcStatus_t hlcX509NameCopy(hlcX509Name_t *dst, const hlcX509Name_t *src) { return hlcpX509NameCopy(dst, src); }

/* Returns 0 for equal names and 1 otherwise, also when a pointer is NULL. The match is exact:
   order, string type and letter case all count. Comparing whether next is set keeps CN=a+O=b apart
   from CN=a followed by O=b. */
int hlcpX509NameCompare(const hlcX509Name_t *a, const hlcX509Name_t *b)
{
    if (!a || !b)
        return 1;
    if (a->count != b->count)
        return 1;
    for (uint64_t i = 0; i < a->count; i++) {
        const hlcX509NameValue_t *x = elem(a, i), *y = elem(b, i);
        /* The attribute type counts: CN=x is not O=x when issuers are matched. */
        if (x->oid != y->oid || x->type != y->type || !binstr_equals(&x->value, &y->value) ||
            (x->next != NULL) != (y->next != NULL))
            return 1;
    }
    return 0;
}

int hlcX509NameCompare(const hlcX509Name_t *a, const hlcX509Name_t *b) { return hlcpX509NameCompare(a, b); }

int hlcpX509NameForEach(const hlcX509Name_t *name, hlcX509NameForEachCb_t cb, void *user)
{
    if (!name || !cb)
        return HLC_STATUS_BAD_ARGUMENT;
    for (uint64_t i = 0; i < name->count; i++) {
        if (!starts_rdn(name, i))
            continue;
        int r = cb(elem(name, i), user);
        if (r)
            return r;
    }
    return 0;
}

int hlcX509NameForEach(const hlcX509Name_t *name, hlcX509NameForEachCb_t cb, void *user)
{
    return hlcpX509NameForEach(name, cb, user);
}

/* Expects the iterator on the Name and leaves it on the first value after the last RDN. result
   turns to OK with the first attribute, so an empty Name is a format error. After an error, name
   still holds the values added so far and the caller must free it. */
hlcStatus_t get_rdname(hlcpASNObjectIterator_t *it, hlcX509Name_t *name)
{
    if (!it || !it->object || !name)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = hlcpX509NameInit(name), result = HLC_STATUS_BAD_FORMAT;
    if (st != HLC_STATUS_OK)
        return st;
    hlcpASNObjectIteratorNext(it);
    while (it->value && it->value->type == &hlcASNTypeX509RelativeDistinguishedName) {
        hlcpASNObjectIteratorNext(it);
        int position = 0;
        while (it->value && it->value->type == &hlcASNTypeX509AttributeTypeAndValue) {
            uint64_t a = it->index;
            /* The OID is primitive, so the value sits right behind it; the parent tests catch an
               attribute that is too short. */
            const hlcASNValue_t *type = hlcpASNObjectValue(it->object, a + 1);
            const hlcASNValue_t *value = hlcpASNObjectValue(it->object, a + 2);
            if (!type || !value || type->parent != a || value->parent != a || !value->type)
                return HLC_STATUS_BAD_FORMAT;
            if (value->constructed)
                return HLC_STATUS_UNSUPPORTED;
            st = hlcpX509NameAddValue(name, hlcpASNOidTableLookup(&type->content), value->type, &value->content,
                                      position++);
            if (st != HLC_STATUS_OK)
                return st;
            result = HLC_STATUS_OK;
            /* After the last attribute this step leaves the RDN, and the outer loop tests where it
               landed without stepping again. */
            hlcpASNObjectIteratorNextSibling(it);
        }
    }
    return result;
}

static int encode_rdn(const hlcX509NameValue_t *v, void *user)
{
    hlcpASNObjectIterator_t *it = (hlcpASNObjectIterator_t *)user;
    /* Enters the RDN. Each attribute then opens a level of its own, which the -1 given with its
       value closes; the last call below closes the RDN. */
    hlcStatus_t st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeX509RelativeDistinguishedName, NULL, 1);
    for (; st == HLC_STATUS_OK && v; v = v->next) {
        /* An attribute the table does not know has no OID to write, and an
         * untyped value no tag. */
        if (!v->oid || !v->type || hlcpASNTypeTag(v->type)->tag_class > 3)
            return HLC_STATUS_BAD_ARGUMENT;
        if ((st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeX509AttributeTypeAndValue, NULL, 1)) != HLC_STATUS_OK ||
            (st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeX509AttributeType, v->oid->der, 0)) != HLC_STATUS_OK)
            break;
        st = hlcpASNEncodeIteratorAdd(it, v->type, &v->value, -1);
    }
    if (st == HLC_STATUS_OK)
        st = hlcpASNEncodeIteratorAdd(it, NULL, NULL, -1);
    return (int)st;
}

hlcStatus_t hlcpX509NameEncode(const hlcX509Name_t *name, hlcpASNObjectIterator_t *it)
{
    if (!name || !it)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeX509RDNSequence, NULL, 1);
    if (st != HLC_STATUS_OK)
        return st;
    /* encode_rdn returns its status as the callback result, so the first failure stops the walk
       and comes back here. */
    st = (hlcStatus_t)hlcpX509NameForEach(name, encode_rdn, it);
    if (st != HLC_STATUS_OK)
        return st;
    return hlcpASNEncodeIteratorAdd(it, NULL, NULL, -1);
}
