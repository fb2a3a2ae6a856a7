/*
 * Answers questions about a certificate's basicConstraints, keyUsage and critical flags from its
 * parsed record. A lookup walks the record's linked list of extensions by OID, the value found is
 * unwrapped from its OCTET STRING, and a small DER reader then consumes the inner encoding element
 * by element. The reader copies nothing and points into the certificate's own bytes, so the record
 * must stay alive during a call. No state is kept between calls.
 */
#include "auth/certext.h"

#include <cstddef>

namespace CryptoGostImpl {

namespace {

// A DER reader over borrowed bytes; every read is bounded by what is left.
struct Der {
    const uint8_t *p;
    size_t n;

    // The content of the next element, which must carry `tag`.
    bool take(uint8_t tag, Der *content)
    {
        // The shortest element is two bytes, a tag and a length octet. A failed take leaves the
        // reader where it was.
        if (n < 2 || p[0] != tag)
            return false;
        size_t len = p[1], header = 2;
        // In the long form the low seven bits count the length octets that follow: 82 01 00 gives
        // count 2, len 256 and header 4. Count 0, the indefinite form, is refused.
        if (len & 0x80) {
            const size_t count = len & 0x7F;
            if (count == 0 || count > 4 || n < 2 + count)
                return false;
            len = 0;
            for (size_t i = 0; i < count; ++i)
                len = len << 8 | p[2 + i];
            header += count;
        }
        // The header is known to fit in n here, so this subtraction cannot wrap, while header +
        // len could where size_t is 32 bits.
        if (len > n - header)
            return false;
        *content = {p + header, len};
        p += header + len;
        n -= header + len;
        return true;
    }
    bool peek(uint8_t tag) const { return n > 0 && p[0] == tag; }
};

const hlcX509Extension_t *extensionOf(const hlcX509Link_t *l)
{
    // The link is a member of the extension record, so stepping back by its offset yields the
    // record.
    return reinterpret_cast<const hlcX509Extension_t *>(reinterpret_cast<const char *>(l) -
                                                        offsetof(hlcX509Extension_t, link));
}

const hlcX509Extension_t *findExtension(const hlcX509Cert_st *cert, const hlcASNOid_t *oid)
{
    if (!cert || !cert->extensions.next)
        return nullptr;
    // The list is circular with its head in the certificate, so meeting the head again ends the
    // walk. OIDs match by address, not by content.
    for (const hlcX509Link_t *l = cert->extensions.next; l && l != &cert->extensions; l = l->next)
        if (extensionOf(l)->oid == oid)
            return extensionOf(l);
    return nullptr;
}

// The extnValue's inner encoding: the content of its OCTET STRING.
bool innerValue(const hlcX509Extension_t *ext, Der *out)
{
    Der whole{ext->value.data, static_cast<size_t>(ext->value.len)};
    if (!ext->value.data || !whole.take(0x04, out))
        return false;
    return whole.n == 0;
}

} // namespace

bool readBasicConstraints(const hlcX509Cert_st *cert, BasicConstraints *out)
{
    *out = BasicConstraints();
    const hlcX509Extension_t *ext = findExtension(cert, &hlcASNOidid_ce_basicConstraints);
    if (!ext)
        return true;
    // Set before parsing, so a malformed extension still reports present, with ca false and no
    // path limit.
    out->present = true;
    Der value{}, seq{};
    if (!innerValue(ext, &value) || !value.take(0x30, &seq) || value.n != 0)
        return false;
    BasicConstraints read;
    read.present = true;
    // Both fields are optional; without the BOOLEAN, ca stays false.
    if (seq.peek(0x01)) {
        Der flag{};
        if (!seq.take(0x01, &flag) || flag.n != 1)
            return false;
        read.ca = flag.p[0] != 0;
    }
    if (seq.peek(0x02)) {
        Der number{};
        // A non-negative INTEGER; more than four octets of limit is no limit
        // a real path reaches, so it is kept as the largest value.
        if (!seq.take(0x02, &number) || number.n == 0 || (number.p[0] & 0x80))
            return false;
        long limit = 0;
        for (size_t i = 0; i < number.n; ++i)
            limit = i < 4 ? limit << 8 | number.p[i] : 0x7FFFFFFF;
        read.pathLen = limit;
    }
    // Anything left in the SEQUENCE makes the whole extension malformed, and the values read so
    // far are dropped.
    if (seq.n != 0)
        return false;
    *out = read;
    return true;
}

bool readKeyUsage(const hlcX509Cert_st *cert, uint32_t *bits)
{
    *bits = 0;
    const hlcX509Extension_t *ext = findExtension(cert, &hlcASNOidid_ce_keyUsage);
    Der value{}, bitString{};
    if (!ext || !innerValue(ext, &value) || !value.take(0x03, &bitString) || value.n != 0 || bitString.n == 0 ||
        bitString.p[0] > 7)
        return false;
    // Bit n is the n-th bit from the top of the first content octet after
    // the unused-bits count, whatever the encoding's length.
    uint32_t out = 0;
    // For content 01 06, octet 06 has bits 5 and 6 set, giving 0x60: KuKeyCertSign with KuCrlSign.
    // Bit 8 needs a second octet.
    for (uint32_t n = 0; n <= 8; ++n) {
        const size_t octet = 1 + n / 8;
        if (octet < bitString.n && (bitString.p[octet] & (0x80u >> (n % 8))))
            out |= 1u << n;
    }
    *bits = out;
    return true;
}

bool hasUnknownCriticalExtension(const hlcX509Cert_st *cert)
{
    static const hlcASNOid_t *const understood[] = {
        &hlcASNOidid_ce_basicConstraints, &hlcASNOidid_ce_keyUsage,          &hlcASNOidid_ce_extKeyUsage,
        &hlcASNOidid_ce_subjectAltName,   &hlcASNOidid_ce_certificatePolicies, &hlcASNOidid_ce_CRLDistributionPoints,
    };
    if (!cert || !cert->extensions.next)
        return false;
    for (const hlcX509Link_t *l = cert->extensions.next; l && l != &cert->extensions; l = l->next) {
        const hlcX509Extension_t *ext = extensionOf(l);
        if (!ext->critical)
            continue;
        bool known = false;
        // An extension with a null OID matches nothing and so counts as unknown.
        for (const hlcASNOid_t *o : understood)
            known = known || (ext->oid && ext->oid == o);
        if (!known)
            return true;
    }
    return false;
}

bool isSelfIssued(const hlcX509Cert_st *cert)
{
    return cert && hlcX509NameCompare(&cert->issuer, &cert->subject) == 0;
}

} // namespace CryptoGostImpl
