/* Byte strings, growable arrays and the recursion guard. */
#include "internal.h"

#include <stdlib.h>
#include <string.h>

/* Manages length-counted byte strings and growable arrays, and measures stack depth. The alloc,
   realloc and dup functions give a string a heap buffer for binstr_free to release, whereas
   __binstr_init merely points it at the caller's bytes, so such a view must not be freed unless
   those bytes came from malloc. A vector records its capacity at init and gets memory on the first
   expand; nothing here raises count, which is left to the code that fills the slots. */
binstr_t *__binstr_init(binstr_t *b, const void *data, uint64_t len)
{
    if (!b)
        return b;
    b->data = (uint8_t *)data;
    b->len = len;
    return b;
}

/* A buffer that b already holds is not released, so free it first. */
hlcStatus_t binstr_alloc(binstr_t *b, uint64_t len)
{
    if (!b)
        return HLC_STATUS_BAD_ARGUMENT;
    /* At least one byte is requested because malloc(0) may return null, which would pass for lack
       of memory. */
    uint8_t *p = malloc(len ? len : 1);
    if (!p)
        return HLC_STATUS_NO_MEMORY;
    b->data = p;
    b->len = len;
    return HLC_STATUS_OK;
}

hlcStatus_t binstr_realloc(binstr_t *b, uint64_t len)
{
    if (!b)
        return HLC_STATUS_BAD_ARGUMENT;
    uint8_t *p = realloc(b->data, len ? len : 1);
    /* On failure b keeps its old buffer and length. */
    if (!p)
        return HLC_STATUS_NO_MEMORY;
    b->data = p;
    b->len = len;
    return HLC_STATUS_OK;
}

void binstr_free(binstr_t *b)
{
    if (b && b->data) {
        free(b->data);
        b->data = NULL;
        b->len = 0;
    }
}

hlcStatus_t binstr_dup(binstr_t *dst, const binstr_t *src)
{
    if (!dst || !src || (src->len && !src->data))
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = binstr_alloc(dst, src->len);
    if (st == HLC_STATUS_OK && src->len)
        memcpy(dst->data, src->data, src->len);
    return st;
}

int binstr_available(const binstr_t *b, uint64_t offset, uint64_t n)
{
    /* The sum may wrap: offset 2^64-1 with n 2 gives end 1, which the end >= offset test rejects. */
    uint64_t end = offset + n;
    return b && end >= offset && end <= b->len;
}

int binstr_equals(const binstr_t *a, const binstr_t *b)
{
    if (!a || !b || a->len != b->len)
        return 0;
    return a->len == 0 || memcmp(a->data, b->data, a->len) == 0;
}

int binstr_contains(const binstr_t *outer, const binstr_t *inner)
{
    uintptr_t os = (uintptr_t)outer->data, is = (uintptr_t)inner->data;
    /* Returns 0 when inner lies wholly within outer and 1 otherwise; addresses are compared, not
       contents. */
    return (is >= os && is + inner->len <= os + outer->len) ? 0 : 1;
}

hlcStatus_t binstr_copy(binstr_t *dst, const void *src, uint64_t len)
{
    if (!dst || !dst->data || !src)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The length must match exactly; a shorter source is refused as well. */
    if (len != dst->len)
        return HLC_STATUS_BAD_LENGTH;
    memcpy(dst->data, src, len);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpVectorInit(hlcpVector_t *v, uint64_t capacity, uint64_t elem_size)
{
    if (!v)
        return HLC_STATUS_BAD_ARGUMENT;
    memset(v, 0, sizeof *v);
    if (elem_size && capacity > UINT64_MAX / elem_size)
        return HLC_STATUS_BAD_ARGUMENT;
    v->capacity = capacity;
    v->elem_size = elem_size;
    return HLC_STATUS_OK;
}

hlcpVector_t *hlcpVectorFree(hlcpVector_t *v)
{
    if (v) {
        /* Capacity and element size survive, so a later expand allocates the vector afresh. */
        free(v->data);
        v->data = NULL;
        v->count = 0;
    }
    return v;
}

hlcStatus_t hlcpVectorExpandTo(hlcpVector_t *v, uint64_t capacity)
{
    if (!v)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Overflow here would hand back a short buffer that callers then fill past its end. */
    if (v->elem_size && capacity > UINT64_MAX / v->elem_size)
        return HLC_STATUS_NO_MEMORY;
    uint64_t bytes = capacity * v->elem_size;
    void *p = realloc(v->data, bytes ? bytes : 1);
    if (!p)
        return HLC_STATUS_NO_MEMORY;
    v->data = p;
    v->capacity = capacity;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpVectorExpand(hlcpVector_t *v)
{
    if (!v)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The first call allocates the capacity given at init; later ones double it when full, for
       example from 8 to 16. */
    if (!v->data)
        return hlcpVectorExpandTo(v, v->capacity);
    if (v->count == v->capacity)
        return hlcpVectorExpandTo(v, v->capacity * 2);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpVectorShrinkTo(hlcpVector_t *v, uint64_t n)
{
    if (!v || n > v->count)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Only the count drops; the memory and the elements beyond it stay as they are. */
    v->count = n;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpVectorShrink(hlcpVector_t *v)
{
    return hlcpVectorShrinkTo(v, v ? v->count : 0);
}

void *hlcpVectorValue(const hlcpVector_t *v, uint64_t index)
{
    /* The bound is capacity, not count, so a slot that is allocated but not yet counted can be
       fetched for filling. */
    if (!v || !v->data || index >= v->capacity)
        return NULL;
    return (uint8_t *)v->data + index * v->elem_size;
}

uint64_t hlcpVectorValueIdx(const hlcpVector_t *v, const void *elem)
{
    if (!v || !v->elem_size)
        return 0;
    /* elem must point into the vector's data. A pointer inside an element gives that element's
       index: byte 50 with size 24 gives 2. */
    return (uint64_t)((const uint8_t *)elem - (const uint8_t *)v->data) / v->elem_size;
}

__attribute__((noinline)) hlcStatus_t stack_depth_check(const void *base, int64_t limit)
{
    /* The frame address, not a local's: with AddressSanitizer's fake stacks
     * locals live on the heap and their addresses say nothing of depth. */
    const void *here = __builtin_frame_address(0);
    if (limit == 0)
        limit = 4096;
    /* The absolute distance works whichever way the stack grows; base is an address taken in an
       outer frame. */
    intptr_t d = (intptr_t)here - (intptr_t)base;
    uint64_t dist = d < 0 ? (uint64_t)(-d) : (uint64_t)d;
    return dist > (uint64_t)limit ? HLC_STATUS_RECURSION_TOO_DEEP : HLC_STATUS_OK;
}
