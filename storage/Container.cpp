/*
 * Turns DER bytes into the parts of a key container and back, and owns the blocks it keeps. An
 * object holds two separate blocks: the information block, whose layout MakeContainerInfo writes
 * and ParseContainerInfo reads, and the extended data, which carries the certificate. Readers
 * locate elements with CTlv path queries and hand out pointers into their input; writers encode
 * each part and join the parts in MakeSequence. The certificate pointer is a view into the
 * extended data, so the two are replaced together, and ClearExtData runs first on each path that
 * installs new data.
 */
#include "Container.h"

#include "Etc.h"
#include "Tlv.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

// The certificate inside a CryptoPro header: the header's first SEQUENCE,
// that one's first SEQUENCE, its [5] element.
constexpr char kCertificateInExtData[] = "30/30[2]/30/30/85";

struct SCode {
    unsigned int code;
    const char *oid;
};
// The list header is included twice, each time with one macro producing a row and the other
// producing nothing, so a single list fills both tables. Both macros must be defined before each
// include and undefined after it, since the second pass gives them different bodies.
const SCode kAlgorithms[] = {
#define STORAGE_KEY_ALGORITHM(code, oid) {code, oid},
#define STORAGE_PARAMETER_SET(bit, oid)
#include "ContainerInfoList.h"
#undef STORAGE_KEY_ALGORITHM
#undef STORAGE_PARAMETER_SET
};
const SCode kParameterSets[] = {
#define STORAGE_KEY_ALGORITHM(code, oid)
#define STORAGE_PARAMETER_SET(bit, oid) {bit, oid},
#include "ContainerInfoList.h"
#undef STORAGE_KEY_ALGORITHM
#undef STORAGE_PARAMETER_SET
};

// Zero doubles as "not found", so a row whose code is 0 could not be told from a miss.
template <size_t N> unsigned int codeOf(const SCode (&table)[N], const char *oid)
{
    if (!oid)
        return 0;
    for (const SCode &row : table)
        if (strcmp(row.oid, oid) == 0)
            return row.code;
    return 0;
}

template <size_t N> const char *oidOf(const SCode (&table)[N], unsigned int code)
{
    for (const SCode &row : table)
        if (row.code == code)
            return row.oid;
    return nullptr;
}

// The dotted text of the OBJECT IDENTIFIER that path finds in
// buffer[start, end); "" when there is none. `after` moves past its value.
CStringA findOID(const unsigned char *buffer, unsigned long start, unsigned long end, const char *path, unsigned long &after)
{
    unsigned long t, vo, vl;
    CStringA text;
    // On a miss `after` keeps its old value, so the caller has to set it beforehand. A caller can
    // chain searches by passing `after` as the next start.
    if (start < end && CTlv::FindField(buffer, start, end, path, t, vo, vl, nullptr)) {
        CTlv::asn1OID2str(buffer + vo, static_cast<unsigned int>(vl), text);
        after = vo + vl;
    }
    return text;
}

} // namespace

CContainer::CContainer(unsigned int type, unsigned int flags) : m_dwType(type), m_szCRC{}, m_dwFlags(flags) {}

CContainer::~CContainer()
{
    ClearExtData();
    delete[] m_pbInfo;
}

void CContainer::SetID(const CStringA &name)
{
    m_strName = name;
    // An empty first character marks the checksum as not calculated; without this reset GetCRC
    // would go on returning the checksum of the old name.
    m_szCRC[0] = 0;
}

const char *CContainer::GetCRC() const
{
    // Calculated on first use and kept in the object, which is why the buffer is mutable. The
    // returned pointer stays valid as long as the container, but its text changes after SetID and
    // the next call.
    if (!m_szCRC[0])
        CEtc::txtCalcCRC(m_strName, static_cast<unsigned int>(m_strName.GetLength()), true, m_szCRC);
    return m_szCRC;
}

void CContainer::SetInfo(unsigned char *info, unsigned int length)
{
    // The old block is freed before the new one is stored, so the block already held must not be
    // passed in again.
    delete[] m_pbInfo;
    m_pbInfo = info;
    m_nInfoLength = info ? length : 0;
}

bool CContainer::CopyInfo(const unsigned char *info, unsigned int length)
{
    if (!info || !length) {
        SetInfo(nullptr, 0);
        return true;
    }
    // The copy is made before SetInfo frees the old block, so the source may lie inside that
    // block, and a failed allocation leaves the container as it was.
    unsigned char *copy = new (std::nothrow) unsigned char[length];
    if (!copy)
        return false;
    memcpy(copy, info, length);
    SetInfo(copy, length);
    return true;
}

// The certificate pointer is never freed on its own, because it points into the extended data; it
// must be cleared here or it would dangle.
void CContainer::ClearExtData()
{
    delete[] m_pbExtData;
    m_pbExtData = nullptr;
    m_nExtDataLength = 0;
    m_pbCertificate = nullptr;
    m_nCertificateLength = 0;
}

uintptr_t NextObjectHandle()
{
    static std::atomic<uintptr_t> s_last{0};
    // The increment comes before the value is read, so the first handle is 1, and the atomic
    // counter keeps two threads from getting the same number.
    return ++s_last;
}

namespace {

// The tag bytes of the children of the element whose value spans
// [start, end); false when a child is malformed or more than `capacity`.
bool childTags(const unsigned char *der, unsigned long start, unsigned long end, unsigned char *tags, unsigned long *starts,
               unsigned int capacity, unsigned int &count)
{
    count = 0;
    for (unsigned long at = start; at < end;) {
        unsigned long vo, vl;
        // Initialize yields the size of the whole element, header included, which is also the step
        // to the next sibling. Refusing a size of zero or less keeps the loop from standing still.
        // An empty range succeeds with a count of 0.
        long size = CTlv::Initialize(der, at, end, vo, vl);
        if (size <= 0 || count == capacity || vo + vl > end)
            return false;
        tags[count] = der[at];
        starts[count++] = at;
        at += static_cast<unsigned long>(size);
    }
    return true;
}

} // namespace

bool CContainer::IsCertificate(const unsigned char *der, unsigned int length)
{
    unsigned long vo, vl;
    // The outer element must fill the input exactly, so a certificate with bytes after it is
    // refused.
    if (!der || !length || der[0] != 0x30 || CTlv::Initialize(der, 0, length, vo, vl) != static_cast<long>(length))
        return false;
    unsigned char tags[12];
    unsigned long starts[12];
    unsigned int count;
    // Capacity 3 makes a fourth child fail inside childTags, and the count test then catches fewer
    // than three.
    if (!childTags(der, vo, vo + vl, tags, starts, 3, count) || count != 3 || tags[0] != 0x30 || tags[1] != 0x30 || tags[2] != 0x03)
        return false;
    unsigned long to, tl;
    // The first child's range has to be taken from starts[0] now, because the next childTags call
    // overwrites both arrays.
    CTlv::Initialize(der, starts[0], vo + vl, to, tl);
    if (!childTags(der, to, to + tl, tags, starts, 12, count))
        return false;
    // An explicit version comes first when present.
    unsigned int i = count && tags[0] == 0xA0 ? 1 : 0;
    // Serial number, signature algorithm, issuer, validity, subject and key info, in that order.
    // With a version and extensions the tags are A0 02 30 30 30 30 30 A3: i starts at 1, the count
    // of 8 passes the minimum of 7, and the trailing A3 is not examined.
    static const unsigned char kRequired[] = {0x02, 0x30, 0x30, 0x30, 0x30, 0x30};
    if (count < i + sizeof kRequired)
        return false;
    for (unsigned char tag : kRequired)
        if (tags[i++] != tag)
            return false;
    return true;
}

unsigned int CContainer::InitExtDataPKCS15(unsigned char *certificate, unsigned int length)
{
    ClearExtData();
    if (!certificate)
        length = 0;
    // The block is kept even when length is 0, so it is still freed later, but then no certificate
    // is reported. The old data is already gone by now, so the caller must not pass the block the
    // container holds.
    m_pbExtData = certificate;
    m_nExtDataLength = length;
    m_pbCertificate = length ? certificate : nullptr;
    m_nCertificateLength = length;
    return 0;
}

void CContainer::FindCertificateView()
{
    m_pbCertificate = nullptr;
    m_nCertificateLength = 0;
    unsigned long t, vo, vl;
    // The view starts at the value of the [5] element, not at its tag, so it covers the bytes the
    // element wraps.
    if (m_pbExtData && CTlv::FindField(m_pbExtData, 0, m_nExtDataLength, kCertificateInExtData, t, vo, vl, nullptr)) {
        m_pbCertificate = m_pbExtData + vo;
        m_nCertificateLength = static_cast<unsigned int>(vl);
    }
}

unsigned int CContainer::InitExtDataCryptoPro(const unsigned char *namePart, unsigned int nameLength, const unsigned char *header,
                                              unsigned int headerLength)
{
    // This frees the old extended data before the inputs are read, so neither input may point into
    // it.
    ClearExtData();
    CTlv name(namePart, nameLength), head(header, headerLength);
    unsigned char *encoded[2] = {nullptr, nullptr};
    unsigned int sizes[2] = {0, 0};
    encoded[0] = name.MakeBuffer(sizes[0]);
    encoded[1] = head.MakeBuffer(sizes[1]);
    unsigned char *extData = nullptr;
    unsigned int length = 0;
    if (encoded[0] && encoded[1])
        extData = MakeSequence(encoded, sizes, 2, length);
    delete[] encoded[0];
    delete[] encoded[1];
    if (!extData)
        return 14;
    m_pbExtData = extData;
    m_nExtDataLength = length;
    FindCertificateView();
    // With 13 the extended data stays in place and only the certificate is absent; with 14 both
    // are empty.
    return m_pbCertificate ? 0 : 13;
}

void CContainer::UpdateExtData(const unsigned char *data, unsigned int length)
{
    ClearExtData();
    if (!data)
        length = 0;
    if (IsPKCS15(m_dwType)) {
        if (length) {
            unsigned char *copy = new (std::nothrow) unsigned char[length];
            if (copy) {
                memcpy(copy, data, length);
                InitExtDataPKCS15(copy, length);
            }
        }
    } else {
        // The name part is rebuilt from the current name as a SEQUENCE holding one IA5String (tag
        // 0x16), so SetID has to come before this call if the name changes.
        CTlv name(0x16, reinterpret_cast<const unsigned char *>(static_cast<const char *>(m_strName)),
                  static_cast<unsigned int>(m_strName.GetLength()));
        unsigned int nameSize = 0;
        unsigned char *nameElement = name.MakeBuffer(nameSize);
        unsigned char *namePart = nullptr;
        unsigned int namePartSize = 0;
        if (nameElement) {
            const unsigned char *parts[] = {nameElement};
            namePart = MakeSequence(parts, &nameSize, 1, namePartSize);
        }
        CTlv head(data, length);
        unsigned int headSize = 0;
        unsigned char *headElement = head.MakeBuffer(headSize);
        if (namePart && headElement) {
            const unsigned char *parts[] = {namePart, headElement};
            unsigned int sizes[] = {namePartSize, headSize};
            // MakeSequence sets the length to 0 when it returns null, so pointer and length agree
            // after a failure too.
            m_pbExtData = MakeSequence(parts, sizes, 2, m_nExtDataLength);
            FindCertificateView();
        }
        delete[] nameElement;
        delete[] namePart;
        delete[] headElement;
    }
    // The view is also null when an allocation above failed, so that case is flagged the same way
    // as missing data.
    if (!m_pbCertificate)
        SetFlags(FlagNoCertificate);
}

unsigned char *CContainer::MakeContainerInfo(const char *name, const unsigned char *certificate, unsigned int certificateLength,
                                             unsigned int &length)
{
    length = 0;
    unsigned long t, vo, vl;
    // Path indexes count from 1 and only elements with the given tag. Inside the to-be-signed part
    // the SEQUENCEs are algorithm, issuer, validity, subject and key info, so [5] is the key info
    // whether or not a version is present.
    if (!certificate || !CTlv::FindField(certificate, 0, certificateLength, "30/30/30[5]", t, vo, vl, nullptr))
        return nullptr;
    // t is the offset of the tag, so the range up to vo + vl takes in the header as well as the
    // value. It must be saved before the next query reuses t, vo and vl.
    const unsigned char *keyInfo = certificate + t;
    unsigned int keyInfoLength = static_cast<unsigned int>(vo + vl - t);

    // Through wide characters: bytes that are not UTF-8 drop out.
    CStringA utf8 = CEtc::txtUtf8ToText(name ? name : "", kWholeText);

    unsigned long keyUsage = 0;
    if (CTlv::FindField(certificate, 0, certificateLength, "30/30/A3/30/30[06=551D0F]/04/03", t, vo, vl, nullptr))
        keyUsage = static_cast<unsigned long>(CTlv::asn1BitString2int64(certificate + vo, static_cast<unsigned int>(vl)));

    CTlv nameElement(0x0C, reinterpret_cast<const unsigned char *>(static_cast<const char *>(utf8)),
                     static_cast<unsigned int>(utf8.GetLength()));
    CTlv *usage = CTlv::asn1NewFieldBitString(keyUsage);
    unsigned int sizes[3] = {0, keyInfoLength, 0};
    unsigned char *nameBytes = nameElement.MakeBuffer(sizes[0]);
    unsigned char *usageBytes = usage ? usage->MakeBuffer(sizes[2]) : nullptr;
    delete usage;
    unsigned char *block = nullptr;
    if (nameBytes && usageBytes) {
        // The key info goes in as the certificate holds it, byte for byte.
        const unsigned char *parts[] = {nameBytes, keyInfo, usageBytes};
        block = MakeSequence(parts, sizes, 3, length);
    }
    delete[] nameBytes;
    delete[] usageBytes;
    return block;
}

unsigned int CContainer::GetAlgorithmCode(const char *oid) { return codeOf(kAlgorithms, oid); }
const char *CContainer::GetAlgorithmOID(unsigned int code) { return oidOf(kAlgorithms, code); }
unsigned int CContainer::GetParameterBit(const char *oid) { return codeOf(kParameterSets, oid); }
// The lookup compares for equality, so pass a single bit; a mask such as SInfo::parameters, which
// may join two bits, is not split here.
const char *CContainer::GetParameterOID(unsigned int bit) { return oidOf(kParameterSets, bit); }

void CContainer::ParseKeyInfo(const unsigned char *buffer, unsigned long start, unsigned long end, SKeyInfo &out)
{
    out = SKeyInfo();
    unsigned long after = start;
    out.algorithm = findOID(buffer, start, end, "30/06", after);
    if (!out.algorithm.IsEmpty()) {
        // Each search starts where the previous OID ended: first the algorithm, then the first OID
        // of the parameter SEQUENCE, then the OID right behind it as the digest. The order
        // matters, since a search from the start would find the algorithm again.
        out.keyParameters = findOID(buffer, after, end, "30/06", after);
        if (!out.keyParameters.IsEmpty())
            out.digestParameters = findOID(buffer, after, end, "06", after);
    }
    unsigned long t, vo, vl;
    // The first byte of a BIT STRING value counts unused bits, so the key starts one byte later,
    // and a length of at least 2 guarantees there is a byte to test.
    if (CTlv::FindField(buffer, start, end, "03", t, vo, vl, nullptr) && vl >= 2) {
        unsigned long bits = vo + 1, bitsEnd = vo + vl;
        // A key wrapped in an OCTET STRING is reported without that wrapper, while a SEQUENCE, as
        // RSA uses, is reported whole with its header.
        if (buffer[bits] == 0x04) {
            unsigned long ko, kl;
            if (CTlv::FindField(buffer, bits, bitsEnd, "04", t, ko, kl, nullptr)) {
                out.publicKey = buffer + ko;
                out.publicKeyLength = static_cast<unsigned int>(kl);
            }
        } else if (buffer[bits] == 0x30) {
            out.publicKey = buffer + bits;
            out.publicKeyLength = static_cast<unsigned int>(bitsEnd - bits);
        }
    }
}

bool CContainer::ParseContainerInfo(const unsigned char *info, unsigned int length, SInfo &out)
{
    out = SInfo();
    unsigned long vo, vl;
    long total = info ? CTlv::Initialize(info, 0, length, vo, vl) : 0;
    if (total <= 0)
        return false;
    // The element's own size bounds the queries, not the buffer length: a 100-byte element in a
    // 128-byte buffer is searched only up to offset 100.
    const unsigned long end = static_cast<unsigned long>(total);
    unsigned long t;
    if (CTlv::FindField(info, 0, end, "30/0C", t, vo, vl, nullptr))
        out.name = CStringA(reinterpret_cast<const char *>(info + vo), static_cast<int>(vl));
    if (CTlv::FindField(info, 0, end, "30/03", t, vo, vl, nullptr))
        out.keyUsage = static_cast<unsigned long>(CTlv::asn1BitString2int64(info + vo, static_cast<unsigned int>(vl)));

    unsigned long keyStart, keyLength;
    if (!CTlv::FindField(info, 0, end, "30/30", t, keyStart, keyLength, nullptr))
        return true;
    SKeyInfo key;
    ParseKeyInfo(info, keyStart, keyStart + keyLength, key);
    if (!key.algorithm.IsEmpty()) {
        out.algorithm = GetAlgorithmCode(key.algorithm);
        // Both sets share one mask, and an OID that is not in the table adds 0, so an unknown set
        // cannot be told from an absent one here.
        out.parameters = GetParameterBit(key.keyParameters) | GetParameterBit(key.digestParameters);
    }
    out.publicKey = key.publicKey;
    out.publicKeyLength = key.publicKeyLength;
    return true;
}

unsigned char *CContainer::MakeSequence(const unsigned char *const *parts, const unsigned int *lengths, unsigned int count,
                                        unsigned int &length)
{
    length = 0;
    unsigned long total = 0;
    for (unsigned int i = 0; i < count; ++i)
        total += lengths[i];
    // The cap lies 255 bytes below the 32-bit maximum, which leaves room for the tag and length
    // bytes in the unsigned int result.
    if (total > 0xFFFFFF00ul)
        return nullptr;
    unsigned char *value = total ? new (std::nothrow) unsigned char[total] : nullptr;
    if (total && !value)
        return nullptr;
    unsigned long at = 0;
    for (unsigned int i = 0; i < count; ++i) {
        // A part of length 0 is skipped, so its pointer may be null.
        if (lengths[i])
            memcpy(value + at, parts[i], lengths[i]);
        at += lengths[i];
    }
    CTlv sequence(0x30, value, static_cast<unsigned int>(total));
    // The element holds its own copy by now, so the joined buffer can be wiped and freed before
    // encoding.
    if (value)
        explicit_bzero(value, total);
    delete[] value;
    unsigned char *out = nullptr;
    // With a non-zero total, an element of length 0 did not get its copy, and the result stays
    // null. A total of 0 is a valid empty SEQUENCE and is encoded.
    if (!total || sequence.GetLength())
        out = sequence.MakeBuffer(length);
    // The element frees its copy without wiping it.
    if (sequence.GetLength())
        explicit_bzero(const_cast<unsigned char *>(sequence.GetValue()), sequence.GetLength());
    return out;
}
