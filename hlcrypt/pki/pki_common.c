/* What certificates, CRLs and requests share: the check that a decoded tree
 * holds all of its input, the extension list and its reader. */
#include "pki_internal.h"

#include <stdlib.h>
#include <string.h>

/* Checks decoded trees for completeness and turns their extensions into linked lists. The
   completeness check follows each structured value's members through its bytes and refuses gaps
   and leftovers. Extension entries sit on circular lists whose head is a link without an entry, so
   the list helpers need no special case at the ends. The entries point into the decoded values
   instead of copying them, so they are usable only while those bytes exist. */
#define NONE HLC_ASN_NO_INDEX

/* Values whose content the schema fully describes as a run of members. */
static int is_structured(const hlcASNObject_t *obj, uint64_t i, const uint8_t *has_child)
{
    const hlcASNValue_t *v = hlcpASNObjectValue(obj, i);
    if (!v || !v->type)
        return 0;
    if (v->type == &hlcASNTypeEXPLICIT || hlcp_asn_is_constructed_base(hlcpASNTypeBase(v->type)))
        return 1;
    /* An OCTET STRING decoded further (an extension's value) must hold
     * exactly what was decoded from it. */
    return hlcpASNTypeBase(v->type) == &hlcASNTypeOCTET_STRING && has_child[i];
}

/* Works in three passes: start a cursor at each value's content, move it past each member in turn,
   then see that it stopped at the end. If a SEQUENCE has 5 content bytes and its one decoded
   member takes 3, the cursor stops at 3 and the tree is refused. */
hlcStatus_t hlcp_pki_check_fully_decoded(const hlcASNObject_t *obj)
{
    if (!obj)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t n = obj->values.count;
    if (n == 0)
        return HLC_STATUS_BAD_FORMAT;
    /* cursor[i]: where the next member of value i must begin. */
    const uint8_t **cursor = calloc((size_t)n, sizeof *cursor);
    uint8_t *has_child = calloc((size_t)n, 1);
    if (!cursor || !has_child) {
        free(cursor);
        free(has_child);
        return HLC_STATUS_NO_MEMORY;
    }
    hlcStatus_t st = HLC_STATUS_OK;
    for (uint64_t i = 0; i < n; i++) {
        const hlcASNValue_t *v = hlcpASNObjectValue(obj, i);
        cursor[i] = v->content.data;
        if (v->parent != NONE) {
            /* A parent must come before its members. This also keeps the index within both arrays,
               as i is below n. */
            if (v->parent >= i) {
                st = HLC_STATUS_BAD_FORMAT;
                break;
            }
            has_child[v->parent] = 1;
        }
    }
    for (uint64_t i = 0; st == HLC_STATUS_OK && i < n; i++) {
        const hlcASNValue_t *v = hlcpASNObjectValue(obj, i);
        if (v->parent == NONE || !is_structured(obj, v->parent, has_child))
            continue;
        /* A member that starts anywhere but at the cursor means that bytes before it were not
           decoded. */
        if (v->raw.data != cursor[v->parent])
            st = HLC_STATUS_BAD_FORMAT;
        cursor[v->parent] = v->raw.data + v->raw.len;
    }
    for (uint64_t i = 0; st == HLC_STATUS_OK && i < n; i++) {
        const hlcASNValue_t *v = hlcpASNObjectValue(obj, i);
        /* A structured value without members still has its cursor at the start, so it passes only
           if its content is empty. */
        if (is_structured(obj, i, has_child) && cursor[i] != v->content.data + v->content.len)
            st = HLC_STATUS_BAD_FORMAT;
    }
    free(cursor);
    free(has_child);
    return st;
}

/* Null can mean that the value is missing, that it is not a primitive OBJECT IDENTIFIER, or that
   the table has no record of it. */
const hlcASNOid_t *hlcp_pki_oid_at(const hlcASNObject_t *obj, uint64_t index)
{
    const hlcASNValue_t *v = hlcpASNObjectValue(obj, index);
    if (!v || v->tag_class != 0 || v->tag_number != 6 || v->constructed)
        return NULL;
    return hlcpASNOidTableLookup(&v->content);
}

/* ---- lists ---- */

void hlcp_x509_list_init(hlcX509Link_t *head)
{
    /* An empty list is a head that points to itself both ways; a zero-filled head is not a valid
       list. */
    head->next = head;
    head->prev = head;
}

void hlcp_x509_list_add_tail(hlcX509Link_t *head, hlcX509Link_t *link)
{
    link->prev = head->prev;
    link->next = head;
    head->prev->next = link;
    head->prev = link;
}

void hlcp_x509_list_unlink(hlcX509Link_t *link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    /* The removed link is left pointing to itself, so unlinking it again changes no other link. */
    link->next = link;
    link->prev = link;
}

void hlcp_x509_list_moved(hlcX509Link_t *head, const hlcX509Link_t *old_head)
{
    /* An empty list still points to its old head, so it is set up again. Otherwise the first and
       last links are turned to the new address. old_head is only compared, never read. */
    if (head->next == old_head) {
        hlcp_x509_list_init(head);
        return;
    }
    head->next->prev = head;
    head->prev->next = head;
}

/* ---- extensions ---- */

void hlcp_x509_free_extensions(hlcX509Link_t *head, hlcX509KeyUsage_t **key_usage)
{
    /* A null next means the head was never initialised, so there is nothing to release. */
    if (!head || !head->next)
        return;
    while (head->next != head) {
        hlcX509Link_t *l = head->next;
        hlcp_x509_list_unlink(l);
        /* Freeing the link frees the whole entry, which works only while the link is the first
           member of an entry. */
        free(l);
    }
    /* The keyUsage entry was itself on the list and is already freed, so the pointer is only
       cleared. */
    if (key_usage)
        *key_usage = NULL;
}

static hlcStatus_t key_usage_bits(const hlcASNValue_t *bs, uint32_t *bits)
{
    if (!bs || bs->tag_class != 0 || bs->tag_number != 3 || bs->constructed)
        return HLC_STATUS_BAD_FORMAT;
    uint32_t x = 0;
    for (uint64_t i = 0; i < bs->content.len; i++)
        x = (x << 8) | bs->content.data[i];
    /* The count of unused bits is the byte just before content, so it is read only when content is
       not empty. */
    unsigned unused = bs->content.len ? (unsigned)(bs->content.data[-1] & 7) : 0;
    *bits = x >> unused;
    /* A keyUsage with no bit set is refused. */
    return *bits ? HLC_STATUS_OK : HLC_STATUS_BAD_FORMAT;
}

static int already_listed(const hlcX509Link_t *head, const hlcASNOid_t *oid)
{
    for (const hlcX509Link_t *l = head->next; l != head; l = l->next)
        if (((const hlcX509Extension_t *)l)->oid == oid)
            return 1;
    return 0;
}

/* One Extension at index e: its entry, appended to the list. */
static hlcStatus_t read_extension(const hlcASNObject_t *obj, uint64_t e, hlcX509Link_t *head,
                                  hlcX509KeyUsage_t **key_usage)
{
    /* Members follow the extension in order. For e = 10 the OID is at 11; the OCTET STRING is at
       13 if a critical flag stands at 12, and at 12 if there is none. */
    uint64_t i = e + 1;
    const hlcASNValue_t *v = hlcpASNObjectValue(obj, i);
    if (!v || v->parent != e || v->tag_class != 0 || v->tag_number != 6)
        return HLC_STATUS_BAD_FORMAT;
    const hlcASNOid_t *oid = hlcpASNOidTableLookup(&v->content);
    /* One extension of a kind: a second keyUsage or basicConstraints would
     * leave it open which one counts. */
    if (oid && already_listed(head, oid))
        return HLC_STATUS_BAD_FORMAT;
    int critical = 0;
    v = hlcpASNObjectValue(obj, ++i);
    if (v && v->parent == e && v->tag_class == 0 && v->tag_number == 1) {
        critical = v->content.len == 1 && v->content.data[0] == 0xFF;
        v = hlcpASNObjectValue(obj, ++i);
    }
    if (!v || v->parent != e || v->tag_class != 0 || v->tag_number != 4)
        return HLC_STATUS_BAD_FORMAT;
    uint64_t value_index = i;
    /* raw includes the OCTET STRING's header, and the bytes are shared with the decoded value, not
       copied. */
    binstr_t value = v->raw;

    hlcX509Extension_t *entry;
    if (oid == &hlcASNOidid_ce_keyUsage) {
        /* The BIT STRING is decoded as a member of the OCTET STRING, so it comes directly after
           it. */
        const hlcASNValue_t *bs = hlcpASNObjectValue(obj, value_index + 1);
        uint32_t bits = 0;
        if (!bs || bs->parent != value_index)
            return HLC_STATUS_BAD_FORMAT;
        hlcStatus_t st = key_usage_bits(bs, &bits);
        if (st != HLC_STATUS_OK)
            return st;
        hlcX509KeyUsage_t *ku = calloc(1, sizeof *ku);
        if (!ku)
            return HLC_STATUS_NO_MEMORY;
        ku->bits = bits;
        *key_usage = ku;
        /* The cast relies on a keyUsage record beginning with a plain extension entry, so that
           both kinds can share one list. */
        entry = (hlcX509Extension_t *)ku;
    } else {
        entry = calloc(1, sizeof *entry);
        if (!entry)
            return HLC_STATUS_NO_MEMORY;
    }
    /* oid is null for an extension the table does not know; the entry is kept all the same, with
       its critical flag. */
    entry->oid = oid;
    entry->critical = critical;
    entry->value = value;
    hlcp_x509_list_add_tail(head, &entry->link);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcp_x509_read_extensions(hlcpASNObjectIterator_t *it, hlcX509Link_t *head,
                                      hlcX509KeyUsage_t **key_usage)
{
    if (!it || !it->value || !head || !key_usage)
        return HLC_STATUS_BAD_ARGUMENT;
    const hlcASNObject_t *obj = it->object;
    uint64_t list = it->index;
    /* The last link and the keyUsage pointer are remembered so that a failure can undo just what
       this call added. */
    hlcX509Link_t *before = head->prev;
    hlcX509KeyUsage_t *ku_before = *key_usage;
    hlcStatus_t st = HLC_STATUS_OK;
    hlcpASNObjectIteratorNext(it);
    /* Stops at the first value that is not an extension of this list, and leaves the iterator
       there for the caller. */
    while (it->value && it->value->parent == list && it->value->type == &hlcASNTypeX509Extension) {
        st = read_extension(obj, it->index, head, key_usage);
        if (st != HLC_STATUS_OK)
            break;
        hlcpASNObjectIteratorNextSibling(it);
    }
    if (st != HLC_STATUS_OK) {
        /* New entries are taken off the tail until the old last link is reached; entries from
           before the call stay. */
        while (head->prev != before) {
            hlcX509Link_t *l = head->prev;
            hlcp_x509_list_unlink(l);
            free(l);
        }
        *key_usage = ku_before;
    }
    return st;
}
