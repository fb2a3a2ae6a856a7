/*
 * Reads a long DER revocation list without letting OpenSSL build an object for each entry.
 * splitLongCrl walks the whole list strictly, copies all but the entries into a small shell that
 * OpenSSL decodes, and records where the entries and the signed parts lie. revocationTimes then
 * scans the raw entries for one serial, and leanSignedBy verifies the signature over the original
 * bytes, because the shell is not what was signed. Both depend on those positions, so they need
 * the very bytes that were split, unchanged.
 */
#include "crypto/crl_lean.h"

#include "crypto/x509cert_details.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace crypto::detail {

namespace {

constexpr unsigned char kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04, kBoolean = 0x01, kOid = 0x06,
                        kUtcTime = 0x17, kGeneralizedTime = 0x18, kSequence = 0x30, kContext0 = 0xa0;

// One DER element: single-byte tag, definite length in its shortest form.
struct Tlv {
    unsigned char tag = 0;
    size_t header = 0;
    size_t length = 0;
    size_t total() const { return header + length; }
};

// Reads only the header and checks that the contents fit in `avail`. The octets 30 82 01 2c give
// header 4 and length 300; 30 81 7f is refused because 127 fits the one-octet form.
bool readTlv(const unsigned char *p, size_t avail, Tlv &t)
{
    // Low tag bits of 0x1f announce a tag number in further octets, which a one-byte `tag` cannot
    // hold.
    if (avail < 2 || (p[0] & 0x1f) == 0x1f)
        return false;
    t.tag = p[0];
    size_t length = p[1];
    size_t header = 2;
    if (length >= 0x80) {
        const size_t octets = length & 0x7f;
        // Indefinite (0x80), over-long or padded lengths are not DER.
        if (octets == 0 || octets > 4 || avail < 2 + octets || p[2] == 0)
            return false;
        length = 0;
        for (size_t i = 0; i < octets; ++i)
            length = (length << 8) | p[2 + i];
        if (length < 0x80)
            return false;
        header += octets;
    }
    // Compared by subtraction so that a huge length cannot wrap around; `avail` is at least
    // `header` by now.
    if (length > avail - header)
        return false;
    t.header = header;
    t.length = length;
    return true;
}

// Reads the next element of a sequence's contents into `t` and steps past
// it; `tag` 0 accepts any.
class Reader {
public:
    Reader(const unsigned char *p, size_t size) : p_(p), left_(size) {}
    bool atEnd() const { return left_ == 0; }
    const unsigned char *position() const { return p_; }
    bool peek(unsigned char tag) const { return left_ > 0 && p_[0] == tag; }
    // On failure the reader stays where it was, though `t` may already be overwritten. A Tlv holds
    // no pointer, so callers take position() before this call to find the element afterwards.
    bool next(Tlv &t, unsigned char tag)
    {
        if (!readTlv(p_, left_, t) || (tag != 0 && t.tag != tag))
            return false;
        p_ += t.total();
        left_ -= t.total();
        return true;
    }

private:
    const unsigned char *p_;
    size_t left_;
};

// An INTEGER's contents in their shortest form (OpenSSL refuses padding).
bool minimalInteger(const unsigned char *c, size_t n)
{
    if (n == 0)
        return false;
    // The first nine bits must not be all equal: 00 80 (128) passes because the zero keeps it
    // positive, while 00 7f and ff 80 are refused.
    if (n > 1 && ((c[0] == 0x00 && !(c[1] & 0x80)) || (c[0] == 0xff && (c[1] & 0x80))))
        return false;
    return true;
}

bool isTime(const Tlv &t) { return t.tag == kUtcTime || t.tag == kGeneralizedTime; }

// Extension ::= SEQUENCE { extnID OID, critical BOOLEAN OPTIONAL, extnValue OCTET STRING }
bool wellFormedExtensions(const unsigned char *p, size_t size)
{
    Reader list(p, size);
    Tlv ext;
    while (!list.atEnd()) {
        const unsigned char *start = list.position();
        if (!list.next(ext, kSequence))
            return false;
        Reader fields(start + ext.header, ext.length);
        Tlv f;
        if (!fields.next(f, kOid) || f.length == 0)
            return false;
        if (fields.peek(kBoolean) && (!fields.next(f, kBoolean) || f.length != 1))
            return false;
        if (!fields.next(f, kOctetString) || !fields.atEnd())
            return false;
    }
    return true;
}

// revokedCertificates' contents: SEQUENCE OF SEQUENCE { serial INTEGER,
// revocationDate Time, crlEntryExtensions Extensions OPTIONAL }.
bool wellFormedEntries(const unsigned char *p, size_t size)
{
    Reader entries(p, size);
    Tlv entry, f;
    // Only the tag of a date is checked here, not its text; revocationTimes reports an unreadable
    // one as -1.
    while (!entries.atEnd()) {
        const unsigned char *start = entries.position();
        if (!entries.next(entry, kSequence))
            return false;
        const unsigned char *inner = start + entry.header;
        Reader fields(inner, entry.length);
        const unsigned char *serial = fields.position();
        if (!fields.next(f, kInteger) || !minimalInteger(serial + f.header, f.length))
            return false;
        if (!fields.next(f, 0) || !isTime(f))
            return false;
        if (!fields.atEnd()) {
            const unsigned char *exts = fields.position();
            if (!fields.next(f, kSequence) || !fields.atEnd() || !wellFormedExtensions(exts + f.header, f.length))
                return false;
        }
    }
    return true;
}

// Lengths from 128 up are collected lowest octet first and written out in reverse: 300 is gathered
// as 2c 01 and comes out as 82 01 2c.
void putDerHeader(std::vector<unsigned char> &out, unsigned char tag, size_t length)
{
    out.push_back(tag);
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
        return;
    }
    unsigned char octets[sizeof(size_t)];
    size_t n = 0;
    for (size_t l = length; l != 0; l >>= 8)
        octets[n++] = static_cast<unsigned char>(l & 0xff);
    out.push_back(static_cast<unsigned char>(0x80 | n));
    while (n > 0)
        out.push_back(octets[--n]);
}

void appendField(std::vector<unsigned char> &out, const unsigned char *p, size_t n) { out.insert(out.end(), p, p + n); }

} // namespace

// On false `out` is untouched and the caller can still decode the list in full. On success the
// caller owns `out.shell`. `minimum` is compared with the size of the entries in bytes, not with
// their number.
bool splitLongCrl(const unsigned char *der, size_t size, LeanCrl &out, size_t minimum)
{
    Tlv outer;
    if (!der || !readTlv(der, size, outer) || outer.tag != kSequence || outer.total() != size)
        return false;
    Reader top(der + outer.header, outer.length);
    Tlv tbs, outerAlg, signature;
    const unsigned char *tbsAt = top.position();
    if (!top.next(tbs, kSequence))
        return false;
    const unsigned char *outerAlgAt = top.position();
    const unsigned char *signatureAt = nullptr;
    if (!top.next(outerAlg, kSequence))
        return false;
    signatureAt = top.position();
    if (!top.next(signature, kBitString) || !top.atEnd())
        return false;

    // TBSCertList: version, signature, issuer, thisUpdate, nextUpdate,
    // revokedCertificates, crlExtensions [0]; the shell keeps all but the
    // entries, byte for byte.
    Reader fields(tbsAt + tbs.header, tbs.length);
    std::vector<unsigned char> kept;
    Tlv f;
    const unsigned char *at = fields.position();
    // The version is optional: a version 1 list starts directly with the signature algorithm.
    if (fields.peek(kInteger)) {
        if (!fields.next(f, kInteger))
            return false;
        appendField(kept, at, f.total());
    }
    at = fields.position();
    const unsigned char *innerAlgAt = at;
    Tlv innerAlg;
    if (!fields.next(innerAlg, kSequence))
        return false;
    appendField(kept, at, innerAlg.total());
    at = fields.position();
    if (!fields.next(f, kSequence))
        return false;
    appendField(kept, at, f.total());
    at = fields.position();
    if (!fields.next(f, 0) || !isTime(f))
        return false;
    appendField(kept, at, f.total());
    at = fields.position();
    if (fields.peek(kUtcTime) || fields.peek(kGeneralizedTime)) {
        if (!fields.next(f, 0))
            return false;
        appendField(kept, at, f.total());
    }
    at = fields.position();
    Tlv entries;
    // A list without revokedCertificates also ends here, since the next field is then the
    // extensions or nothing.
    if (!fields.peek(kSequence) || !fields.next(entries, kSequence) || entries.length < minimum)
        return false;
    const unsigned char *entriesAt = at + entries.header;
    at = fields.position();
    if (fields.peek(kContext0)) {
        if (!fields.next(f, kContext0))
            return false;
        appendField(kept, at, f.total());
    }
    // Every entry is checked before the split is accepted, because revocationTimes stops at the
    // first malformed one and would miss a revocation behind it.
    if (!fields.atEnd() || !wellFormedEntries(entriesAt, entries.length))
        return false;

    // Both outer lengths shrink with the entries gone, so the two SEQUENCE headers are written
    // anew; the fields inside are copied as they were.
    std::vector<unsigned char> tbsShell;
    putDerHeader(tbsShell, kSequence, kept.size());
    appendField(tbsShell, kept.data(), kept.size());
    std::vector<unsigned char> shell;
    putDerHeader(shell, kSequence, tbsShell.size() + outerAlg.total() + signature.total());
    appendField(shell, tbsShell.data(), tbsShell.size());
    appendField(shell, outerAlgAt, outerAlg.total());
    appendField(shell, signatureAt, signature.total());
    const unsigned char *p = shell.data();
    X509_CRL *decoded = d2i_X509_CRL(nullptr, &p, static_cast<long>(shell.size()));
    // d2i_X509_CRL moves `p` past what it consumed, so any other end position means the shell was
    // not read as one whole list.
    if (!decoded || p != shell.data() + shell.size()) {
        X509_CRL_free(decoded);
        ERR_clear_error();
        return false;
    }
    out.shell = decoded;
    out.tbsOffset = static_cast<size_t>(tbsAt - der);
    // The signature covers the TBSCertList with its header, hence total(); the entries are kept as
    // contents only, ready for a Reader.
    out.tbsSize = tbs.total();
    out.entriesOffset = static_cast<size_t>(entriesAt - der);
    out.entriesSize = entries.length;
    out.innerAlgOffset = static_cast<size_t>(innerAlgAt - der);
    out.innerAlgSize = innerAlg.total();
    out.outerAlgOffset = static_cast<size_t>(outerAlgAt - der);
    out.outerAlgSize = outerAlg.total();
    return true;
}

// `serial` is the INTEGER's contents without tag and length. Returns one time per matching entry,
// duplicates included, and an empty vector when the serial is not listed.
std::vector<int64_t> revocationTimes(const unsigned char *entries, size_t size, const unsigned char *serial,
                                     size_t serialSize)
{
    std::vector<int64_t> out;
    Reader list(entries, size);
    Tlv entry, number, when;
    while (!list.atEnd()) {
        const unsigned char *start = list.position();
        if (!list.next(entry, kSequence))
            break;
        Reader fields(start + entry.header, entry.length);
        const unsigned char *numberAt = fields.position();
        if (!fields.next(number, kInteger))
            break;
        // Comparing bytes is enough because both sides are in shortest form: 128 is 00 80 in the
        // list and in the certificate alike.
        if (number.length != serialSize || std::memcmp(numberAt + number.header, serial, serialSize) != 0)
            continue;
        const unsigned char *whenAt = fields.position();
        if (!fields.next(when, 0)) {
            out.push_back(-1);
            continue;
        }
        const unsigned char *p = whenAt;
        ASN1_TIME *t = d2i_ASN1_TIME(nullptr, &p, static_cast<long>(when.total()));
        out.push_back(t ? asn1TimeToUnix(t) : -1);
        ASN1_TIME_free(t);
    }
    ERR_clear_error();
    return out;
}

bool leanSignedBy(const LeanCrl &lean, const unsigned char *der, EVP_PKEY *key)
{
    if (!lean.shell || !key)
        return false;
    // X509_CRL_verify refuses a list whose two algorithm fields differ.
    if (lean.innerAlgSize != lean.outerAlgSize ||
        std::memcmp(der + lean.innerAlgOffset, der + lean.outerAlgOffset, lean.innerAlgSize) != 0)
        return false;
    const ASN1_BIT_STRING *signature = nullptr;
    const X509_ALGOR *alg = nullptr;
    X509_CRL_get0_signature(lean.shell, &signature, &alg);
    // The low three flag bits count the unused bits of the last octet; a signature has to be whole
    // octets.
    if (!signature || !alg || (signature->flags & 0x7) != 0)
        return false;
    const ASN1_OBJECT *oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    int mdNid = NID_undef, keyNid = NID_undef;
    // Splits the signature algorithm into digest and key type: sha256WithRSAEncryption gives
    // SHA-256 and RSA, so an EC key is turned away below before any hashing.
    if (!OBJ_find_sigid_algs(OBJ_obj2nid(oid), &mdNid, &keyNid) || mdNid == NID_undef)
        return false;
    const EVP_MD *md = EVP_get_digestbynid(mdNid);
    if (!md || !EVP_PKEY_is_a(key, OBJ_nid2sn(keyNid)))
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx.get(), signature->data, static_cast<size_t>(signature->length),
                                     der + lean.tbsOffset, lean.tbsSize) == 1;
    // A failed verification leaves entries in OpenSSL's per-thread error queue, where a later
    // unrelated call could mistake them for its own.
    ERR_clear_error();
    return ok;
}

} // namespace crypto::detail
