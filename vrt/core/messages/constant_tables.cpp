/*
 * Defines the shared lookup tables and the function that rewrites a cipher list for OpenSSL.
 * Objects of one priority in a file are built in the order they stand, so a table made from
 * another has to follow it: older_suites comes before full_suite_list. openssl_cipher_list reads
 * the suite map and can be called once that map is built.
 */
#include "messages/constant_tables.h"

#include <set>

// Built before every other static object of the library, so that no
// component's own start-up code can find a table empty.
#define VRT_TABLE __attribute__((init_priority(200)))

namespace vrt::tables {

namespace {

std::vector<uint32_t> requestCodepoints()
{
    std::vector<uint32_t> out;
    const std::string excluded = "<>\\^`";
    // The 91 characters from space to z less the five excluded ones leave 86; the range stops
    // before the braces, the bar and the tilde.
    for (uint32_t c = ' '; c <= 'z'; ++c)
        if (excluded.find(static_cast<char>(c)) == std::string::npos)
            out.push_back(c);
    for (uint32_t c : {0x0401u, 0x00ABu, 0x0451u, 0x2116u, 0x00BBu})
        out.push_back(c);
    for (uint32_t c = 0x0410; c <= 0x044F; ++c)
        out.push_back(c);
    return out;
}

} // namespace

// Each key is a single bit, so a mask such as 0x00C0 finds no row and has to be looked up bit by
// bit.
VRT_TABLE const std::map<int, std::string> key_usage_names{
    {0x0080, "digitalSignature"}, {0x0040, "nonRepudiation"}, {0x0020, "keyEncipherment"},
    {0x0010, "dataEncipherment"}, {0x0008, "keyAgreement"},   {0x0004, "keyCertSign"},
    {0x0002, "cRLSign"},          {0x0001, "encipherOnly"},   {0x8000, "decipherOnly"},
};

VRT_TABLE const std::map<int, std::string> extended_key_usage_names{
    {1, "serverAuth"},      {2, "clientAuth"},   {3, "codeSigning"},
    {4, "emailProtection"}, {8, "timeStamping"}, {9, "OCSPSigning"},
};

VRT_TABLE const std::string older_suites =
    std::string(kGost2012Suite) + ":" + kLegacyGost2012Suite + ":" + kGost2001Suite;
VRT_TABLE const std::string full_suite_list = std::string(kKuznyechikSuite) + ":" + kMagmaSuite + ":" + older_suites;

// "GOST2012-GOST8912-GOST8912" was the code point OpenSSL 3 calls LEGACY-…
// (its IANA-… suite is another one).
VRT_TABLE const std::map<std::string, std::string> openssl_suite_names{
    {kKuznyechikSuite, "GOST2012-KUZNYECHIK-KUZNYECHIKOMAC"},
    {kMagmaSuite, "GOST2012-MAGMA-MAGMAOMAC"},
    {kGost2012Suite, "LEGACY-GOST2012-GOST8912-GOST8912"},
};

std::string openssl_cipher_list(const std::string &list)
{
    std::string out;
    std::set<std::string> seen;
    size_t start = 0;
    // The last name ends at size(), which puts start at size() + 1 and stops the loop. An empty
    // list, or one ending in a colon, yields an empty name, which is dropped below.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string name = list.substr(start, end - start);
        auto mapped = openssl_suite_names.find(name);
        if (mapped != openssl_suite_names.end())
            name = mapped->second;
        // The first place of a name is kept, so the order of preference stands. older_suites
        // shrinks to two names, as its first two both become LEGACY-GOST2012-GOST8912-GOST8912.
        if (!name.empty() && seen.insert(name).second)
            out += (out.empty() ? "" : ":") + name;
        start = end + 1;
    }
    return out;
}

VRT_TABLE const std::map<TlsProtocolCode, std::string> tls_protocol_names{
    {0x00C0, "1_0"},
    {0x0C00, "1_2"},
    {0x0CC0, "1_0_OR_1_2"},
};

VRT_TABLE const std::vector<uint32_t> allowed_unicode_codepoints = requestCodepoints();
// The same 155 characters as allowed_unicode_codepoints, in the same order; a change to one needs
// the same change in the other.
VRT_TABLE const std::string allowed_unicode_symbols =
    " !\"#$%&'()*+,-./0123456789:;=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]_abcdefghijklmnopqrstuvwxyz"
    "Ё«ё№»"
    "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
    "абвгдежзийклмнопрстуфхцчшщъыьэюя";
VRT_TABLE const std::vector<uint32_t> additional_street_codepoints{',', '.', ':'};
VRT_TABLE const std::vector<uint32_t> additional_locality_codepoints{' ', '"', '%', '&', '\'', '+',
                                                                     0x00AB, 0x2116, 0x00BB};
// The last character takes three bytes in UTF-8, E2 84 96, and 96 is also the second byte of the
// letter Ж. The string has to be compared by characters; a search by bytes would reject allowed
// letters.
VRT_TABLE const std::string forbidden_cn_symbols = "():;@\"%&+№";
VRT_TABLE const std::string forbidden_keyname_symbols = "?!*/";

VRT_TABLE const std::map<int, std::string> integrity_state_names{
    {0, "unknown"},
    {1, "missing"},
    {2, "invalid"},
    {3, "trusted"},
};

} // namespace vrt::tables
