// The storage library's own BER/DER codec: tag-length-value elements,
// path queries over raw DER buffers ("30/30/A3/30/30[06=551D0F]/04/03"),
// builders of the primitive types and readers of their values.
//
// Every reader takes the bytes it was given as the whole truth: a length or
// tag that runs past them makes the element unmeasurable, never a read
// beyond the buffer.
#pragma once

#include "List.h"
#include "String.h"

#include <ctime>

class CTlv;
typedef CList<CTlv *> CTlvList;

class CTlv {
public:
    CTlv();
    CTlv(const CTlv &other);
    CTlv &operator=(const CTlv &other);
    CTlv(unsigned int tag, const unsigned char *value, unsigned int length);
    CTlv(const unsigned char *der, unsigned int length);
    virtual ~CTlv();

    // The tag as one number: 0x30 for a SEQUENCE, 0x9F1F for the
    // identifier octets 9F 1F.
    unsigned int GetID() const;
    void SetID(unsigned int id);
    const unsigned char *GetTag() const { return m_abTag; }
    unsigned int GetLength() const { return m_nLength; }
    const unsigned char *GetValue() const { return m_pbValue; }

    // Loads the element at the start of der; its total size, or 0 with an
    // empty element and errno 12 when it cannot be measured.
    long Initialize(const unsigned char *der, unsigned int length);
    // Measures the element at start without reading at or past end: its
    // total size (0 when it cannot be measured) and where its value lies.
    static long Initialize(const unsigned char *buffer, unsigned long start, unsigned long end, unsigned long &valueOffset,
                           unsigned long &valueLength);

    // The element's encoding; with a null out only its size.
    unsigned int MakeBuffer(unsigned char *out) const;
    // The encoding in a new[] buffer; null and 0 without memory.
    unsigned char *MakeBuffer(unsigned int &length) const;

    // Appends the children's encodings to the value and deletes them. The
    // list ends at the first null; an entry of (CTlv*)-1 (an absent optional
    // child) is skipped. Returns this element.
    CTlv *AddChildFields(CTlv *child, ...);
    // The child at offset in the value, loaded into reuse (a new element
    // when reuse is null, offset then starting at 0); offset moves past it.
    // At the end of the value, or at a child that cannot be measured, reuse
    // is deleted and the result is null.
    CTlv *GetChildField(CTlv *reuse, unsigned int &offset) const;
    // Rewrites the value with its children sorted (DER SET OF order when
    // ascending). Bytes after the last complete child stay at the end.
    void OrderChildFields(bool ascending);

    // Path query over buffer[start, end); see Tlv.cpp for the steps.
    // context is reserved: callers pass null.
    static bool FindField(const unsigned char *buffer, unsigned long start, unsigned long end, const char *path,
                          unsigned long &tagOffset, unsigned long &valueOffset, unsigned long &valueLength, void *context);
    // The query over this element's value; a new element, or null.
    CTlv *FindField(const char *path) const;

    // Builders: new elements the caller owns. A kWholeText length (-1)
    // means up to the terminating NUL.
    static CTlv *asn1NewFieldInteger(unsigned long value);
    static CTlv *asn1NewFieldInteger(const unsigned char *bytes, unsigned int length, bool littleEndian);
    static CTlv *asn1NewFieldBitString(unsigned long mask);
    static CTlv *asn1NewFieldBitString(const unsigned char *bytes, unsigned int length, unsigned char unusedBits);
    static CTlv *asn1NewFieldTime(time_t time, bool utc);
    static CTlv *asn1NewFieldOID(const char *text, unsigned int length);
    static CTlv *asn1NewFieldBMPString(const wchar_t *text, unsigned int count);
    static CTlv *asn1NewFieldName(const char *text, unsigned int length);

    // Readers of values (contents without tag and length).
    static const unsigned char *asn1Integer2bytes(const unsigned char *value, unsigned int length, unsigned int &outLength);
    static long asn1Integer2int64(const unsigned char *value, unsigned int length);
    static long asn1BitString2int64(const unsigned char *value, unsigned int length);
    static void asn1OID2str(const unsigned char *value, unsigned int length, CStringA &text);
    // format: NameCommonOnly, NameValuesOnly, NameOIDs.
    enum : unsigned int { NameCommonOnly = 0x1, NameValuesOnly = 0x2, NameOIDs = 0x4 };
    static const char *asn1Name2str(const unsigned char *value, unsigned int length, unsigned int format, CStringA &text);
    static time_t asn1Time2time_t(const unsigned char *value, unsigned int length, bool utc);
    static bool asn1GetString(const CTlv &element, CStringA &text);

    // Lists of elements.
    static unsigned int Parse(const unsigned char *buffer, unsigned int length, CTlvList &list);
    static unsigned char *GetBuffer(const CTlvList &list, unsigned int &length);
    static void ClearListFields(CTlvList &list);

private:
    void Clear();
    bool SetValue(const unsigned char *value, unsigned int length, bool reuseBuffer);
    bool AppendValue(const unsigned char *data, unsigned int length);

    unsigned char m_abTag[5];
    unsigned int m_nLength;
    unsigned char *m_pbValue;
    unsigned int m_nCapacity; // bytes allocated at m_pbValue
};
