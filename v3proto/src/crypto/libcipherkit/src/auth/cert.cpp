// The certificate object and the abstract PKI properties.
#include "auth/cert.h"

#include "auth/textconv.h"
#include "ck_assert.h"
#include "core/crypto.h"

#include <cstring>
#include <vector>

// Turns a parsed X.509 object into the names and validity texts that other code reads, and answers
// questions about expiry and key ownership. Both Cert constructors create the X.509 object and
// pass it to finishConstruction, which runs Parse and records the outcome once as Parsed or
// NotParsed. On success the raw DER is kept in certData, and IsValid, IsExpired and Check parse
// that copy afresh instead of relying on the stored state.
PkiProperties::~PkiProperties() = default;

const PkiProperties::Properties &PkiProperties::properties() const { return props; }

void PkiProperties::onParsed(const Properties &p)
{
    // The state leaves Init once, for Parsed or NotParsed, and no second result may replace the
    // first. The properties are stored before the state changes.
    CK_ASSERT_MSG(state == Init, "Attempt to parse an already parsed PKI property");
    props = p;
    state = Parsed;
}

void PkiProperties::onNotParsed()
{
    CK_ASSERT_MSG(state == Init, "Attempt to not parse an already parsed PKI property");
    state = NotParsed;
}

namespace {

// The field of a name that an attribute id fills; "other" for the ids
// without a field of their own.
std::string *nameField(DistinguishedName &dn, unsigned int id)
{
    // Several ids can end in the default field, where a later one replaces the earlier text; this
    // is why convertName depends on the order of the map.
    switch (id) {
    case Crypto::IdCommonName: return &dn.commonName;
    case Crypto::IdSurname: return &dn.surname;
    case Crypto::IdCountry: return &dn.country;
    case Crypto::IdLocality: return &dn.locality;
    case Crypto::IdStateOrProvince: return &dn.stateOrProvince;
    case Crypto::IdStreet: return &dn.street;
    case Crypto::IdOrganization: return &dn.organization;
    case Crypto::IdOrganizationalUnit: return &dn.organizationalUnit;
    case Crypto::IdDescription: return &dn.description;
    case Crypto::IdEmail: return &dn.email;
    default: return &dn.other;
    }
}

// Fills dn from a name map in ascending id order, so that of the ids kept
// in "other" the highest wins.
bool convertName(const Crypto::X509Cert::Name &names, DistinguishedName &dn)
{
    for (const auto &entry : names) {
        const auto &v = entry.second.value;
        std::string text;
        // A BMPString holds two-byte big-endian characters and is converted to UTF-8; values of
        // other types are copied byte for byte. One value that fails to convert fails the whole
        // name, and with it the parsing of the certificate.
        if (entry.second.type == Crypto::X509Cert::DirectoryString::BMP) {
            std::vector<char> bytes(v.data(), v.data() + v.size());
            if (!ucnvConvert("UTF-8", "UTF-16BE", bytes, &text))
                return false;
        } else {
            text.assign(v.data(), v.size());
        }
        *nameField(dn, entry.first) = text;
    }
    return true;
}

} // namespace

Cert::Cert(const SecContainer &der) : PkiProperties(der)
{
    // The X.509 object has to exist before finishConstruction, since Parse reads from it and
    // reports failure when it is null.
    x509 = std::make_shared<CryptoGostImpl::X509Impl>(der.data(), static_cast<unsigned long>(der.size()));
    finishConstruction();
}

Cert::Cert(const hlcX509Cert_st *cert)
{
    x509 = std::make_shared<CryptoGostImpl::X509Impl>(cert);
    finishConstruction();
}

Cert::~Cert() = default;

void Cert::finishConstruction()
{
    // Parse may fail after filling part of its output, for instance with the subject done and the
    // issuer not. Working on a local keeps such a half-filled set out of the object.
    Properties parsed;
    if (Parse(&parsed)) {
        onParsed(parsed);
        certData = x509->getRawData();
    } else {
        onNotParsed();
    }
}

bool Cert::Parse(PkiProperties::Properties *out)
{
    if (!x509 || !x509->valid()) {
        Log::err("Cert::Parse: could not create parser");
        return false;
    }
    if (!out)
        return false;
    Crypto::X509Cert::Name subject, issuer;
    x509->subject(subject);
    if (!convertName(subject, out->subject))
        return false;
    x509->issuer(issuer);
    if (!convertName(issuer, out->issuer))
        return false;
    out->validFrom = x509->valid_from();
    out->validTo = x509->valid_to();
    x509->valid_from(out->notBefore);
    x509->valid_to(out->notAfter);
    return true;
}

bool Cert::IsValid() const { return static_cast<bool>(Crypto::load_cert(certData.data(), certData.size())); }

// A certificate that cannot be parsed counts as expired, so a caller such as
// CertChain::validateCert refuses it without a separate test.
bool Cert::IsExpired() const
{
    CryptoGostImpl::X509Impl cert(certData.data(), static_cast<unsigned long>(certData.size()));
    if (!cert.valid()) {
        Log::err("Cert::IsExpired: could not create x509 instance");
        return true;
    }
    return cert.check_validity() != 0;
}

// Derives the public key from the private one and compares it with the key in the certificate. The
// length is tested first because the derivation is handed only a pointer and could not notice a
// short buffer.
int Cert::Check(const SecContainer &privateKey)
{
    if (privateKey.size() != Crypto::keysize)
        return -1;
    uint8_t certKey[Crypto::public_key_size];
    CryptoGostImpl::X509Impl cert(certData.data(), static_cast<unsigned long>(certData.size()));
    if (!cert.valid() || !cert.public_key(certKey)) {
        Log::err("Cert::Check: could not get public key");
        return -1;
    }
    boost::shared_ptr<Crypto::Sig_Context> sig = Crypto::create_sig_context();
    uint8_t derived[Crypto::public_key_size] = {};
    if (!sig || !sig->generate_key_pair(derived, privateKey.data())) {
        Log::err("Cert::Check: generate_key_pair, from pkey");
        return -1;
    }
    if (std::memcmp(derived, certKey, sizeof certKey) != 0) {
        Log::err("Cert::Check: public key from cert different  public  key from private key");
        return -1;
    }
    return 0;
}

bool Cert::isRootCert() { return x509 && x509->isRootCert(); }

int Cert::getClientVersion() const { return x509 ? x509->alg() : -1; }

bool Cert::verifyOnRootCert(std::shared_ptr<Cert> root)
{
    if (!x509 || !root)
        return false;
    return x509->verifyOnRootCert(root->getX509cert());
}
