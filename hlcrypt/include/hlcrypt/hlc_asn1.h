/* The table-driven ASN.1 engine: type descriptors, decoded and encodable
 * value trees, BER/DER decoding, DER encoding and ASN.1 times. */
#ifndef HLCRYPT_HLC_ASN1_H
#define HLCRYPT_HLC_ASN1_H

#include <time.h>

#include "hlc_binstr.h"

HLC_BEGIN_DECLS

/* The library's own tag class of ANY, ANY DEFINED BY and CHOICE: it matches every tag. */
#define HLC_ASN_CLASS_ANY 4u
/* Member flag of an OPTIONAL (or DEFAULT) member. */
#define HLC_ASN_OPTIONAL 0x80000000u

/* Index meaning "none": top level, or before the first value. */
#define HLC_ASN_NO_INDEX UINT64_MAX

/* Field order is interface. */
typedef struct hlcASNTag_st {
    uint16_t is_explicit;
    uint16_t tag_class;
    uint16_t tag_number;
} hlcASNTag_t;

/* A type is a chain of descriptors through `base` ending in a primitive
 * descriptor. A member table ends with an entry whose tag and base are both
 * null. Field order is interface. */
typedef struct hlcASNType_st {
    const hlcASNTag_t *tag;
    const struct hlcASNType_st *base;
    const void *data;
    const char *name;
    uint32_t flags;
} hlcASNType_t;

/* Field order is interface. */
typedef struct hlcASNValue_st {
    binstr_t raw;
    binstr_t content;
    const hlcASNType_t *type;
    uint64_t parent;
    uint32_t constructed;
    uint32_t tag_class;
    uint32_t tag_number;
    uint8_t unused_bits : 3;
} hlcASNValue_t;

struct hlcpASNObjectCtx_st;

/* Field order is interface. */
typedef struct hlcASNObject_st {
    binstr_t input;
    hlcpVector_t values;
    const void *stack_base;
    int64_t stack_limit;
    struct hlcpASNObjectCtx_st *ctx;
} hlcASNObject_t;

/* A decoding context; contexts live in the decoding routines' frames and
 * form a stack through `prev`. Field order is interface. */
typedef struct hlcpASNObjectCtx_st {
    binstr_t region;
    uint64_t parent;
    uint64_t current;
    const hlcASNType_t *type;
    const hlcASNTag_t *tag;
    const hlcASNType_t *base;
    const void *data;
    struct hlcpASNObjectCtx_st *prev;
} hlcpASNObjectCtx_t;

/* Walks a decoded object; as an encode iterator, `index` is the open
 * constructed value and `value` the value added last. Field order is interface. */
typedef struct hlcpASNObjectIterator_st {
    hlcASNObject_t *object;
    uint64_t index;
    hlcASNValue_t *value;
    void *user;
} hlcpASNObjectIterator_t;

/* Field order is interface. */
typedef struct hlcASNTypeOps_st {
    hlcStatus_t (*stub)(hlcASNObject_t *obj);
    hlcStatus_t (*decode)(hlcASNObject_t *obj);
} hlcASNTypeOps_t;

/* Bytes are written right to left, in front of buffer + offset. Field order is interface. */
typedef struct hlcpASNEncodeCursor_st {
    uint64_t offset;
    uint8_t *buffer;
} hlcpASNEncodeCursor_t;

/* Primitive descriptors. */
HLC_API extern const hlcASNType_t hlcASNTypeNULL_TYPE;
HLC_API extern const hlcASNType_t hlcASNTypeEXPLICIT;
HLC_API extern const hlcASNType_t hlcASNTypeSEQUENCE;
HLC_API extern const hlcASNType_t hlcASNTypeSEQUENCE_OF;
HLC_API extern const hlcASNType_t hlcASNTypeSET;
HLC_API extern const hlcASNType_t hlcASNTypeSET_OF;
HLC_API extern const hlcASNType_t hlcASNTypeANY;
HLC_API extern const hlcASNType_t hlcASNTypeANY_DEFBY_INT;
HLC_API extern const hlcASNType_t hlcASNTypeANY_DEFBY_OID;
HLC_API extern const hlcASNType_t hlcASNTypeCHOICE;
HLC_API extern const hlcASNType_t hlcASNTypeBOOLEAN;
HLC_API extern const hlcASNType_t hlcASNTypeINTEGER;
HLC_API extern const hlcASNType_t hlcASNTypeENUMERATED;
HLC_API extern const hlcASNType_t hlcASNTypeOBJECT_IDENTIFIER;
HLC_API extern const hlcASNType_t hlcASNTypeBIT_STRING;
HLC_API extern const hlcASNType_t hlcASNTypeOCTET_STRING;
HLC_API extern const hlcASNType_t hlcASNTypeIA5String;
HLC_API extern const hlcASNType_t hlcASNTypePrintableString;
HLC_API extern const hlcASNType_t hlcASNTypeTeletexString;
HLC_API extern const hlcASNType_t hlcASNTypeNumericString;
HLC_API extern const hlcASNType_t hlcASNTypeUniversalString;
HLC_API extern const hlcASNType_t hlcASNTypeUTF8String;
HLC_API extern const hlcASNType_t hlcASNTypeBMPString;
HLC_API extern const hlcASNType_t hlcASNTypeUTCTime;
HLC_API extern const hlcASNType_t hlcASNTypeGeneralizedTime;

/* Context-specific tag records. */
HLC_API extern const hlcASNTag_t hlcASNTagimplicit0, hlcASNTagimplicit1, hlcASNTagimplicit2,
    hlcASNTagimplicit3, hlcASNTagimplicit4, hlcASNTagimplicit5, hlcASNTagimplicit6,
    hlcASNTagimplicit7, hlcASNTagimplicit8, hlcASNTagimplicit26, hlcASNTagimplicit27;
HLC_API extern const hlcASNTag_t hlcASNTagexplicit0, hlcASNTagexplicit1, hlcASNTagexplicit2,
    hlcASNTagexplicit3;

/* Per-type operations, chosen from the effective tag of the base type. */
HLC_API extern const hlcASNTypeOps_t hlcASNTypeOpsSEQUENCE;
HLC_API extern const hlcASNTypeOps_t hlcASNTypeOpsSET;
HLC_API extern const hlcASNTypeOps_t hlcASNTypeOpsANY;
HLC_API extern const hlcASNTypeOps_t hlcASNTypeOpsCHOICE;
HLC_API extern const hlcASNTypeOps_t hlcASNTypeOpsOBJECT_IDENTIFIER;
HLC_API extern const hlcASNTypeOps_t hlcASNTypeOpsBIT_STRING;
HLC_API extern const hlcASNTypeOps_t hlcASNTypeOpsOCTET_STRING;

/* Type queries. */
HLC_API int hlcpASNTypeOk(const hlcASNType_t *t);
HLC_API const hlcASNType_t *hlcpASNTypeBase(const hlcASNType_t *t);
HLC_API const hlcASNTag_t *hlcpASNTypeTag(const hlcASNType_t *t);
HLC_API const void *hlcpASNTypeData(const hlcASNType_t *t);
HLC_API void hlcpASNValueSetType(hlcASNValue_t *v, const hlcASNType_t *t);

/* Object lifetime. */
HLC_API hlcStatus_t hlcASNObjectInit(hlcASNObject_t *obj);
HLC_API hlcStatus_t hlcpASNObjectInit(hlcASNObject_t *obj);
HLC_API void hlcASNObjectFree(hlcASNObject_t *obj);
HLC_API void hlcpASNObjectFree(hlcASNObject_t *obj);

/* Values. */
HLC_API hlcASNValue_t *hlcpASNObjectValue(const hlcASNObject_t *obj, uint64_t index);
HLC_API uint64_t hlcpASNObjectValueIdx(const hlcASNObject_t *obj, const hlcASNValue_t *v);
HLC_API hlcASNValue_t *hlcpASNObjectValueHead(const hlcASNObject_t *obj, uint64_t index);
HLC_API uint64_t hlcpASNObjectValueDepth(const hlcASNObject_t *obj, const hlcASNValue_t *v);
HLC_API hlcASNValue_t *hlcpASNObjectValuePrev(const hlcASNObject_t *obj, uint64_t index);
HLC_API hlcStatus_t hlcpASNObjectValueAlloc(hlcASNObject_t *obj);
HLC_API hlcStatus_t hlcpASNObjectValueFetch(hlcASNObject_t *obj);
HLC_API hlcStatus_t hlcpASNObjectValueAllocAndFetch(hlcASNObject_t *obj);
HLC_API hlcStatus_t hlcpASNObjectRevoke(hlcASNObject_t *obj);
HLC_API void hlcpASNObjectValueTypeFixup(hlcASNObject_t *obj, const hlcASNType_t *t);
HLC_API int hlcpASNValueMatchTag(const hlcASNValue_t *v, const hlcASNTag_t *tag);
HLC_API int hlcpASNObjectValueMatchTag(hlcASNObject_t *obj);
HLC_API hlcStatus_t hlcpASNObjectValueDecode(hlcASNObject_t *obj);

/* Decoding contexts. */
HLC_API void hlcpASNObjectCtxInit(hlcASNObject_t *obj, hlcpASNObjectCtx_t *ctx, uint64_t parent,
                                  const binstr_t *region);
HLC_API void hlcpASNObjectCtxInitType(hlcASNObject_t *obj, const hlcASNType_t *t);
HLC_API void hlcpASNObjectCtxInitValue(hlcASNObject_t *obj, uint64_t index);
HLC_API void hlcpASNObjectCtxRestore(hlcASNObject_t *obj);
HLC_API hlcpASNObjectCtx_t *asnp_object_cursor(const hlcASNObject_t *obj);
HLC_API hlcStatus_t hlcpASNObjectStackDepthCheck(const hlcASNObject_t *obj);

/* Iterators over a decoded object. */
HLC_API hlcStatus_t hlcpASNObjectIteratorInit(hlcpASNObjectIterator_t *it, hlcASNObject_t *obj, void *user);
HLC_API hlcStatus_t hlcpASNObjectIteratorNext(hlcpASNObjectIterator_t *it);
HLC_API hlcStatus_t hlcpASNObjectIteratorNextSibling(hlcpASNObjectIterator_t *it);
HLC_API hlcStatus_t hlcpASNObjectIteratorSkip(hlcpASNObjectIterator_t *it, uint64_t n);
HLC_API hlcStatus_t hlcpASNObjectIteratorSeek(hlcpASNObjectIterator_t *it, uint64_t position);
HLC_API hlcStatus_t hlcpASNObjectIteratorValidate(const hlcpASNObjectIterator_t *it);

/* Building a tree to encode. step > 0 opens the new value, 0 stays, < 0 closes |step| levels. */
HLC_API hlcStatus_t hlcpASNEncodeIteratorInit(hlcpASNObjectIterator_t *it, hlcASNObject_t *obj, void *user);
HLC_API hlcStatus_t hlcpASNEncodeIteratorAdd(hlcpASNObjectIterator_t *it, const hlcASNType_t *t,
                                             const binstr_t *bytes, int step);

/* Decoding. */
HLC_API hlcStatus_t hlcASNObjectDecodeBinary(hlcASNObject_t *obj, const hlcASNType_t *t, const binstr_t *in);
HLC_API hlcStatus_t hlcpASNObjectDecodeBinary(hlcASNObject_t *obj, const hlcASNType_t *t, const binstr_t *in);
HLC_API hlcStatus_t hlcpASNObjectDecode(hlcASNObject_t *obj, const hlcASNType_t *t);
HLC_API hlcStatus_t hlcpASNObjectDecodeMember(hlcASNObject_t *obj, const hlcASNType_t *member);
HLC_API hlcStatus_t hlcpASNObjectDecodeAsImplicit(hlcASNObject_t *obj);
HLC_API hlcStatus_t hlcpASNObjectDecodeAsExplicit(hlcASNObject_t *obj);
HLC_API hlcStatus_t hlcpX690Fetch(hlcASNObject_t *obj);
HLC_API hlcStatus_t hlcpX690FetchBlob(hlcASNObject_t *obj, const binstr_t *bytes);
HLC_API hlcStatus_t hlcpX690FetchBlob2(hlcASNValue_t *v, const binstr_t *bytes);

/* Encoding. */
HLC_API hlcStatus_t hlcpASNValueEncode(hlcASNValue_t *v, hlcpASNEncodeCursor_t *c);
HLC_API hlcStatus_t hlcpASNObjectEncodeReal(hlcASNObject_t *obj, binstr_t *out);
HLC_API hlcStatus_t hlcpASNObjectEncode(hlcASNObject_t *obj, binstr_t *out);

/* Calendar fields (years since 1900, months from 0) of a UTCTime or
 * GeneralizedTime value, brought to UTC. */
HLC_API hlcStatus_t asnp_time2tm(struct tm *out, const hlcASNValue_t *v);
HLC_API hlcStatus_t __asnp_time2tm(struct tm *out, const char *s, uint64_t n, int tag_number);

HLC_END_DECLS

#endif
