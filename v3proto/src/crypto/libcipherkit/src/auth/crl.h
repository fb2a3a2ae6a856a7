// One certificate revocation list parsed by libhlcrypt.
#pragma once

#include "auth/scontainer.h"
#include "cipherkit_export.h"

#include <hlcrypt/hlc_x509.h>

#include <cstdint>
#include <memory>
#include <string>

class CIPHERKIT_API CRL {
public:
    explicit CRL(const SecContainer &der);
    ~CRL();
    CRL(const CRL &) = delete;
    CRL &operator=(const CRL &) = delete;

    const hlcX509CRL_t *getHlCRL() const { return &record; }
    bool crlIsValid() const { return valid; }
    void setCrlValid() { valid = true; }

    // The issuer's commonName bytes as the list writes them, or "".
    std::string getIssuer();
    // thisUpdate and nextUpdate as UTC seconds since 1970 reduced to 32 bits;
    // 0 for a list that did not parse, an absent nextUpdate, or a time that
    // names no real date.
    int32_t getLastUpdate();
    int32_t getNextUpdate();

    static int static_convert_name(const hlcX509NameValue_t *value, void *map);

private:
    bool valid;
    hlcX509CRL_t record;
    std::shared_ptr<SecContainer> der;

    static int32_t seconds32(const struct tm &t);
};
