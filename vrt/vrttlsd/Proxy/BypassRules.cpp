/*
 * Decides whether a host is reached directly by testing it against rules read from a
 * semicolon-separated text. BypassRules::parse cuts the text into pieces and parseRule turns a
 * piece into a network, address or host-pattern rule, whichever reading fits first. For matching,
 * the host text becomes a Url that is lower-cased and split by the same helper as the rules, so
 * both sides compare as plain strings or bytes. matchesHostOrAddress tries the host text first and
 * resolves the name only when that fails and parse has noted an address or network rule.
 */
#include "Proxy/BypassRules.h"

#include "Coro/AsioTask.h"
#include "Utils/Resolver.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>

namespace proxy {

namespace {

std::string toLower(std::string text)
{
    // The cast matters: std::tolower is undefined for negative values, which a plain char holds
    // for bytes above 0x7f.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimBlanks(const std::string &text)
{
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && space(text[begin]))
        ++begin;
    while (end > begin && space(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// A decimal number read as std::stoi (signed) or std::stoul (unsigned)
// reads it: leading blanks, a sign, digits, anything after them ignored.
// False without digits or out of range.
bool readSigned(const std::string &text, long &value)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtol sets errno only on failure, so an old ERANGE would make a good number look out of
    // range. "8abc" gives 8; "abc" leaves end at begin and fails.
    errno = 0;
    value = std::strtol(begin, &end, 10);
    return end != begin && errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
}

bool readUnsigned(const std::string &text, unsigned long &value)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    errno = 0;
    value = std::strtoul(begin, &end, 10);
    // strtoul accepts a minus sign and wraps, so "-1" arrives here as ULONG_MAX without an error;
    // the caller's upper limit on the prefix refuses it.
    return end != begin && errno != ERANGE;
}

// A port as strtol reads it, for the rules and host texts alike.
long readPort(const std::string &text)
{
    errno = 0;
    // Without digits the result is 0, not -1, so "host:" carries port 0 and not the value that
    // stands for no port.
    return std::strtol(text.c_str(), nullptr, 10);
}

// The host and port of "host:port", "[v6]:port", "host" or "[v6]": the port
// is after the last ":" unless that stands inside the brackets.
void splitHostPort(const std::string &rest, std::string &host, long &port)
{
    // With no bracket, close stays -1 and a colon anywhere counts. In "[::1]:443" the bracket is
    // at 4 and the last colon at 5, giving host "[::1]" and port 443; in "[::1]" the last colon is
    // at 2, so the whole text is the host and the port is -1.
    long close = -1;
    const std::size_t bracket = rest.rfind(']');
    if (bracket != std::string::npos)
        close = static_cast<long>(bracket);
    else if (!rest.empty() && rest[0] == '[')
        close = static_cast<long>(rest.size()) - 1;
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos && static_cast<long>(colon) > close) {
        host = rest.substr(0, colon);
        port = readPort(rest.substr(colon + 1));
    } else {
        host = rest;
        port = -1;
    }
}

// Narrowing by a cast could turn a huge number into a small one: 4294967295 would become -1, which
// means any port in a rule. Clamping keeps it at INT_MAX instead.
int clampToInt(long value)
{
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

bool parseIpv4(const std::string &text, std::vector<std::uint8_t> &bytes)
{
    // Starting from zeros fills in the missing parts: "10.1" gives 10.1.0.0. A fifth part fails,
    // and so does an empty one, as after the dot in "10.". The caller's bytes are replaced only
    // after the last part has been read.
    std::vector<std::uint8_t> out(4, 0);
    std::size_t start = 0;
    for (int part = 0;; ++part) {
        if (part == 4)
            return false;
        const std::size_t dot = text.find('.', start);
        long value = 0;
        if (!readSigned(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start), value) ||
            value < 0 || value > 255)
            return false;
        out[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    bytes = std::move(out);
    return true;
}

bool parseIpv6(const std::string &text, std::vector<std::uint8_t> &bytes)
{
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return false;
    const std::string inner = text.substr(1, text.size() - 2);
    // inet_pton reads up to the first NUL, so without this test a text with a NUL inside would be
    // judged by its beginning alone.
    if (inner.find('\0') != std::string::npos)
        return false;
    std::uint8_t out[16];
    if (inet_pton(AF_INET6, inner.c_str(), out) != 1)
        return false;
    bytes.assign(out, out + 16);
    return true;
}

// Ten zero bytes, two of 0xff and the four address bytes make the 16 bytes of ::ffff:a.b.c.d.
std::vector<std::uint8_t> mapped(const std::vector<std::uint8_t> &v4)
{
    std::vector<std::uint8_t> out(10, 0);
    out.push_back(0xff);
    out.push_back(0xff);
    out.insert(out.end(), v4.begin(), v4.end());
    return out;
}

bool isMapped(const std::vector<std::uint8_t> &v6)
{
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // The size test must come first, because std::equal reads 12 bytes from v6.
    return v6.size() == 16 && std::equal(prefix, prefix + 12, v6.begin());
}

// Whether the first `prefix` bits of the two equally long byte strings agree.
bool samePrefix(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b, unsigned prefix)
{
    // The prefix limit also keeps a[whole] below in range: bits left over mean that whole is less
    // than the size. A Netmask still holding its initial prefix of ~0u fails here and so contains
    // nothing.
    if (a.size() != b.size() || prefix > a.size() * 8)
        return false;
    const std::size_t whole = prefix / 8;
    if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(whole), b.begin()))
        return false;
    const unsigned bits = prefix % 8;
    if (bits == 0)
        return true;
    // For a prefix of 20, whole is 2 and bits is 4, so the mask is 0xf0: two bytes must be equal
    // and then the upper half of the third.
    const std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - bits));
    return (a[whole] & mask) == (b[whole] & mask);
}

bool schemeFits(const std::string &ruleScheme, const Url &url)
{
    return ruleScheme.empty() || ruleScheme == url.scheme;
}

// The rest of a pattern against the host from one position on.
bool compareRest(const std::string &pattern, std::size_t p, const std::string &host, std::size_t h)
{
    // Pattern and host advance together, and a pattern that runs out first fails unless the host
    // ends there too. A wildcard met here accepts at once, without looking at the pattern text
    // behind it.
    for (;; ++p, ++h) {
        if (p == pattern.size())
            return h == host.size();
        char c = pattern[p];
        if (c == '*' || c == '?')
            return true;
        // A backslash that ends the pattern has nothing to escape and stands for itself.
        if (c == '\\' && p + 1 < pattern.size())
            c = pattern[++p];
        if (h == host.size() || host[h] != c)
            return false;
    }
}

} // namespace

Ip::~Ip() = default;

std::string Ip::toString() const
{
    // INET6_ADDRSTRLEN is enough for both families. Bytes of any other length, such as those of an
    // address not yet filled, give an empty text.
    char text[INET6_ADDRSTRLEN];
    if (bytes.size() == 4 && inet_ntop(AF_INET, bytes.data(), text, sizeof text))
        return text;
    if (bytes.size() == 16 && inet_ntop(AF_INET6, bytes.data(), text, sizeof text))
        return std::string("[") + text + "]";
    return {};
}

bool Ip::matches(const Ip &other) const
{
    return contains(other);
}

bool Ip::contains(const Ip &address) const
{
    if (bytes.size() == address.bytes.size())
        return bytes == address.bytes;
    // The IPv4 side is widened; the IPv6 side is not cut. An IPv6 address that merely ends in the
    // same four bytes therefore stays different.
    if (bytes.size() == 4 && address.bytes.size() == 16)
        return mapped(bytes) == address.bytes;
    if (bytes.size() == 16 && address.bytes.size() == 4)
        return bytes == mapped(address.bytes);
    return false;
}

bool Ip::fromString(const std::string &text, Ip &address)
{
    if (text.find(':') == std::string::npos)
        return parseIpv4(text, address.bytes);
    return parseIpv6(text, address.bytes);
}

std::string Netmask::toString() const
{
    return Ip::toString() + "/" + std::to_string(prefix);
}

bool Netmask::matches(const Ip &address) const
{
    return contains(address);
}

bool Netmask::contains(const Ip &address) const
{
    if (bytes.size() == address.bytes.size())
        return samePrefix(bytes, address.bytes, prefix);
    if (bytes.size() == 16 && address.bytes.size() == 4)
        return samePrefix(bytes, mapped(address.bytes), prefix);
    if (bytes.size() == 4 && isMapped(address.bytes))
        return samePrefix(bytes, std::vector<std::uint8_t>(address.bytes.begin() + 12, address.bytes.end()), prefix);
    return false;
}

bool Netmask::equalsNetmask(const Netmask &other) const
{
    return prefix == other.prefix && Ip::contains(other);
}

bool Netmask::matchesNetmask(const Netmask &other) const
{
    return equalsNetmask(other);
}

bool Netmask::fromString(const std::string &text, Netmask &network)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return false;
    // Address and prefix are read into locals, so a failure in either leaves the caller's network
    // as it was. The limit follows from the address length: 4 bytes allow 32 and 16 bytes allow
    // 128.
    Ip address;
    if (!Ip::fromString(text.substr(0, slash), address))
        return false;
    unsigned long prefix = 0;
    if (!readUnsigned(text.substr(slash + 1), prefix) || prefix > address.bytes.size() * 8)
        return false;
    network.bytes = std::move(address.bytes);
    network.prefix = static_cast<unsigned>(prefix);
    return true;
}

Url::Url(const std::string &text)
{
    std::string rest = toLower(text);
    const std::size_t sep = rest.find("://");
    if (sep != std::string::npos) {
        scheme = rest.substr(0, sep);
        rest.erase(0, sep + 3);
    }
    rest = rest.substr(0, rest.find('/'));
    long portValue = -1;
    splitHostPort(rest, host, portValue);
    port = clampToInt(portValue);
    Ip address;
    // Only the flag is kept; the address rules parse the host again when they match.
    isIp = Ip::fromString(host, address);
}

Url::~Url() = default;

Rule::~Rule() = default;

HostPortMatchRule::HostPortMatchRule(std::string scheme_, std::string pattern_, int port_)
    : scheme(std::move(scheme_)), pattern(std::move(pattern_)), port(port_)
{
}

bool HostPortMatchRule::match(const Url &url) const
{
    // A host text without a port has port -1, so it fits only rules that leave the port open.
    return (port == -1 || port == url.port) && schemeFits(scheme, url) && matchHostPattern(pattern, url.host);
}

IpMatchRule::IpMatchRule(Ip ip_, int port_, std::string scheme_) : ip(std::move(ip_)), port(port_), scheme(std::move(scheme_))
{
}

bool IpMatchRule::match(const Url &url) const
{
    // Names stop here: an address rule does no lookup of its own, and resolving is left to
    // matchesHostOrAddress.
    if (!url.isIp || (port != -1 && port != url.port) || !schemeFits(scheme, url))
        return false;
    Ip address;
    return Ip::fromString(url.host, address) && ip.contains(address);
}

IpBlockMatchRule::IpBlockMatchRule(Netmask network_, std::string scheme_)
    : network(std::move(network_)), scheme(std::move(scheme_))
{
}

bool IpBlockMatchRule::match(const Url &url) const
{
    // A network rule has no port, so it covers its addresses on any port.
    if (!url.isIp || !schemeFits(scheme, url))
        return false;
    Ip address;
    return Ip::fromString(url.host, address) && network.contains(address);
}

bool matchHostPattern(const std::string &pattern, const std::string &host)
{
    std::size_t run = 0;
    bool star = false;
    while (run < pattern.size() && (pattern[run] == '*' || pattern[run] == '?')) {
        star = star || pattern[run] == '*';
        ++run;
    }
    // Tries each permitted number of skipped host characters. For "*.corp.test" and "a.corp.test",
    // k = 0 fails on the first character and k = 1 fits. The bound is inclusive because a lone "*"
    // leaves an empty rest, which fits only once the whole host is skipped. Without leading
    // wildcards only k = 0 is tried.
    const std::size_t allowed = star ? host.size() : std::min(run, host.size());
    for (std::size_t k = 0; k <= allowed; ++k)
        if (compareRest(pattern, run, host, k))
            return true;
    return false;
}

std::unique_ptr<Rule> parseRule(const std::string &text)
{
    std::string rest = toLower(trimBlanks(text));
    std::string scheme;
    const std::size_t sep = rest.find("://");
    if (sep != std::string::npos) {
        scheme = rest.substr(0, sep);
        if (scheme.empty())
            return nullptr;
        rest.erase(0, sep + 3);
    }
    if (rest.empty())
        return nullptr;
    // A slash commits the text to being a network: "h.test/path" yields no rule and does not fall
    // back to a host pattern.
    if (rest.find('/') != std::string::npos) {
        Netmask network;
        if (!Netmask::fromString(rest, network))
            return nullptr;
        return std::make_unique<IpBlockMatchRule>(std::move(network), scheme);
    }
    std::string host;
    long port = -1;
    splitHostPort(rest, host, port);
    if (port > 65535)
        return nullptr;
    Ip address;
    if (Ip::fromString(host, address))
        return std::make_unique<IpMatchRule>(std::move(address), clampToInt(port), scheme);
    // ".corp.test" becomes "*.corp.test", which fits "a.corp.test" but not "corp.test", because
    // the dot itself must match.
    if (!host.empty() && host[0] == '.')
        host.insert(0, "*");
    return std::make_unique<HostPortMatchRule>(scheme, host, clampToInt(port));
}

void BypassRules::parse(const std::string &text)
{
    _rules.clear();
    _hasAddressRules = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t semicolon = text.find(';', start);
        // An empty piece, as after a trailing semicolon, comes back as null and is skipped.
        std::unique_ptr<Rule> rule = parseRule(text.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start));
        if (rule) {
            // The test is for what is not a host pattern, so a further kind of rule would also
            // switch on the lookup in matchesHostOrAddress.
            if (dynamic_cast<const HostPortMatchRule *>(rule.get()) == nullptr)
                _hasAddressRules = true;
            _rules.push_back(std::move(rule));
        }
        if (semicolon == std::string::npos)
            break;
        start = semicolon + 1;
    }
}

bool BypassRules::matches(const std::string &host) const
{
    const Url url(host);
    for (const std::unique_ptr<Rule> &rule : _rules)
        if (rule->match(url))
            return true;
    return false;
}

bool BypassRules::matchesHostOrAddress(const std::string &host) const
{
    if (matches(host))
        return true;
    // Only address and network rules can match what the name resolves to.
    if (!_hasAddressRules)
        return false;
    std::vector<std::string> addresses;
    try {
        addresses = resolve_hostname_uncached(host);
    } catch (const coro::TimeoutError &) {
        // The caller's time-out ends the whole connection, as a cancellation
        // does.
        throw;
    } catch (const std::exception &) {
        // The failure has left its trace.
        return false;
    }
    // The address text is matched on its own; the scheme and port of the host are not carried over
    // to it.
    for (const std::string &address : addresses)
        if (matches(address))
            return true;
    return false;
}

} // namespace proxy
