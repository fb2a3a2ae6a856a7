// The name texts and validity of a certificate, and the abstract PKI object
// that other deliverables read directly: its member order is interface.
#pragma once

#include "auth/scontainer.h"
#include "cipherkit_export.h"

#include <cstdint>
#include <ctime>
#include <string>

struct DistinguishedName {
    std::string commonName;
    std::string surname;
    std::string country;
    std::string locality;
    std::string stateOrProvince;
    std::string street;
    std::string organization;
    std::string organizationalUnit;
    std::string description;
    std::string name; // not read from certificates
    std::string email;
    std::string other; // the attribute with the highest id among the rest
};

class CIPHERKIT_API PkiProperties {
public:
    struct Properties {
        DistinguishedName issuer;
        DistinguishedName subject;
        std::string validFrom;
        std::string validTo;
        struct tm notBefore {};
        struct tm notAfter {};
    };

    enum State : int32_t { Init = 0, Parsed = 1, NotParsed = 2 };

    SecContainer certData;
    Properties props;
    State state;

    PkiProperties() : state(Init) {}
    explicit PkiProperties(const SecContainer &der) : certData(der), state(Init) {}
    PkiProperties(const PkiProperties &o) : certData(o.certData), state(o.state)
    {
        if (state == Parsed)
            props = o.props;
    }
    PkiProperties &operator=(const PkiProperties &o)
    {
        if (this != &o) {
            certData = o.certData;
            state = o.state;
            props = state == Parsed ? o.props : Properties();
        }
        return *this;
    }

    virtual bool IsValid() const = 0;
    virtual bool IsExpired() const = 0;
    virtual ~PkiProperties();

    const Properties &properties() const;
    void onParsed(const Properties &p);
    void onNotParsed();
};
