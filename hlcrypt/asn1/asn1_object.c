/* The ASN.1 object: its value array, decoding contexts, iterators and the
 * encode iterator that builds a tree for the encoder. */
#include "asn1_internal.h"

#include <string.h>

/* Keeps an ASN.1 tree as one flat array in which a value names its parent by index, with NONE for
   the top level. Decoding runs through a stack of contexts linked from the object: a context is
   pushed for a region, values are appended under its parent, typed, fetched and matched through
   its current index, and the context is popped afterwards. A failed fetch cuts the array back to
   that index. Iterators walk the same array, while the encode iterator appends to it and uses its
   own index as the currently open parent. */
#define NONE HLC_ASN_NO_INDEX

hlcStatus_t hlcpASNObjectInit(hlcASNObject_t *obj)
{
    if (!obj)
        return HLC_STATUS_BAD_ARGUMENT;
    memset(obj, 0, sizeof *obj);
    return hlcpVectorInit(&obj->values, 128, sizeof(hlcASNValue_t));
}

hlcStatus_t hlcASNObjectInit(hlcASNObject_t *obj) { return hlcpASNObjectInit(obj); }

void hlcpASNObjectFree(hlcASNObject_t *obj)
{
    if (!obj)
        return;
    hlcpVectorFree(&obj->values);
    binstr_free(&obj->input);
    /* Leaves a count of zero, so later lookups return NULL. Contexts are only unlinked here, since
       their storage belongs to whoever passed them to hlcpASNObjectCtxInit. */
    memset(obj, 0, sizeof *obj);
}

void hlcASNObjectFree(hlcASNObject_t *obj) { hlcpASNObjectFree(obj); }

/* ---- values ---- */

hlcASNValue_t *hlcpASNObjectValue(const hlcASNObject_t *obj, uint64_t index)
{
    /* The bound also turns NONE into NULL, which callers rely on when they look up a parent or
       current index that is not set. */
    if (!obj || index >= obj->values.count)
        return NULL;
    return (hlcASNValue_t *)hlcpVectorValue(&obj->values, index);
}

uint64_t hlcpASNObjectValueIdx(const hlcASNObject_t *obj, const hlcASNValue_t *v)
{
    if (!obj || !v)
        return NONE;
    return hlcpVectorValueIdx(&obj->values, v);
}

hlcASNValue_t *hlcpASNObjectValueHead(const hlcASNObject_t *obj, uint64_t index)
{
    hlcASNValue_t *v = hlcpASNObjectValue(obj, index);
    if (!v || v->parent == NONE || v->parent >= index)
        return NULL;
    return hlcpASNObjectValue(obj, v->parent);
}

uint64_t hlcpASNObjectValueDepth(const hlcASNObject_t *obj, const hlcASNValue_t *v)
{
    if (!obj || !v)
        return 0;
    uint64_t depth = 0, idx = hlcpASNObjectValueIdx(obj, v);
    /* Parents always precede their children, so the walk strictly descends. */
    while (v && v->parent != NONE && v->parent < idx) {
        depth++;
        idx = v->parent;
        v = hlcpASNObjectValue(obj, idx);
    }
    return depth;
}

hlcASNValue_t *hlcpASNObjectValuePrev(const hlcASNObject_t *obj, uint64_t index)
{
    hlcASNValue_t *v = hlcpASNObjectValue(obj, index);
    if (!v || index == 0)
        return NULL;
    /* The value just before index is either the parent, a sibling, or the last descendant of the
       previous sibling, so climbing its parents finds that sibling. With parents NONE, 0, 1, 0 and
       index 3, j goes from 2 (parent 1) to 1 (parent 0), and value 1 is returned. */
    uint64_t p = v->parent, j = index - 1;
    for (;;) {
        hlcASNValue_t *w = hlcpASNObjectValue(obj, j);
        if (!w)
            return NULL;
        if (w->parent == p)
            return w;
        /* A top-level value (parent none) has no earlier sibling inside a
         * decoded object; "smaller than P" treats none as the smallest. */
        if (w->parent == NONE || w->parent + 1 < p + 1 || w->parent >= j)
            return NULL;
        j = w->parent;
    }
}

hlcStatus_t hlcpASNObjectValueAlloc(hlcASNObject_t *obj)
{
    if (!obj || !obj->ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    if (hlcpVectorExpand(&obj->values) != HLC_STATUS_OK)
        return HLC_STATUS_NO_MEMORY;
    uint64_t idx = obj->values.count;
    /* Fetched from the vector directly because the slot lies one past the counted values, where
       hlcpASNObjectValue would return NULL. */
    hlcASNValue_t *v = (hlcASNValue_t *)hlcpVectorValue(&obj->values, idx);
    if (!v)
        return HLC_STATUS_NO_MEMORY;
    memset(v, 0, sizeof *v);
    v->parent = obj->ctx->parent;
    obj->values.count++;
    /* Fetching, tag matching, typing and revoking all act on this index, so it must be set before
       any of them. */
    obj->ctx->current = idx;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpASNObjectValueFetch(hlcASNObject_t *obj) { return hlcpX690Fetch(obj); }

hlcStatus_t hlcpASNObjectValueAllocAndFetch(hlcASNObject_t *obj)
{
    hlcStatus_t st = hlcpASNObjectValueAlloc(obj);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcpASNObjectValueFetch(obj);
    if (st != HLC_STATUS_OK)
        hlcpASNObjectRevoke(obj);
    return st;
}

hlcStatus_t hlcpASNObjectRevoke(hlcASNObject_t *obj)
{
    if (!obj || !obj->ctx || obj->ctx->current > obj->values.count)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Drops the current value together with everything appended after it, such as its children. A
       context that has allocated nothing yet holds NONE here and is refused above. */
    return hlcpVectorShrinkTo(&obj->values, obj->ctx->current);
}

void hlcpASNObjectValueTypeFixup(hlcASNObject_t *obj, const hlcASNType_t *t)
{
    if (!obj || !obj->ctx || !t || !t->base)
        return;
    hlcASNValue_t *v = hlcpASNObjectValue(obj, obj->ctx->current);
    /* Falls back to the base type only while the value still has exactly type t; a type chosen in
       the meantime is kept. Going through the context keeps its base, data and tag in step with
       the value. */
    if (v && v->type == t)
        hlcpASNObjectCtxInitType(obj, t->base);
}

int hlcpASNObjectValueMatchTag(hlcASNObject_t *obj)
{
    if (!obj || !obj->ctx)
        return 0;
    /* The expected tag comes from the context, so hlcpASNObjectCtxInitType has to run first. */
    return hlcpASNValueMatchTag(hlcpASNObjectValue(obj, obj->ctx->current), obj->ctx->tag);
}

/* ---- contexts ---- */

void hlcpASNObjectCtxInit(hlcASNObject_t *obj, hlcpASNObjectCtx_t *ctx, uint64_t parent,
                          const binstr_t *region)
{
    if (!obj || !ctx)
        return;
    memset(ctx, 0, sizeof *ctx);
    /* An explicit region wins; otherwise the parent's content is used. With neither, the region
       stays empty. */
    if (region) {
        ctx->region = *region;
    } else {
        hlcASNValue_t *p = hlcpASNObjectValue(obj, parent);
        if (p)
            ctx->region = p->content;
    }
    ctx->parent = parent;
    ctx->current = NONE;
    ctx->prev = obj->ctx;
    /* The object now points at the caller's ctx, which must stay alive until
       hlcpASNObjectCtxRestore pops it, in reverse order of the pushes. */
    obj->ctx = ctx;
}

void hlcpASNObjectCtxInitType(hlcASNObject_t *obj, const hlcASNType_t *t)
{
    if (!obj || !obj->ctx)
        return;
    hlcpASNObjectCtx_t *ctx = obj->ctx;
    ctx->type = t;
    ctx->base = hlcpASNTypeBase(t);
    ctx->data = hlcpASNTypeData(t);
    ctx->tag = hlcpASNTypeTag(ctx->base);
    /* Before the first allocation current is NONE, so only the context is typed. A newly allocated
       value is zeroed and gets its type only when this runs after the allocation. */
    hlcASNValue_t *v = hlcpASNObjectValue(obj, ctx->current);
    if (v)
        v->type = t;
}

void hlcpASNObjectCtxInitValue(hlcASNObject_t *obj, uint64_t index)
{
    if (!obj || !obj->ctx)
        return;
    hlcASNValue_t *v = hlcpASNObjectValue(obj, index);
    if (!v)
        return;
    /* Reuses an existing slot instead of appending: the old contents are lost, the count stays the
       same and the value moves under this context's parent. */
    memset(v, 0, sizeof *v);
    obj->ctx->current = index;
    v->parent = obj->ctx->parent;
}

void hlcpASNObjectCtxRestore(hlcASNObject_t *obj)
{
    if (obj && obj->ctx)
        obj->ctx = obj->ctx->prev;
}

hlcpASNObjectCtx_t *asnp_object_cursor(const hlcASNObject_t *obj)
{
    return obj ? obj->ctx : NULL;
}

hlcStatus_t hlcpASNObjectStackDepthCheck(const hlcASNObject_t *obj)
{
    /* An object that is not being decoded has no stack base to measure from. */
    if (!obj || !obj->stack_base)
        return HLC_STATUS_RECURSION_TOO_DEEP;
    return stack_depth_check(obj->stack_base, obj->stack_limit);
}

/* ---- iterators ---- */

static void iter_take(hlcpASNObjectIterator_t *it)
{
    it->value = hlcpASNObjectValue(it->object, it->index);
}

hlcStatus_t hlcpASNObjectIteratorInit(hlcpASNObjectIterator_t *it, hlcASNObject_t *obj, void *user)
{
    if (!it)
        return HLC_STATUS_BAD_ARGUMENT;
    it->object = obj;
    it->index = 0;
    it->user = user;
    iter_take(it);
    return HLC_STATUS_OK;
}

static uint64_t iter_count(const hlcpASNObjectIterator_t *it)
{
    return it->object ? it->object->values.count : 0;
}

hlcStatus_t hlcpASNObjectIteratorNext(hlcpASNObjectIterator_t *it)
{
    if (!it)
        return HLC_STATUS_BAD_ARGUMENT;
    if (it->index >= iter_count(it))
        return HLC_STATUS_END_OF_DATA;
    it->index++;
    /* Stepping off the last value still succeeds, with a NULL value; the end is reported one call
       later. With two values, the calls give value 1, then NULL, then HLC_STATUS_END_OF_DATA. */
    iter_take(it);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpASNObjectIteratorNextSibling(hlcpASNObjectIterator_t *it)
{
    if (!it)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t count = iter_count(it);
    if (it->index >= count) {
        it->value = NULL;
        return HLC_STATUS_END_OF_DATA;
    }
    /* Parent indices compared with "none" (top level) as the smallest, so a
     * top-level value's subtree is skipped like any other. */
    uint64_t p1 = hlcpASNObjectValue(it->object, it->index)->parent + 1;
    for (;;) {
        it->index++;
        if (it->index >= count) {
            it->index = count;
            it->value = NULL;
            return HLC_STATUS_END_OF_DATA;
        }
        hlcASNValue_t *v = hlcpASNObjectValue(it->object, it->index);
        /* Descendants have larger parent indices and are passed over. After a last child this
           stops at a value of an outer level, so a caller wanting strict siblings must compare
           parents. */
        if (v->parent + 1 <= p1) {
            it->value = v;
            return HLC_STATUS_OK;
        }
    }
}

hlcStatus_t hlcpASNObjectIteratorSkip(hlcpASNObjectIterator_t *it, uint64_t n)
{
    if (!it)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t count = iter_count(it);
    /* Comparing with the remaining count avoids overflow for a huge n. With 5 values at index 2, n
       = 2 is accepted and n = 3 leaves the iterator unmoved. */
    if (it->index >= count || n >= count - it->index)
        return HLC_STATUS_END_OF_DATA;
    it->index += n;
    iter_take(it);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpASNObjectIteratorSeek(hlcpASNObjectIterator_t *it, uint64_t position)
{
    (void)it;
    (void)position;
    return HLC_STATUS_NOT_IMPLEMENTED;
}

hlcStatus_t hlcpASNObjectIteratorValidate(const hlcpASNObjectIterator_t *it)
{
    if (!it || it->index >= iter_count(it) || !it->value)
        return HLC_STATUS_FAIL;
    return HLC_STATUS_OK;
}

/* ---- encode iterator ---- */

hlcStatus_t hlcpASNEncodeIteratorInit(hlcpASNObjectIterator_t *it, hlcASNObject_t *obj, void *user)
{
    if (!it)
        return HLC_STATUS_BAD_ARGUMENT;
    it->object = obj;
    /* No element is open yet, so the first value added becomes top level. */
    it->index = NONE;
    it->value = NULL;
    it->user = user;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpASNEncodeIteratorAdd(hlcpASNObjectIterator_t *it, const hlcASNType_t *t,
                                     const binstr_t *bytes, int step)
{
    if (!it || !it->object)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcASNObject_t *obj = it->object;
    /* The encoder takes missing content data to mean that children supply the content, so a length
       without data would be lost silently. */
    if (bytes && bytes->len && !bytes->data)
        return HLC_STATUS_BAD_ARGUMENT;

    /* A negative step with neither type nor bytes adds nothing and only closes levels. */
    if (t || bytes || step >= 0) {
        if (hlcpVectorExpand(&obj->values) != HLC_STATUS_OK)
            return HLC_STATUS_NO_MEMORY;
        uint64_t idx = obj->values.count;
        hlcASNValue_t *v = (hlcASNValue_t *)hlcpVectorValue(&obj->values, idx);
        if (!v)
            return HLC_STATUS_NO_MEMORY;
        memset(v, 0, sizeof *v);
        v->type = t;
        v->parent = it->index;
        if (bytes) {
            if (t && hlcpASNTypeBase(t) == &hlcASNTypeOBJECT_IDENTIFIER) {
                /* An OID arrives as its complete DER (a record's der); a
                 * malformed one is refused rather than encoded as garbage. */
                hlcStatus_t st = hlcpX690FetchBlob2(v, bytes);
                if (st != HLC_STATUS_OK)
                    return st;
            } else if (!t) {
                /* Untyped bytes count as a finished element, which the encoder copies verbatim
                   without writing a header. */
                v->raw = *bytes;
                v->content = *bytes;
            } else {
                /* Only the pointer and length are taken, so the caller's bytes must stay valid
                   until the tree is encoded. */
                v->content = *bytes;
            }
        }
        if (t)
            hlcpASNValueSetType(v, t);
        /* Counted last, so an early return above leaves the tree as it was. */
        obj->values.count++;
        it->value = v;
        /* A positive step opens this value for the ones that follow; zero leaves the open parent
           as it is. */
        if (step > 0)
            it->index = idx;
    }

    for (int s = step; s < 0; s++) {
        hlcASNValue_t *open = hlcpASNObjectValue(obj, it->index);
        /* The outermost open value is never closed: with value 0 at top level and value 1 open
           inside it, a step of -5 stops at 0, and later values still become its children. */
        if (!open || open->parent == NONE)
            break;
        it->index = open->parent;
    }
    return HLC_STATUS_OK;
}
