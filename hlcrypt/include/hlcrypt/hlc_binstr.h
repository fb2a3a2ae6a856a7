/* Byte strings, growable arrays and the recursion guard. */
#ifndef HLCRYPT_HLC_BINSTR_H
#define HLCRYPT_HLC_BINSTR_H

#include "hlc_defs.h"

HLC_BEGIN_DECLS

/* A byte string that either borrows caller memory or owns a heap buffer;
 * the owner of the record knows which. Field order is interface. */
typedef struct binstr_st {
    uint64_t len;
    uint8_t *data;
} binstr_t;

/* A growable array of fixed-size elements. Field order is interface. */
typedef struct hlcpVector_st {
    void *data;
    uint64_t count;
    uint64_t capacity;
    uint64_t elem_size;
} hlcpVector_t;

HLC_API binstr_t *__binstr_init(binstr_t *b, const void *data, uint64_t len);
HLC_API hlcStatus_t binstr_alloc(binstr_t *b, uint64_t len);
HLC_API hlcStatus_t binstr_realloc(binstr_t *b, uint64_t len);
HLC_API void binstr_free(binstr_t *b);
HLC_API hlcStatus_t binstr_dup(binstr_t *dst, const binstr_t *src);
HLC_API int binstr_available(const binstr_t *b, uint64_t offset, uint64_t n);
HLC_API int binstr_equals(const binstr_t *a, const binstr_t *b);
/* 0 when inner lies wholly inside outer, 1 otherwise. */
HLC_API int binstr_contains(const binstr_t *outer, const binstr_t *inner);
HLC_API hlcStatus_t binstr_copy(binstr_t *dst, const void *src, uint64_t len);

HLC_API hlcStatus_t hlcpVectorInit(hlcpVector_t *v, uint64_t capacity, uint64_t elem_size);
HLC_API hlcpVector_t *hlcpVectorFree(hlcpVector_t *v);
HLC_API hlcStatus_t hlcpVectorExpandTo(hlcpVector_t *v, uint64_t capacity);
HLC_API hlcStatus_t hlcpVectorExpand(hlcpVector_t *v);
HLC_API hlcStatus_t hlcpVectorShrinkTo(hlcpVector_t *v, uint64_t n);
HLC_API hlcStatus_t hlcpVectorShrink(hlcpVector_t *v);
/* Element at index, bounded by the capacity (not the count); null beyond it. */
HLC_API void *hlcpVectorValue(const hlcpVector_t *v, uint64_t index);
HLC_API uint64_t hlcpVectorValueIdx(const hlcpVector_t *v, const void *elem);

/* 8 when the stack has grown more than limit bytes (0 means 4096) from base, else 0. */
HLC_API hlcStatus_t stack_depth_check(const void *base, int64_t limit);

HLC_END_DECLS

#endif
