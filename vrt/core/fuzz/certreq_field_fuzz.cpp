// What a user types into the certificate request dialogue: the field checks
// of every field type, the two e-mail syntaxes and the value validators. The
// first byte picks the field type (its value modulo 22) and whether the
// validators run too (bit 7).
#include "certreq/cert_request_data.h"
#include "certreq/validation.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const auto type = static_cast<RequestFieldType>((data[0] & 0x7f) % 22);
    std::string value(reinterpret_cast<const char *>(data + 1), size - 1);
    CertRequestData::isValidField(value, type);
    CertRequestData::isValidSymbolsInField(value, type);
    CertRequestData::IsValidEMailField(value);
    CertRequestData::spcEmailIsValid(value.c_str());
    if (data[0] & 0x80) {
        validation::Email email;
        email.string("a@b.c").min(3).max(128).no_duplicates_of("@").no_repeats_of(".");
        const cli::Validator *validators[] = {&email, nullptr, nullptr, nullptr};
        validation::DNSName dns;
        validation::URILink uri;
        validation::IpAddress ip;
        validators[1] = &dns;
        validators[2] = &uri;
        validators[3] = &ip;
        for (const cli::Validator *v : validators) {
            try {
                v->check(value);
            } catch (const cli::Error &) {
            }
        }
    }
    return 0;
}
