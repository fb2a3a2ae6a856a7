// The certificate revocation list object.
#include "auth/crl.h"

#include "core/pki_time.h"
#include "core/x509_impl.h"
#include "log_impl.h"

#include <cstring>
#include <map>

CRL::CRL(const SecContainer &bytes) : valid(false), der(std::make_shared<SecContainer>(bytes))
{
    std::memset(&record, 0, sizeof record);
    if (hlcX509CRLInit(&record) != HLC_STATUS_OK) {
        Log::err("LoadCRL hlcX509CRLInit error");
        return;
    }
    binstr_t in;
    __binstr_init(&in, der->data(), der->size());
    if (hlcX509CRLParseBinary(&record, &in) != HLC_STATUS_OK) {
        Log::err("LoadCRL hlcX509CRLParseBinary error");
        // Released here because valid stays false, and the destructor frees the record only when
        // valid is set.
        hlcX509CRLFree(&record);
        return;
    }
    setCrlValid();
}

CRL::~CRL()
{
    if (valid)
        hlcX509CRLFree(&record);
}

int CRL::static_convert_name(const hlcX509NameValue_t *value, void *map)
{
    // Other name attributes are skipped, so the map only ever receives the common name.
    if (!map || !value || !value->type || value->oid != &hlcASNOidid_at_commonName)
        return 0;
    auto &out = *static_cast<std::map<unsigned int, Crypto::X509Cert::DirectoryString> *>(map);
    // The first common name wins; later ones in the same issuer name are ignored.
    if (out.count(Crypto::IdCommonName))
        return 0;
    Crypto::X509Cert::DirectoryString ds;
    ds.type = Crypto::X509Cert::DirectoryString::Other;
    size_t n = static_cast<size_t>(value->value.len);
    // An empty value still gets a one-byte buffer, so the array is non-null while end stays 0.
    ds.value.array.reset(new char[n ? n : 1]);
    if (n)
        std::memcpy(ds.value.array.get(), value->value.data, n);
    ds.value.end = n;
    out.emplace(Crypto::IdCommonName, ds);
    return 0;
}

std::string CRL::getIssuer()
{
    // After a failed load the record is not usable, so the result is empty, the same as for an
    // issuer without a common name.
    if (!valid)
        return "";
    std::map<unsigned int, Crypto::X509Cert::DirectoryString> names;
    hlcX509NameForEach(&record.issuer, &CRL::static_convert_name, &names);
    auto it = names.find(Crypto::IdCommonName);
    if (it == names.end())
        return "";
    return std::string(it->second.value.data(), it->second.value.size());
}

int32_t CRL::seconds32(const struct tm &t)
{
    int64_t s = 0;
    // A time that cannot be converted yields 0, which callers also get from an invalid CRL.
    if (!CryptoGostImpl::utcSeconds(t, &s))
        return 0;
    // Going through uint32_t keeps the low 32 bits, so 2147483648 comes back as -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(s));
}

int32_t CRL::getLastUpdate() { return valid ? seconds32(record.this_update) : 0; }

int32_t CRL::getNextUpdate() { return valid ? seconds32(record.next_update) : 0; }
