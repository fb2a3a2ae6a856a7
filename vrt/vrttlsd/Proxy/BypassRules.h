// The hosts, addresses and networks that the TLS service reaches directly
// although an upstream proxy is configured: the proxy configuration's
// `exceptions` text, rules separated by semicolons, such as
// "localhost; *.corp.test; 10.0.0.0/8; [::1]; https://h.test:8443".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace proxy {

// An IPv4 (4 bytes) or IPv6 (16 bytes) address in network order.
class Ip {
public:
    virtual ~Ip();
    // Dotted for IPv4; in brackets with the longest zero run as "::" for
    // IPv6, so that the text parses back.
    virtual std::string toString() const;
    virtual bool matches(const Ip &other) const;
    // Equal addresses; an IPv4 address equals its IPv4-mapped IPv6 form.
    virtual bool contains(const Ip &address) const;

    // IPv4: up to four dot-separated decimal parts of 0-255, missing ones 0
    // ("10" is 10.0.0.0; each part is read as std::stoi reads). IPv6: the
    // RFC 4291 text forms inside square brackets. False leaves `address`
    // unchanged.
    static bool fromString(const std::string &text, Ip &address);

    std::vector<std::uint8_t> bytes;
};

// A network: an address and a prefix length. Bits past the prefix stay as
// written.
class Netmask : public Ip {
public:
    std::string toString() const override;
    bool matches(const Ip &address) const override;
    // Whether the address lies in the network. An IPv4 address is compared
    // with an IPv6 network in its IPv4-mapped form, and an IPv4-mapped IPv6
    // address with an IPv4 network by its last four bytes.
    bool contains(const Ip &address) const override;
    virtual bool equalsNetmask(const Netmask &other) const;
    virtual bool matchesNetmask(const Netmask &other) const;

    // "address/prefix", the prefix at most 32 for IPv4 and 128 for IPv6.
    static bool fromString(const std::string &text, Netmask &network);

    unsigned prefix = ~0u;
};

// A host text as the rules see it: lower case, with optional scheme and
// port ("https://host:443/path" gives https, host, 443).
class Url {
public:
    explicit Url(const std::string &text);
    virtual ~Url();

    std::string scheme;
    int port = -1;
    std::string host;
    bool isIp = false;
};

class Rule {
public:
    virtual ~Rule();
    virtual bool match(const Url &url) const = 0;
};

// A host name pattern with leading "*" or "?" wildcards; a port of -1
// matches any port, an empty scheme any scheme.
class HostPortMatchRule : public Rule {
public:
    HostPortMatchRule(std::string scheme, std::string pattern, int port);
    bool match(const Url &url) const override;

    std::string scheme;
    std::string pattern;
    int port;
};

class IpMatchRule : public Rule {
public:
    IpMatchRule(Ip ip, int port, std::string scheme);
    bool match(const Url &url) const override;

    Ip ip;
    int port;
    std::string scheme;
};

class IpBlockMatchRule : public Rule {
public:
    IpBlockMatchRule(Netmask network, std::string scheme);
    bool match(const Url &url) const override;

    Netmask network;
    std::string scheme;
};

// The rule one text describes, or null for a text that is no valid rule.
std::unique_ptr<Rule> parseRule(const std::string &text);

// Whether `host` (lower case) fits `pattern` (lower case): the pattern's
// leading run of "*" and "?" lets any number (with a "*"), or at most as many
// characters as it has "?", stand in front of the rest; "\" makes the next
// character literal; an unescaped "*" or "?" later on matches whatever
// remains.
bool matchHostPattern(const std::string &pattern, const std::string &host);

class BypassRules {
public:
    BypassRules() = default;
    BypassRules(BypassRules &&) noexcept = default;
    BypassRules &operator=(BypassRules &&) noexcept = default;

    // Replaces the rules with those of the text; pieces that are no valid
    // rule are left out.
    void parse(const std::string &text);
    // Whether a rule matches the host text itself.
    bool matches(const std::string &host) const;
    // As `matches`, then, when address or network rules exist, whether one
    // of them matches an IPv4 address the host resolves to (in the calling
    // coroutine). A host that does not resolve matches nothing more: the
    // proxy may know what the local resolver does not.
    bool matchesHostOrAddress(const std::string &host) const;

    const std::vector<std::unique_ptr<Rule>> &rules() const { return _rules; }

private:
    std::vector<std::unique_ptr<Rule>> _rules;
    bool _hasAddressRules = false;
};

} // namespace proxy
