// The GOST X.509 certificate object over libhlcrypt's parsed certificates.
#include "core/x509_impl.h"

#include "core/pki_time.h"
#include "log_impl.h"

#include <hlcrypt/hlc_instance.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Crypto {

// Presents one parsed GOST X.509 certificate: its names, validity dates, public key, raw bytes and
// signature checks. A constructor fills the library's certificate structure by parsing or copying,
// and m_valid records whether that worked; it also decides whether the destructor has anything to
// free. Names pass through a library callback into a map keyed by attribute id, and dates are
// counted in UTC seconds by the helpers of pki_time.h. Signature, date and name checks are
// separate methods, so a caller judging a chain has to combine them.
X509Cert::~X509Cert() = default;

boost::shared_ptr<X509Cert> load_cert(const void *der, unsigned long len)
{
    boost::shared_ptr<CryptoGostImpl::X509Impl> cert(new CryptoGostImpl::X509Impl(der, len));
    return cert->valid() ? cert : boost::shared_ptr<X509Cert>();
}

} // namespace Crypto

namespace CryptoGostImpl {

namespace {

struct NameEntry {
    const hlcASNOid_t *oid;
    unsigned int id;
};

// Maps the library's OID objects to the ids used in the name maps. An attribute without a row here
// is left out of subject() and issuer().
const NameEntry nameTable[] = {
    {&hlcASNOidid_at_commonName, Crypto::IdCommonName},
    {&hlcASNOidid_at_surname, Crypto::IdSurname},
    {&hlcASNOidid_at_serialNumber, Crypto::IdSerialNumber},
    {&hlcASNOidid_at_countryName, Crypto::IdCountry},
    {&hlcASNOidid_at_localityName, Crypto::IdLocality},
    {&hlcASNOidid_at_stateOrProvinceName, Crypto::IdStateOrProvince},
    {&hlcASNOidid_at_streetAddress, Crypto::IdStreet},
    {&hlcASNOidid_at_organizationName, Crypto::IdOrganization},
    {&hlcASNOidid_at_organizationalUnitName, Crypto::IdOrganizationalUnit},
    {&hlcASNOidid_at_title, Crypto::IdTitle},
    {&hlcASNOidid_at_description, Crypto::IdDescription},
    {&hlcASNOidid_at_name, Crypto::IdName},
    {&hlcASNOidid_at_givenName, Crypto::IdGivenName},
    {&hlcASNOidid_at_initials, Crypto::IdInitials},
    {&hlcASNOidid_at_generationQualifier, Crypto::IdGenerationQualifier},
    {&hlcASNOidid_at_dnQualifier, Crypto::IdDnQualifier},
    {&hlcASNOidid_at_pseudonym, Crypto::IdPseudonym},
    {&hlcASNOidpkcs9_emailAddress, Crypto::IdEmail},
};

// Prints the certificate's own UTC fields with no conversion to local time. The layout of %c
// follows the current C locale, so the text is for display, not for parsing.
std::string formatTime(const struct tm &t)
{
    char buf[256] = {};
    struct tm copy = t;
    // The parsed record carries the date only: the weekday and day of the
    // year in the text follow from it.
    int64_t seconds = 0;
    if (utcSeconds(t, &seconds)) {
        // Rounds down for dates before 1970 too: -1 second is day -1, where plain division would
        // give day 0.
        int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
        // Day 0 was a Thursday, hence the 4. The extra + 7 handles negative remainders: day -5
        // gives -1, then 6, a Saturday.
        copy.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
        struct tm jan1 {};
        jan1.tm_year = t.tm_year;
        jan1.tm_mday = 1;
        int64_t start = 0;
        // Counts whole days since 1 January of the same year: 1 February at 10:00 gives 31,
        // matching the zero-based tm_yday.
        if (utcSeconds(jan1, &start))
            copy.tm_yday = static_cast<int>((seconds - start) / 86400);
    }
    size_t n = std::strftime(buf, sizeof buf, "%c", &copy);
    return std::string(buf, n);
}

} // namespace

unsigned int nameAttributeId(const hlcASNOid_t *oid)
{
    // Compares addresses, not contents, so only the library's own OID objects match. No table id
    // may be 0, since 0 means not found.
    for (const auto &e : nameTable)
        if (e.oid == oid)
            return e.id;
    return 0;
}

X509Impl::X509Impl(const void *der, unsigned long len)
{
    // Cleared first so that the free after a failed parse does not act on random pointers.
    std::memset(&m_cert, 0, sizeof m_cert);
    binstr_t in;
    // A null der is passed as an empty input whatever len says, leaving the parser to reject it.
    __binstr_init(&in, der, der ? len : 0);
    if (hlcX509CertParseBinary(&m_cert, &in) != HLC_STATUS_OK) {
        Log::err("X509Impl:: hlcrypt_x509_parse != HLC_STATUS_OK");
        // The failed parse is cleaned up here; m_valid stays unset, so the destructor does not
        // free the structure a second time.
        hlcX509CertFree(&m_cert);
        return;
    }
    m_valid = true;
}

X509Impl::X509Impl(const hlcX509Cert_st *cert)
{
    std::memset(&m_cert, 0, sizeof m_cert);
    if (hlcX509CertInit(&m_cert) != HLC_STATUS_OK) {
        Log::err("X509Impl::X509Impl hlcX509CertInit error");
        return;
    }
    // A null source takes the same path as a failed copy: the initialised structure is freed and
    // the object stays invalid.
    if (!cert || hlcX509CertCopy(&m_cert, cert) != HLC_STATUS_OK) {
        Log::err("X509Impl::X509Impl hlcX509CertCopy error");
        hlcX509CertFree(&m_cert);
        return;
    }
    m_valid = true;
}

X509Impl::~X509Impl()
{
    if (m_valid)
        hlcX509CertFree(&m_cert);
}

// Clears the output first, so out must hold public_key_size bytes even when the call fails, and a
// false result leaves zeros there.
bool X509Impl::public_key(uint8_t *out) const
{
    std::memset(out, 0, Crypto::public_key_size);
    // Only 256-bit keys have the 64 bytes this interface hands out.
    if (!m_valid || m_cert.spki.public_key.len != Crypto::public_key_size || !m_cert.spki.public_key.data)
        return false;
    std::memcpy(out, m_cert.spki.public_key.data, Crypto::public_key_size);
    return true;
}

// Verifies the certificate with its own key, so true means self-signed; it is not compared with
// any list of known roots.
bool X509Impl::isRootCert() { return m_valid && hlcX509CertVerify(&m_cert, &m_cert) == HLC_STATUS_OK; }

// Tells the key algorithms apart by OID address, as nameAttributeId does. A null certificate or an
// unknown algorithm gives -1, the value alg() also returns for an invalid object.
int X509Impl::checkAlg(const hlcX509Cert_st *cert)
{
    const hlcASNOid_t *a = cert ? cert->spki.algorithm : nullptr;
    if (a == &hlcASNOidid_hlcsp_gost3410_2012_key)
        return 2;
    if (a == &hlcASNOidid_GostR3410_2001)
        return 3;
    if (a == &hlcASNOidid_hlcsp_gost3410_2001_key)
        return 1;
    return -1;
}

int X509Impl::alg() const { return m_valid ? checkAlg(&m_cert) : -1; }

// Callback for hlcX509NameForEach that adds one attribute to the map. It returns 0 even for values
// it skips, so an unknown attribute is not reported as an error.
int X509Impl::static_convert_name(const hlcX509NameValue_t *value, void *map)
{
    if (!map)
        return 0;
    if (!value || !value->type)
        return 0;
    auto &out = *static_cast<std::map<unsigned int, DirectoryString> *>(map);
    unsigned int id = nameAttributeId(value->oid);
    // The first value of an id wins: of two organizational units, only the one visited first is
    // kept. Entries already in the caller's map also stay, as it is not cleared beforehand.
    if (id == 0 || out.count(id))
        return 0;
    DirectoryString ds;
    const hlcASNType_t *base = hlcpASNTypeBase(value->type);
    // The bytes are stored unconverted; this type tells the reader how to decode them.
    ds.type = base == &hlcASNTypeUTF8String  ? DirectoryString::UTF8
              : base == &hlcASNTypeBMPString ? DirectoryString::BMP
                                             : DirectoryString::Other;
    size_t n = static_cast<size_t>(value->value.len);
    // At least one byte is allocated, so an empty value still has a non-null array. No terminator
    // is added: the text is the range from start to end.
    ds.value.array.reset(new char[n ? n : 1]);
    if (n)
        std::memcpy(ds.value.array.get(), value->value.data, n);
    ds.value.start = 0;
    ds.value.end = n;
    out.emplace(id, ds);
    return 0;
}

int X509Impl::hlcrypt_convert_name(const hlcX509Name_t *name, std::map<unsigned int, DirectoryString> &out)
{
    return hlcX509NameForEach(name, &X509Impl::static_convert_name, &out);
}

void X509Impl::subject(std::map<unsigned int, DirectoryString> &out)
{
    if (m_valid)
        hlcrypt_convert_name(&m_cert.subject, out);
}

void X509Impl::issuer(std::map<unsigned int, DirectoryString> &out)
{
    if (m_valid)
        hlcrypt_convert_name(&m_cert.issuer, out);
}

std::string X509Impl::valid_from() const { return formatTime(m_cert.not_before); }
std::string X509Impl::valid_to() const { return formatTime(m_cert.not_after); }

// Returns 0 while the certificate is in force and -1 otherwise. An object that failed to parse
// leaves through the first branch, under the notBefore message.
int X509Impl::check_validity() const
{
    // Both bounds are inclusive; a bound that names no real date fails the
    // check on its side.
    int64_t notBefore = 0, notAfter = 0;
    const int64_t now = utcNow();
    if (!m_valid || !utcSeconds(m_cert.not_before, &notBefore) || now < notBefore) {
        Log::inf("X509Impl:check_validity: invalid notBefore field");
        return -1;
    }
    if (!utcSeconds(m_cert.not_after, &notAfter) || notAfter < now) {
        Log::inf("X509Impl:check_validity: invalid notAfter field");
        return -1;
    }
    return 0;
}

SecContainer X509Impl::getRawData()
{
    SecContainer out;
    if (!m_valid)
        return out;
    binstr_t raw{0, nullptr};
    hlcStatus_t status = hlcX509CertCopyRaw(&raw, &m_cert);
    // A failed copy ends the process, so an empty container from this method means the object was
    // invalid.
    if (status != HLC_STATUS_OK) {
        std::printf("*** Assert in %s:%d: %s: '%s' failed: ", __FILE__, __LINE__, __func__, "status == HLC_STATUS_OK");
        std::printf("X509Impl::getRawData\n");
        std::fflush(stdout);
        std::abort();
    }
    // The bytes must reach out before the library's buffer is wiped and freed below.
    out.assign(raw.data, static_cast<size_t>(raw.len));
    hlc_memreset_s(raw.data, static_cast<size_t>(raw.len));
    binstr_free(&raw);
    return out;
}

// Checks the signature only: neither check_validity nor hlcrypt_compare_certs is called here. A
// null or invalid root gives false.
bool X509Impl::verifyOnRootCert(std::shared_ptr<X509Impl> root)
{
    if (m_valid && root && root->valid() && hlcX509CertVerify(&root->m_cert, &m_cert) == HLC_STATUS_OK) {
        Log::err("verifyOnRootCert = true;");
        return true;
    }
    Log::err("verifyOnRootCert = false;");
    return false;
}

bool X509Impl::hlcrypt_compare_certs(void *a, void *b)
{
    // The cast back from void applies no base-class adjustment, so callers must pass pointers that
    // were X509Impl pointers when converted.
    auto *x = static_cast<X509Impl *>(a);
    auto *y = static_cast<X509Impl *>(b);
    if (!x || !y || !x->valid() || !y->valid())
        return false;
    // The order matters: a is the issued certificate and b its would-be issuer; swapping them asks
    // a different question.
    return hlcX509NameCompare(&x->m_cert.issuer, &y->m_cert.subject) == 0;
}

} // namespace CryptoGostImpl
