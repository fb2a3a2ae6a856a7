// Certificate chains and their verification.
#include "auth/certchain.h"

#include "auth/certext.h"
#include "ck_assert.h"
#include "core/pki_time.h"
#include "log_impl.h"

#include <cstring>

namespace {

// The CA test: basicConstraints (its OID with tag and length), then an
// OCTET STRING, a SEQUENCE and BOOLEAN TRUE, each within 12 bytes of the
// previous hit.
const std::string caPatterns[] = {
    std::string("\x06\x03\x55\x1D\x13", 5),
    std::string("\x04", 1),
    std::string("\x30", 1),
    std::string("\x01\x01\xFF", 3),
};
// id-kp-serverAuth with its tag and length.
const std::string serverAuthPattern("\x06\x08\x2B\x06\x01\x05\x05\x07\x03\x01", 10);

// Takes the length from the string, so zero bytes inside the DER are kept.
SecContainer secFromText(const std::string &s)
{
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    return SecContainer(p, p + s.size());
}

// Gives null for a missing or unparsed certificate, so callers need one test. The record is
// borrowed: nobody here frees it, and the Cert should be kept alive while it is in use.
const hlcX509Cert_st *recordOf(const std::shared_ptr<Cert> &cert)
{
    if (!cert)
        return nullptr;
    auto x = cert->getX509cert();
    return x && x->valid() ? x->get_hlcrypt_cert() : nullptr;
}

std::vector<const hlcX509Cert_st *> chainRecords(const hlcX509CertChain_t *chain)
{
    std::vector<const hlcX509Cert_st *> out;
    // A chain that was only zeroed has a null head.next and counts as empty.
    if (!chain || !chain->head.next)
        return out;
    // The list is circular and the head is a link without a certificate, so reaching the head
    // again ends the walk.
    for (const hlcX509Link_t *l = chain->head.next; l && l != &chain->head; l = l->next)
        out.push_back(HLC_X509_CERT_OF_LINK(l));
    return out;
}

bool sameBytes(const binstr_t &a, const binstr_t &b)
{
    // The length test comes first, and memcmp is skipped for two empty strings, whose data
    // pointers may be null. Serials must agree byte for byte.
    return a.len == b.len && (a.len == 0 || std::memcmp(a.data, b.data, static_cast<size_t>(a.len)) == 0);
}

// ---- revocation ----

using Issued = std::pair<const hlcX509Cert_st *, const hlcX509Cert_st *>; // certificate, its issuer

// Equal names alone are not enough: anyone can write the same name twice, so the certificate's own
// key must also verify its signature.
bool selfSigned(const hlcX509Cert_st *c)
{
    return CryptoGostImpl::isSelfIssued(c) && hlcX509CertVerify(c, c) == HLC_STATUS_OK;
}

// The certificate's issuer among the candidates: itself when self-signed,
// else one named as its issuer whose key verifies it; null when absent.
const hlcX509Cert_st *issuerAmong(const hlcX509Cert_st *cert, const std::vector<const hlcX509Cert_st *> &candidates)
{
    if (selfSigned(cert))
        return cert;
    // The name is compared before the signature. Both must fit, since a name can be copied and one
    // key can belong to certificates with different names.
    for (const hlcX509Cert_st *c : candidates)
        if (c != cert && hlcX509NameCompare(&c->subject, &cert->issuer) == 0 &&
            hlcX509CertVerify(c, cert) == HLC_STATUS_OK)
            return c;
    return nullptr;
}

// A real date has tm_mday of at least 1, so all three being zero marks a field that was not filled
// in.
bool absent(const struct tm &t) { return t.tm_year == 0 && t.tm_mon == 0 && t.tm_mday == 0; }

// The CRL may decide about the certificate: its issuer's name and key, and
// current (an absent nextUpdate sets no end).
bool crlDecides(const hlcX509CRL_t *list, const Issued &item, int64_t now)
{
    // Without a known issuer no list can decide, and checkIssued then ends in 6. An unknown issuer
    // is thus an error, not a pass.
    if (!list || !item.second || hlcX509NameCompare(&list->issuer, &item.first->issuer) != 0 ||
        hlcX509CRLVerify(list, item.second) != HLC_STATUS_OK)
        return false;
    int64_t from = 0, to = 0;
    if (!CryptoGostImpl::utcSeconds(list->this_update, &from) || from > now)
        return false;
    // nextUpdate is inclusive: a list is still current in the very second it names. A date that is
    // present but unreadable makes the list unusable.
    return absent(list->next_update) || (CryptoGostImpl::utcSeconds(list->next_update, &to) && now <= to);
}

// A revocation counts once its date has passed; one whose date cannot be
// read counts at once.
bool listedIn(const hlcX509CRL_t *list, const hlcX509Cert_st *cert, int64_t now)
{
    for (uint64_t i = 0; i < list->revoked.count; ++i) {
        auto *entry = static_cast<const hlcX509CRLEntry_t *>(hlcpVectorValue(&list->revoked, i));
        if (!entry || !sameBytes(entry->serial, cert->serial))
            continue;
        int64_t when = 0;
        // An entry dated later than now does not end the search, as a further entry with the same
        // serial may already be in force. The comparison is strict: a date of 1000 counts from
        // second 1001.
        if (!CryptoGostImpl::utcSeconds(entry->revocation_date, &when) || when < now)
            return true;
    }
    return false;
}

// 0 when every certificate has a CRL of its issuer that may decide and none
// of those lists it; 3 revoked; 6 no such CRL.
int checkIssued(const std::vector<const hlcX509CRL_t *> &lists, const std::vector<Issued> &items)
{
    // The time is read once, so all certificates and lists are judged at the same moment.
    const int64_t now = CryptoGostImpl::utcNow();
    for (const Issued &item : items) {
        bool decided = false;
        // The search goes on after the first list that may decide. If two current lists of one
        // issuer differ, the one that names the certificate wins.
        for (const hlcX509CRL_t *list : lists) {
            if (!crlDecides(list, item, now))
                continue;
            decided = true;
            if (listedIn(list, item.first, now)) {
                Log::err("checkCertsByCRL cert revoked");
                return 3;
            }
        }
        // The first failure in item order is returned, so the order the caller gives decides
        // whether 3 or 6 is reported when both apply.
        if (!decided) {
            Log::err("checkCertsByCRL no valid CRL of the certificate's issuer");
            return 6;
        }
    }
    return 0;
}

std::vector<Issued> issuedWithin(const std::vector<const hlcX509Cert_st *> &certs,
                                 const std::vector<const hlcX509Cert_st *> &candidates)
{
    std::vector<Issued> out;
    // A certificate whose issuer is not found stays in the result with a null issuer. Dropping it
    // would let it escape the revocation check.
    for (const hlcX509Cert_st *c : certs)
        out.emplace_back(c, issuerAmong(c, candidates));
    return out;
}

// ---- issuers on a path ----

// May `issuer` sign the certificate below it, with `below` CA certificates
// (not self-issued) between it and the server certificate? A self-signed
// root is the trust anchor and needs no basicConstraints, but its path
// length limit still holds.
bool issuerAllowed(const hlcX509Cert_st *issuer, size_t below)
{
    CryptoGostImpl::BasicConstraints bc;
    const bool readable = CryptoGostImpl::readBasicConstraints(issuer, &bc);
    // An issuer that is not self-signed must have readable basicConstraints with the CA flag set;
    // a missing or unreadable extension is a refusal.
    if (!selfSigned(issuer) && !(readable && bc.present && bc.ca)) {
        Log::err("assembleCertChain issuer is not a CA");
        return false;
    }
    // A negative pathLen means no limit. With pathLen 0 an issuer may sign the server certificate
    // (below is 0), but not a CA that signed it (below is 1).
    if (readable && bc.ca && bc.pathLen >= 0 && below > static_cast<size_t>(bc.pathLen)) {
        Log::err("assembleCertChain path length constraint exceeded");
        return false;
    }
    return true;
}

// Used for the first certificate of a path, which does not pass through extendPath; the later ones
// get the same test from validateCert.
bool unknownCritical(const std::shared_ptr<Cert> &cert)
{
    if (!CryptoGostImpl::hasUnknownCriticalExtension(recordOf(cert)))
        return false;
    Log::err("assembleCertChain unsupported critical extension");
    return true;
}

// Appends `next` to the path when it may issue the path's last certificate.
bool extendPath(std::vector<std::shared_ptr<Cert>> &path, const std::shared_ptr<Cert> &next)
{
    size_t below = 0;
    // Counting starts at 1 because path[0] is the certificate the path was built for. For a path
    // of server, A and B with B self-issued, below is 1.
    for (size_t i = 1; i < path.size(); ++i)
        below += CryptoGostImpl::isSelfIssued(recordOf(path[i])) ? 0 : 1;
    // On false the path is left unchanged, and both callers then clear it, so a refused issuer
    // ends in an empty path and not in a shorter one.
    if (!CertChain::validateCert(next) || !issuerAllowed(recordOf(next), below))
        return false;
    path.push_back(next);
    return true;
}

// DER CRLs given back to back, each as its own bytes; the whole input as one
// piece when it does not split into DER elements.
std::vector<SecContainer> derPieces(const SecContainer &der)
{
    std::vector<SecContainer> out;
    size_t at = 0;
    const size_t n = der.size();
    while (at < n) {
        // A tag and a length byte are the least an element can have, and a CRL starts with a
        // SEQUENCE, tag 0x30. Anything else gives up the splitting and returns the input whole,
        // dropping the pieces cut so far.
        if (n - at < 2 || der[at] != 0x30)
            return {der};
        size_t len = der[at + 1], header = 2;
        // The long form: the low seven bits say how many length bytes follow. For 30 82 01 0A,
        // count is 2, len is 0x010A = 266 and header is 4, so the piece has 270 bytes.
        if (len & 0x80) {
            const size_t count = len & 0x7F;
            // A count of 0 is the indefinite form, which DER does not allow. At most four bytes
            // keep len within 32 bits, and the last test keeps the reads below inside the input.
            if (count == 0 || count > 4 || n - at < 2 + count)
                return {der};
            len = 0;
            for (size_t i = 0; i < count; ++i)
                len = len << 8 | der[at + 2 + i];
            header += count;
        }
        // The header is already known to fit, so the right side cannot go below zero; adding len
        // to the position instead could overflow.
        if (len > n - at - header)
            return {der};
        out.emplace_back(der.data() + at, der.data() + at + header + len);
        at += header + len;
    }
    // Empty input still gives one empty piece, so LoadCRL has something to build its CRL object
    // from.
    if (out.empty())
        out.push_back(der);
    return out;
}

} // namespace

CertChain::CertChain(const SecContainer &der, Type t) : type(t), pkcsValid(false), x509Valid(false)
{
    // Both structures are zeroed and both flags false before loading, so the destructor frees just
    // what was initialised. A load failure is only logged and shows as a getSize of 0.
    std::memset(&pkcs7, 0, sizeof pkcs7);
    std::memset(&x509Chain, 0, sizeof x509Chain);
    Load(der);
}

CertChain::CertChain(const Cert &cert, Type t) : CertChain(cert.certData, t) {}

CertChain::~CertChain()
{
    // FillPkcs7Chain made these with new, and the chain owns them.
    for (PkiProperties *c : certs)
        delete c;
    if (pkcsValid)
        hlcPKCS7Free(&pkcs7);
    if (x509Valid)
        hlcX509CertChainFree(&x509Chain);
}

// The pointers lead into x509Chain and are good only while this object lives; methods that hand a
// certificate out wrap it in a new Cert.
std::vector<const hlcX509Cert_st *> CertChain::records() const
{
    return x509Valid ? chainRecords(&x509Chain) : std::vector<const hlcX509Cert_st *>();
}

void CertChain::Load(const SecContainer &der)
{
    if (type == Crls)
        LoadCRL(der);
    else
        LoadCert(der);
}

void CertChain::LoadCert(const SecContainer &der)
{
    if (hlcPKCS7Init(&pkcs7) != HLC_STATUS_OK) {
        Log::err(" CertChain::LoadCert hlcPKCS7Init error");
        return;
    }
    // Marked directly after the initialisation, so the destructor releases the structure even when
    // one of the following steps fails.
    setPkcsValid();
    if (hlcX509CertChainInit(&x509Chain) != HLC_STATUS_OK) {
        Log::err(" CertChain::FillPkcs7Chain hlcpX509CertChainInit error");
        return;
    }
    setX509Valid();
    binstr_t in;
    __binstr_init(&in, der.data(), der.size());
    if (hlcPKCS7ParseBinary(&pkcs7, &in) != HLC_STATUS_OK) {
        Log::err(" CertChain::LoadCert hlcPKCS7ParseBinary error");
        return;
    }
    FillPkcs7Chain(&pkcs7);
}

void CertChain::FillPkcs7Chain(const hlcPKCS7_t *p7)
{
    // The cast is needed because the library call takes a non-const pointer.
    if (hlcPKCS7ExtractCertChain(const_cast<hlcPKCS7_t *>(p7), &x509Chain) != HLC_STATUS_OK) {
        Log::err(" CertChain::FillPkcs7Chain hlcPKCS7ExtractCertChain error");
        return;
    }
    for (const hlcX509Cert_st *r : records())
        certs.push_back(new Cert(r));
}

void CertChain::LoadCRL(const SecContainer &der)
{
    crls.clear();
    crl.reset();
    for (const SecContainer &piece : derPieces(der)) {
        auto one = std::make_shared<CRL>(piece);
        // crl keeps the first piece, parsed or not, while crls holds the usable set. After a
        // failure crl can be set although getSize returns 0.
        if (!crl)
            crl = one;
        if (!one->crlIsValid()) {
            // One list that does not parse spoils the set: which issuer it
            // spoke for is unknown.
            crls.clear();
            return;
        }
        crls.push_back(one);
    }
}

size_t CertChain::getSize() const
{
    if (type == Certificates)
        return certs.size();
    if (type == Crls)
        return crls.size();
    CK_ASSERT_MSG(false, "CertChain::getSize() wrong type");
    return 0;
}

std::list<boost::shared_ptr<Crypto::X509Cert>> CertChain::getChainList()
{
    // Each call describes the bundle once: the list starts empty.
    x509List.clear();
    for (const hlcX509Cert_st *r : records()) {
        boost::shared_ptr<CryptoGostImpl::X509Impl> x(new CryptoGostImpl::X509Impl(r));
        // One unusable record empties the result, so a caller gets the full bundle or nothing.
        if (!x->valid()) {
            x509List.clear();
            return {};
        }
        x509List.push_back(x);
    }
    return x509List;
}

// The caller owns the returned vector and must delete it. A CRL chain gives null, a bundle without
// certificates an empty vector.
std::vector<Cert> *CertChain::createCertChain() const
{
    if (type != Certificates)
        return nullptr;
    auto *out = new std::vector<Cert>();
    for (const hlcX509Cert_st *r : records())
        out->push_back(Cert(r));
    return out;
}

// ---- searches ----

std::string CertChain::findString(const std::string &hay, std::string needle, unsigned long len)
{
    size_t pos = hay.find(needle);
    if (pos == std::string::npos)
        return "";
    // The result starts at the hit and its length depends on where the hit lies: with len 12, a
    // hit at 5 gives up to 7 bytes and one at 500 gives up to 12. At least one byte comes back, so
    // an empty string means no hit.
    size_t count = len > pos ? len - pos : len;
    return hay.substr(pos, count);
}

// Each search runs in what the previous one returned, so the patterns must follow in order. In 06
// 03 55 1D 13 04 05 30 03 01 01 FF all four are found and the result is false, a CA. True means
// that a pattern was missing.
bool CertChain::isServerSert(const std::string &der)
{
    std::string s = der;
    for (const auto &pattern : caPatterns) {
        s = findString(s, pattern, 12);
        if (s.empty())
            return true;
    }
    return false;
}

bool CertChain::isServerCertFromBinary(const unsigned char *data, unsigned long len)
{
    if (!data || !len)
        return false;
    std::string bytes(reinterpret_cast<const char *>(data), len);
    // Two conditions: the server authentication purpose appears in the bytes, and the CA marks do
    // not.
    return !findString(bytes, serverAuthPattern, 10).empty() && isServerSert(bytes);
}

// The one server certificate found, whichever form the chain came in, is
// held to its validity period before anything is built on it.
std::shared_ptr<Cert> CertChain::timeChecked(std::shared_ptr<Cert> found)
{
    // A null passes through without a message. Server is the role asked for, so the key usage is
    // tested for signing or key exchange, not for issuing.
    if (found && !validateCert(found, Role::Server)) {
        Log::err("getServerCert server cert, failure time checking");
        return nullptr;
    }
    return found;
}

std::shared_ptr<Cert> CertChain::getServerCert()
{
    std::shared_ptr<Cert> found;
    for (const hlcX509Cert_st *r : records()) {
        if (!isServerCertFromBinary(r->tbs.data, static_cast<unsigned long>(r->tbs.len)))
            continue;
        // Two candidates give null instead of the first one, as nothing here could tell which of
        // them the peer means to use.
        if (found) {
            Log::err("getServerCert many server certs, abort");
            return nullptr;
        }
        found = std::make_shared<Cert>(r);
    }
    return timeChecked(found);
}

std::shared_ptr<Cert> CertChain::getServerCertFromBinary(const std::vector<std::string> &ders)
{
    std::shared_ptr<Cert> found;
    // Same rule as getServerCert, but the search runs over the whole DER of each string instead of
    // the signed part of a record.
    for (const auto &der : ders) {
        if (!isServerCertFromBinary(reinterpret_cast<const unsigned char *>(der.data()),
                                    static_cast<unsigned long>(der.size())))
            continue;
        if (found) {
            Log::err("getServerCert many server certs, abort");
            return nullptr;
        }
        found = std::make_shared<Cert>(secFromText(der));
    }
    return timeChecked(found);
}

std::shared_ptr<Cert> CertChain::findSignedBy(std::shared_ptr<Cert> cert)
{
    const hlcX509Cert_st *subject = recordOf(cert);
    // A root has no issuer above it. Without this test it would find itself again and be appended
    // to the path once more.
    if (!subject || isRootCert(cert))
        return nullptr;
    for (const hlcX509Cert_st *r : records())
        if (hlcX509CertVerify(r, subject) == HLC_STATUS_OK)
            return std::make_shared<Cert>(r);
    return nullptr;
}

std::shared_ptr<Cert> CertChain::findSignedBy(std::shared_ptr<Cert> cert, const std::vector<std::string> &ders)
{
    const hlcX509Cert_st *subject = recordOf(cert);
    if (!subject || isRootCert(cert))
        return nullptr;
    for (const auto &der : ders) {
        auto candidate = std::make_shared<Cert>(secFromText(der));
        const hlcX509Cert_st *r = recordOf(candidate);
        // Strings that do not parse are passed over, so one bad element does not stop the search.
        if (r && hlcX509CertVerify(r, subject) == HLC_STATUS_OK)
            return candidate;
    }
    return nullptr;
}

std::shared_ptr<Cert> CertChain::getRootCert(std::shared_ptr<CertChain> chain)
{
    std::shared_ptr<Cert> root;
    if (!chain)
        return root;
    // The loop does not stop at a hit: of several certificates that verify under their own key,
    // the last one is returned.
    for (const hlcX509Cert_st *r : chain->records())
        if (hlcX509CertVerify(r, r) == HLC_STATUS_OK)
            root = std::make_shared<Cert>(r);
    return root;
}

// ---- tests ----

int CertChain::verifyRootCert(std::shared_ptr<Cert> cert)
{
    // Returns 0 for a root and 1 otherwise, the reverse of a truth value; isRootCert turns it into
    // one. Both the signature and the equality of issuer and subject are required.
    const hlcX509Cert_st *r = recordOf(cert);
    if (!r || hlcX509CertVerify(r, r) != HLC_STATUS_OK)
        return 1;
    return hlcX509NameCompare(&r->issuer, &r->subject) != 0 ? 1 : 0;
}

bool CertChain::isRootCert(std::shared_ptr<Cert> cert) { return verifyRootCert(cert) == 0; }

int CertChain::verifyTwoRootCerts(std::shared_ptr<Cert> a, std::shared_ptr<Cert> b)
{
    const hlcX509Cert_st *ra = recordOf(a), *rb = recordOf(b);
    // The first certificate's key must verify the second, and the first one's issuer must bear the
    // second one's subject name. For a self-signed root a this accepts the same root again or one
    // reissued under its name and key.
    if (!ra || !rb || hlcX509CertVerify(ra, rb) != HLC_STATUS_OK)
        return 1;
    return hlcX509NameCompare(&ra->issuer, &rb->subject) != 0 ? 1 : 0;
}

int CertChain::checkKeyUsage(std::shared_ptr<Cert> cert, Role role)
{
    // A self-signed certificate passes without a look at its key usage. For others a missing
    // extension gives -1 and unsuitable bits give 4.
    if (verifyTwoRootCerts(cert, cert) == 0)
        return 0;
    const hlcX509Cert_st *r = recordOf(cert);
    if (!r || !r->key_usage)
        return -1;
    using namespace CryptoGostImpl;
    const uint32_t wanted = role == Role::Issuer ? uint32_t(KuKeyCertSign)
                                                 : uint32_t(KuDigitalSignature | KuKeyEncipherment | KuKeyAgreement);
    uint32_t bits = 0;
    // One of the wanted bits is enough: a server certificate with key agreement alone passes,
    // though it lacks the signature bit.
    if (readKeyUsage(r, &bits) && (bits & wanted))
        return 0;
    Log::err("InvalidKeyUsage");
    return 4;
}

// Three tests must hold: the validity period, no unknown critical extension and a key usage that
// suits the role. The signature is not among them; findSignedBy has checked it for the members of
// a path.
bool CertChain::validateCert(std::shared_ptr<Cert> cert, Role role)
{
    if (!cert || cert->IsExpired()) {
        Log::err("validateCert cert, failure time checking");
        return false;
    }
    if (CryptoGostImpl::hasUnknownCriticalExtension(recordOf(cert))) {
        Log::err("validateCert cert, unsupported critical extension");
        return false;
    }
    if (checkKeyUsage(cert, role) != 0) {
        Log::err("validateCert cert, failure checkKeyUsage checking");
        return false;
    }
    return true;
}

// ---- paths and verification ----

std::vector<std::shared_ptr<Cert>> CertChain::assembleCertChain(std::shared_ptr<Cert> start)
{
    std::vector<std::shared_ptr<Cert>> path;
    // An empty path means refusal, so callers test for it before they look at the last element.
    if (!start || unknownCritical(start))
        return path;
    path.push_back(start);
    // Bounds the walk by the number of certificates. Two that signed each other would otherwise be
    // found in turn without end.
    const size_t limit = records().size();
    for (size_t i = 0; i < limit; ++i) {
        auto next = findSignedBy(path.back());
        // No issuer found is not an error here. The path simply ends, and the caller decides
        // whether its last certificate is a root.
        if (!next)
            break;
        if (!extendPath(path, next)) {
            path.clear();
            break;
        }
    }
    return path;
}

std::vector<std::shared_ptr<Cert>> CertChain::assembleCertChain(std::shared_ptr<Cert> start,
                                                               const std::vector<std::string> &ders)
{
    std::vector<std::shared_ptr<Cert>> path;
    if (!start || unknownCritical(start))
        return path;
    path.push_back(start);
    // The same bound as in the other overload, this time from the number of strings given.
    for (size_t i = 0; i < ders.size(); ++i) {
        auto next = findSignedBy(path.back(), ders);
        if (!next)
            break;
        if (!extendPath(path, next)) {
            path.clear();
            break;
        }
    }
    return path;
}

int CertChain::VerifyChain(std::shared_ptr<CertChain> localRoots)
{
    // The path is needed only by Verify for its revocation check; here it is dropped and just the
    // code is returned.
    std::vector<std::shared_ptr<Cert>> path;
    return verifyPath(localRoots, &path);
}

// Results: 6 without a single usable server certificate, 5 when the path was refused, 8 when it
// does not end at a root, 1 when there is no local root or it does not vouch for the path's end,
// and 0 for success. The path is written before that last comparison, so look at it only after a
// 0.
int CertChain::verifyPath(std::shared_ptr<CertChain> localRoots, std::vector<std::shared_ptr<Cert>> *out)
{
    auto server = getServerCert();
    if (!server) {
        Log::err("assembleCertChain HLC_STATUS_SERVER_CERT_ERROR");
        return 6;
    }
    auto path = assembleCertChain(server);
    Log::err("assembleCertChain size = %d", static_cast<int>(path.size()));
    if (path.empty()) {
        Log::err("VerifyChain HLC_STATUS_CERT_CHAIN_VERIFY_ERROR ");
        return 5;
    }
    if (!isRootCert(path.back())) {
        Log::err("No RootCert error ");
        return 8;
    }
    auto localRoot = getRootCert(localRoots);
    if (!localRoot) {
        Log::err("No RootCert in local storage error ");
        return 1;
    }
    *out = path;
    return verifyTwoRootCerts(localRoot, path.back());
}

int CertChain::Verify(std::shared_ptr<CertChain> localRoots, std::shared_ptr<CertChain> crlChain)
{
    if (!localRoots || localRoots->getSize() == 0 || getSize() == 0) {
        Log::err("Root Cert or CA Cert chain ary empty.");
        return 6;
    }
    std::vector<std::shared_ptr<Cert>> path;
    int r = verifyPath(localRoots, &path);
    if (r != 0) {
        Log::err("VerifyChain error %d", r);
        return r;
    }
    // A null chain means that no revocation check is wanted. A chain that is present but holds no
    // usable list gives 6 below.
    if (!crlChain)
        return 0;
    // Lists that are given but did not parse cannot clear anyone.
    std::vector<const hlcX509CRL_t *> lists;
    for (const auto &c : crlChain->getCrls())
        lists.push_back(c->getHlCRL());
    if (lists.empty()) {
        Log::err("checkCertsByCRL error");
        return 6;
    }
    // Every certificate of the verified path, from the root down: a revoked
    // CA is reported before anything it issued.
    std::vector<Issued> items;
    // The index is tested before it is lowered, which lets the unsigned counter stop at 0. A path
    // of server, CA and root gives the pairs root/root, CA/root and server/CA.
    for (size_t i = path.size(); i-- > 0;)
        items.emplace_back(recordOf(path[i]), recordOf(i + 1 < path.size() ? path[i + 1] : path[i]));
    r = checkIssued(lists, items);
    if (r != 0) {
        Log::err("checkCertsByCRL error");
        return r;
    }
    return 0;
}

int CertChain::checkCertsByCRL(const hlcX509CRL_t *list, const hlcX509CertChain_t *localChain,
                               const hlcX509CertChain_t *ownChain)
{
    if (!list)
        return 0;
    // Issuers are looked for in both chains together, so a certificate of one may have been issued
    // by a certificate of the other. The local chain is checked first and its result reported
    // first.
    const auto local = chainRecords(localChain), own = chainRecords(ownChain);
    std::vector<const hlcX509Cert_st *> all(local);
    all.insert(all.end(), own.begin(), own.end());
    int r = checkIssued({list}, issuedWithin(local, all));
    if (r != 0) {
        Log::err("check_current_cain_by_CRL localP7bX509Chain error");
        return r;
    }
    r = checkIssued({list}, issuedWithin(own, all));
    if (r != 0) {
        Log::err("check_current_cain_by_CRL localX509Chain error");
        return r;
    }
    return 0;
}

// Issuers are sought only within the chain itself, so a certificate whose issuer is not in it
// gives 6. Without a list there is nothing to check and the result is 0.
int CertChain::checkCurrentChainByCRL(const hlcX509CRL_t *list, const hlcX509CertChain_t *chain)
{
    if (!list)
        return 0;
    const auto certs = chainRecords(chain);
    return checkIssued({list}, issuedWithin(certs, certs));
}

int CertChain::verifyBinaryChain(const std::vector<std::string> &ders)
{
    // An empty vector yields no server certificate and ends here with 6, which is why ders.back()
    // further down has an element to read.
    auto server = getServerCertFromBinary(ders);
    if (!server) {
        Log::err("getServerCertFromBinary HLC_STATUS_SERVER_CERT_ERROR");
        return 6;
    }
    auto path = assembleCertChain(server, ders);
    Log::err("assembleCertChain size = %d", static_cast<int>(path.size()));
    if (path.empty()) {
        Log::err("VerifyChain HLC_STATUS_CERT_CHAIN_VERIFY_ERROR ");
        return 5;
    }
    if (!isRootCert(path.back())) {
        Log::err("No RootCert error ");
        return 8;
    }
    // The path must end at the trusted root, the last element: the same
    // certificate, or one that the trusted root verifies under its own name.
    // A root the peer brought along proves nothing.
    auto trusted = std::make_shared<Cert>(secFromText(ders.back()));
    const SecContainer &end = path.back()->certData;
    // Equal DER is accepted directly; otherwise the trusted certificate must verify the path's
    // end. The parse test applies to both, so two equal but unreadable inputs do not pass.
    if (!(recordOf(trusted) && (end == trusted->certData || verifyTwoRootCerts(trusted, path.back()) == 0))) {
        Log::err("No RootCert error ");
        return 8;
    }
    return 0;
}

// Results: 6 for an empty or unreadable bundle or CRL, 8 without a root, 2 for an expired root,
// otherwise the result of the revocation check. An empty crlDer skips that check and gives 0.
int CertChain::verifyPkcs7CaCert(const std::string &caBundle, const std::string &crlDer)
{
    if (caBundle.empty())
        return 6;
    auto ca = std::make_shared<CertChain>(secFromText(caBundle), Certificates);
    if (ca->getSize() == 0)
        return 6;
    auto root = getRootCert(ca);
    if (!root)
        return 8;
    if (!root->IsValid())
        return 6;
    if (root->IsExpired())
        return 2;
    if (crlDer.empty())
        return 0;
    CertChain list(secFromText(crlDer), Crls);
    if (list.getSize() == 0 || !list.getCrlChain() || !list.getCrlChain()->crlIsValid())
        return 6;
    std::vector<const hlcX509CRL_t *> lists;
    for (const auto &c : list.getCrls())
        lists.push_back(c->getHlCRL());
    // Every certificate of the bundle is checked, not just the root, and each needs its issuer in
    // the bundle and a current CRL from that issuer.
    const auto certs = chainRecords(ca->getX509Chain());
    const int r = checkIssued(lists, issuedWithin(certs, certs));
    if (r != 0)
        Log::err("check_current_cain_by_CRL localP7bX509Chain error");
    return r;
}
