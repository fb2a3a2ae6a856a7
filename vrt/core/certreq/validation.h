// Validators of the values a certificate request carries in its alternative
// names and e-mail fields, over the command-line library's rules, and the
// one-line report of a command-line error that the console tools share.
#pragma once

#include "cli/error.h"
#include "cli/validator.h"
#include "vrtcore_export.h"

#include <string>

namespace validation {

// A host name with at least one dot.
class VRTCORE_API DNSName : public cli::Validator {
public:
    DNSName();
    bool check(const std::string &value) const override;
};

// scheme ":/" then "/"-led segments of RFC 3986 characters.
class VRTCORE_API URILink : public cli::Validator {
public:
    URILink();
    bool check(const std::string &value) const override;
};

// A dotted IPv4 address, octets 0 to 255.
class VRTCORE_API IpAddress : public cli::Validator {
public:
    IpAddress();
    bool check(const std::string &value) const override;
};

// Its user sets the rules of the whole address; check adds the local part
// and the domain labels.
class VRTCORE_API Email : public cli::Validator {
public:
    bool check(const std::string &value) const override;
};

// The error in one line, worded by its code.
VRTCORE_API std::string error_text(const cli::Error &error);
// That line and a newline on standard output.
VRTCORE_API void print_error(const cli::Error &error);

} // namespace validation
