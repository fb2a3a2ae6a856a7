// The TLV codec over outside DER (certificates, key files, card objects):
// measure and load, walk and re-encode the children, then the path queries
// and converters the library runs on certificates.
#include "Tlv.h"

#include <cstdint>
#include <cstring>

namespace {

// The paths mix plain tags, bracketed indexes, a value match, ".." steps and "*" wildcards, so
// queries of many shapes run on the same bytes. In the key-usage path 551D0F is the content of an
// OID: 55 is 2 * 40 + 5, 1D is 29 and 0F is 15, giving 2.5.29.15.
const char *const kPaths[] = {
    "30/30/02",                        // serial number
    "30/30/30[3]",                     // validity
    "30/30/30[5]",                     // public-key record
    "30/30/30[4]",                     // subject
    "30/30/A3/30/30[06=551D0F]/04/03", // key usage
    "30/30/02/../30[3]/*[2]",
    "30/30/A0/..",
    "*/*[2]/*",
    "30[*]/30[.]",
    "30/06",
    "30/*[2]",
};

// The converters run on the value whatever its tag is, since a hostile element need not hold the
// type its place suggests. The caller has checked tag, vo and vl against the input.
void readValue(const unsigned char *buffer, unsigned long tag, unsigned long vo, unsigned long vl)
{
    const unsigned char *v = buffer + vo;
    unsigned int n = static_cast<unsigned int>(vl);
    unsigned int m;
    // A null result is accepted only for an empty value.
    if (CTlv::asn1Integer2bytes(v, n, m) == nullptr && n)
        __builtin_trap();
    (void)CTlv::asn1Integer2int64(v, n);
    (void)CTlv::asn1BitString2int64(v, n);
    (void)CTlv::asn1Time2time_t(v, n, buffer[tag] == 0x17);
    CStringA text;
    CTlv::asn1OID2str(v, n, text);
    CTlv::asn1Name2str(v, n, 0, text);
    CTlv::asn1Name2str(v, n, CTlv::NameCommonOnly | CTlv::NameValuesOnly, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The limit also lets size convert to unsigned int without loss.
    if (size > 0xFFFFFFu)
        return 0;
    unsigned int length = static_cast<unsigned int>(size);

    CTlv tlv;
    long total = tlv.Initialize(data, length);
    if (total < 0 || static_cast<size_t>(total) > size)
        __builtin_trap();
    if (total) {
        // Re-encoding what was loaded and loading it again gives the same element.
        unsigned int n = 0;
        unsigned char *again = tlv.MakeBuffer(n);
        CTlv copy(again, n);
        if (copy.GetLength() != tlv.GetLength() || copy.GetID() != tlv.GetID() ||
            (tlv.GetLength() && memcmp(copy.GetValue(), tlv.GetValue(), tlv.GetLength()) != 0))
            __builtin_trap();
        // The copy is still used below, so it must not point into this block.
        delete[] again;

        unsigned int offset = 0;
        for (CTlv *child = tlv.GetChildField(nullptr, offset); child; child = tlv.GetChildField(child, offset)) {
            CStringA text;
            CTlv::asn1GetString(*child, text);
        }
        // Sorting may only move children, so the length stays the same. It is done on the copy,
        // which leaves tlv in its loaded order for the query below.
        copy.OrderChildFields(true);
        if (copy.GetLength() != tlv.GetLength())
            __builtin_trap();
        delete tlv.FindField("30/02");
    }

    for (const char *path : kPaths) {
        unsigned long tag, vo, vl;
        if (CTlv::FindField(data, 0, size, path, tag, vo, vl, nullptr)) {
            // With vo no larger than size, the subtraction cannot wrap. For size 10 and vo 8, a vl
            // of 2 passes and 3 traps; an empty value at the very end, vo 10 and vl 0, passes.
            if (tag >= size || vo > size || vl > size - vo)
                __builtin_trap();
            readValue(data, tag, vo, vl);
        }
    }
    CTlvList list;
    if (CTlv::Parse(data, length, list) > length)
        __builtin_trap();
    CTlv::ClearListFields(list);
    return 0;
}
