// The self-contained records of the interface: certificate properties, the
// container-information block and its parsed form. Each record is one
// malloc block (header, then its texts and bytes), released by edo_Free.
#include "Container.h"
#include "Etc.h"
#include "Interface.h"
#include "Records.h"
#include "StorageErrors.h"
#include "Tlv.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The low-16-bit key parameter sets and the digest parameter sets a block
// may name; anything else writes NULL parameters.
constexpr unsigned int kDigestBits[] = {0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x400000};
// Written as the OID of 0x10000: readers of older blocks know only that one.
constexpr unsigned int kDigestWrittenAsFirst = 0x100000;

std::unique_ptr<CTlv> own(CTlv *tlv) { return std::unique_ptr<CTlv>(tlv); }

// The text of the value that path finds in der[0, length), converted by
// the name converter; "" when absent.
CStringA nameAt(const unsigned char *der, unsigned long length, const char *path, unsigned int format)
{
    unsigned long t, vo, vl;
    CStringA text;
    // Only the low four bits of format reach the converter, so the caller can shift another
    // field's format into place.
    if (CTlv::FindField(der, 0, length, path, t, vo, vl, nullptr))
        CTlv::asn1Name2str(der + vo, static_cast<unsigned int>(vl), format & 0xF, text);
    return text;
}

// Appends text with its NUL at *at and returns where it went.
const char *putText(unsigned char *&at, const CStringA &text)
{
    // The caller must have reserved the text's length plus one byte. The cursor ends just past the
    // NUL, where the next item goes.
    const char *where = reinterpret_cast<const char *>(at);
    memcpy(at, static_cast<const char *>(text), static_cast<size_t>(text.GetLength()));
    at += text.GetLength();
    *at++ = 0;
    return where;
}

// The first two elements of the validity SEQUENCE's value.
void readValidity(const unsigned char *der, unsigned long length, long long &notBefore, long long &notAfter)
{
    // Both outputs keep their earlier values unless a time is actually read, so the caller sets
    // them beforehand.
    unsigned long t, vo, vl;
    if (!CTlv::FindField(der, 0, length, "30/30/30[3]", t, vo, vl, nullptr))
        return;
    const unsigned long end = vo + vl;
    long long *times[] = {&notBefore, &notAfter};
    unsigned long pos = vo;
    for (long long *time : times) {
        unsigned long eo, el;
        // Yields the element's whole size and the place of its value. If the second element cannot
        // be read, notBefore is kept and notAfter stays untouched.
        long size = CTlv::Initialize(der, pos, end, eo, el);
        if (size <= 0)
            return;
        *time = static_cast<long long>(CTlv::asn1Time2time_t(der + eo, static_cast<unsigned int>(el), der[pos] == 0x17));
        // The size includes the tag and length bytes, so this lands on the next element. The tag
        // tested above, 0x17, is UTCTime, whose year has two digits, unlike GeneralizedTime.
        pos += static_cast<unsigned long>(size);
    }
}

} // namespace

bool RecordElementTooLong(const unsigned char *der, unsigned int length)
{
    unsigned long pos = 0;
    if (pos >= length)
        return false;
    // Five set low bits announce a tag number in the following bytes, each but the last with its
    // top bit set. The final increment skips that last byte and may pass the end, which the next
    // check catches.
    if ((der[pos++] & 0x1F) == 0x1F) {
        while (pos < length && (der[pos] & 0x80))
            ++pos;
        ++pos;
    }
    if (pos >= length)
        return false;
    unsigned char first = der[pos++];
    unsigned long long size = first;
    // In the long form the low seven bits count the length bytes. For 30 82 01 0A the count is 2
    // and the size 0x010A, or 266; with the 4 header bytes the element needs 270, so a length of
    // 269 is too long and 270 is not.
    if (first & 0x80) {
        unsigned int count = first & 0x7F;
        if (count == 0 || count > 4 || pos + count > length)
            return false; // indefinite or unreadable: not an element at all
        // At most four bytes are gathered into a 64-bit value, so neither the shifts nor the sum
        // below can overflow.
        size = 0;
        for (unsigned int i = 0; i < count; ++i)
            size = (size << 8) | der[pos++];
    }
    return pos + size > length;
}

extern "C" {

unsigned int pkcs8GetAlgParameters(const unsigned char *oid_value, unsigned int length)
{
    if (!oid_value)
        return 0;
    // The OID goes through its text form because the parameter table is searched by text. Null
    // input answers 0.
    CStringA text;
    CTlv::asn1OID2str(oid_value, length, text);
    return CContainer::GetParameterBit(text);
}

edo_Certificate_S *edo_GetCertificateProperties(const unsigned char *der, unsigned int length, unsigned int name_format)
{
    // Only null input, an element cut short or lack of memory fails the call. A field that is not
    // found leaves an empty text or a zero in the record.
    if (!der || RecordElementTooLong(der, length)) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const unsigned long end = length;
    // The index picks among the SEQUENCEs of the certificate's signed part, counted from one:
    // signature algorithm, issuer, validity, subject, key information. Hence [2] is the issuer,
    // [4] the subject and [5] the key.
    CStringA issuer = nameAt(der, end, "30/30/30[2]", name_format);
    // name_format packs two formats: bits 0 to 3 for the issuer and bits 4 to 7 for the subject.
    // 0x21 gives the issuer format 1 and the subject format 2.
    CStringA subject = nameAt(der, end, "30/30/30[4]", name_format >> 4);
    CStringA serial;
    unsigned long t, vo, vl;
    if (CTlv::FindField(der, 0, end, "30/30/02", t, vo, vl, nullptr))
        CEtc::txtBufferToHex(der + vo, static_cast<unsigned int>(vl), serial);

    CContainer::SKeyInfo key;
    if (CTlv::FindField(der, 0, end, "30/30/30[5]", t, vo, vl, nullptr))
        CContainer::ParseKeyInfo(der, vo, vo + vl, key);

    // Must name the same texts that putText copies below, since the size of the block is summed
    // from this list.
    const CStringA *texts[] = {&issuer, &serial, &subject, &key.algorithm, &key.keyParameters, &key.digestParameters};
    size_t size = sizeof(edo_Certificate_S) + key.publicKeyLength;
    for (const CStringA *text : texts)
        size += static_cast<size_t>(text->GetLength()) + 1;
    // Zeroed memory is relied on: the key pointer, its length and both times stay zero when the
    // certificate does not supply them.
    auto *record = static_cast<edo_Certificate_S *>(calloc(1, size));
    if (!record) {
        edo_SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    // The size of the fixed header alone, without the texts and key bytes that follow it.
    record->nSize = sizeof(edo_Certificate_S);
    unsigned char *at = reinterpret_cast<unsigned char *>(record + 1);
    record->pszIssuer = putText(at, issuer);
    record->pszSerialNumber = putText(at, serial);
    record->pszSubject = putText(at, subject);
    record->pszKeyAlgorithm = putText(at, key.algorithm);
    record->pszKeyParamSet = putText(at, key.keyParameters);
    record->pszDigestParamSet = putText(at, key.digestParameters);
    if (key.publicKey && key.publicKeyLength) {
        memcpy(at, key.publicKey, key.publicKeyLength);
        record->pbtPublicKey = at;
        record->nPublicKeyLength = key.publicKeyLength;
    }
    readValidity(der, end, record->tNotBefore, record->tNotAfter);
    edo_SetLastError(ERROR_SUCCESS);
    return record;
}

unsigned char *edo_MakeContainerInfo(const char *name, unsigned int algorithm, unsigned int parameters, const unsigned char *public_key,
                                     unsigned int key_length, unsigned int key_usage, unsigned int *out_length)
{
    // Cleared first, so that a failed call reports length 0.
    if (out_length)
        *out_length = 0;
    if (!public_key)
        key_length = 0;
    // For algorithms 2, 3 and 4 the key bytes are wrapped in an OCTET STRING (tag 0x04) before
    // they go into the BIT STRING; other keys get no such wrapper.
    const bool gost = algorithm == 2 || algorithm == 3 || algorithm == 4;
    std::unique_ptr<CTlv> keyEncoding(gost ? new CTlv(0x04, public_key, key_length) : new CTlv(public_key, key_length));
    unsigned int encodingLength = 0;
    unsigned char *encoding = keyEncoding->MakeBuffer(encodingLength);
    if (!encoding)
        return nullptr;

    // Any algorithm other than 2, 3 and 4 is written with the OID of algorithm 1.
    const char *algorithmOID = CContainer::GetAlgorithmOID(gost ? algorithm : 1);
    const unsigned int keyBit = parameters & 0xFFFF, digestBit = parameters & 0xFFFF0000u;
    // The lower half must hold exactly one bit: 4 & 3 is 0 and passes, while 6 & 5 is 4 and yields
    // no OID.
    const char *keyOID = keyBit && !(keyBit & (keyBit - 1)) ? CContainer::GetParameterOID(keyBit) : nullptr;
    const char *digestOID = nullptr;
    // The upper half must equal one listed bit. A value of 0x30000 has two bits set, matches none
    // and leaves digestOID null.
    for (unsigned int bit : kDigestBits)
        if (digestBit == bit)
            digestOID = CContainer::GetParameterOID(bit == kDigestWrittenAsFirst ? kDigestBits[0] : bit);

    // The two OIDs are written together or not at all; if either is missing, an ASN.1 NULL (tag
    // 0x05) takes their place.
    CTlv *params = keyOID && digestOID ? (new CTlv(0x30, nullptr, 0))
                                             ->AddChildFields(CTlv::asn1NewFieldOID(keyOID, kWholeText),
                                                              CTlv::asn1NewFieldOID(digestOID, kWholeText), nullptr)
                                       : new CTlv(0x05, nullptr, 0);
    CTlv *algorithmId = (new CTlv(0x30, nullptr, 0))->AddChildFields(CTlv::asn1NewFieldOID(algorithmOID, kWholeText), params, nullptr);
    CTlv *keyBits = CTlv::asn1NewFieldBitString(encoding, encodingLength, 0);
    // The temporary encoding is wiped once the BIT STRING is built. explicit_bzero is used because
    // a plain memset just before the release may be optimised away.
    explicit_bzero(encoding, encodingLength);
    delete[] encoding;
    CTlv *record = (new CTlv(0x30, nullptr, 0))->AddChildFields(algorithmId, keyBits, nullptr);
    const char *text = name ? name : "";
    // The finished block is a SEQUENCE of the name as UTF8String, the key record (algorithm and
    // key bits) and the key usage as BIT STRING. A null name is written as an empty one. The
    // trailing nullptr ends the argument list.
    auto block = own((new CTlv(0x30, nullptr, 0))
                         ->AddChildFields(new CTlv(0x0C, reinterpret_cast<const unsigned char *>(text), static_cast<unsigned int>(strlen(text))),
                                          record, CTlv::asn1NewFieldBitString(static_cast<unsigned long>(key_usage)), nullptr));
    // With a null buffer this only measures; the second call writes the bytes. The result comes
    // from malloc because the caller releases it with edo_Free.
    unsigned int size = block->MakeBuffer(static_cast<unsigned char *>(nullptr));
    auto *out = static_cast<unsigned char *>(malloc(size ? size : 1));
    if (!out)
        return nullptr;
    block->MakeBuffer(out);
    if (out_length)
        *out_length = size;
    return out;
}

edo_ContainerInfo_S *edo_GetContainerInfoProperties(const unsigned char *info, unsigned int length)
{
    if (!info || RecordElementTooLong(info, length)) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    CContainer::SInfo parsed;
    CContainer::ParseContainerInfo(info, length, parsed); // bytes that are no element leave it empty
    // Room for the header, the name with its NUL and the key bytes, in the order in which they are
    // laid down below.
    size_t size = sizeof(edo_ContainerInfo_S) + static_cast<size_t>(parsed.name.GetLength()) + 1 + parsed.publicKeyLength;
    auto *record = static_cast<edo_ContainerInfo_S *>(calloc(1, size));
    if (!record) {
        edo_SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    record->nSize = sizeof(edo_ContainerInfo_S);
    unsigned char *at = reinterpret_cast<unsigned char *>(record + 1);
    record->pszName = putText(at, parsed.name);
    record->nAlgorithm = parsed.algorithm;
    record->nParameters = parsed.parameters;
    // Without a key the pointer and length keep the zeros from calloc.
    if (parsed.publicKey && parsed.publicKeyLength) {
        memcpy(at, parsed.publicKey, parsed.publicKeyLength);
        record->pbtPublicKey = at;
        record->nPublicKeyLength = parsed.publicKeyLength;
    }
    record->nKeyUsage = static_cast<unsigned int>(parsed.keyUsage);
    edo_SetLastError(ERROR_SUCCESS);
    return record;
}

} // extern "C"
