/*
 * Builds a small certificate hierarchy with its CRLs and bundles by running openssl commands in
 * one folder. Keys come first, then each issuer before what it signs, then the CRLs, which need
 * the issuers' keys and certificates, and last the bundles of finished certificates. The steps
 * share one maker object whose ok flag gathers their outcome, so the single result at the end
 * speaks for the whole folder. All times are offsets from one reading of the clock, which keeps
 * the order of the CRLs fixed.
 */
#include "cert_model_pki.h"

#include "pki_maker.h"
#include "test_util.h"

#include <ctime>

namespace vrt::test {

namespace {

// Appended to the configuration right after the keys of [CA_default], so the first line still
// belongs to that section; a section header put before it would take default_md, policy and
// unique_subject away from the CA.
const char kSections[] =
    "default_md = default\npolicy = pol\nunique_subject = no\n"
    "[pol]\ncommonName = optional\n"
    "[req]\ndistinguished_name = dn\nstring_mask = utf8only\n[dn]\n"
    "[v3_root]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[v3_inter]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
    "crlDistributionPoints = URI:http://crl.model.test/root.crl\n"
    "[v3_user]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage = clientAuth\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
    "crlDistributionPoints = URI:http://crl.model.test/inter.crl\n"
    "[v3_server]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage = serverAuth\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
    "crlDistributionPoints = URI:http://crl.model.test/inter.crl,URI:http://crl.model.test/server.crl\n"
    "[v3_plain]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
    "extendedKeyUsage = clientAuth\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
    "[v3_self]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
    "extendedKeyUsage = clientAuth\nsubjectKeyIdentifier = hash\n";

bool make(const std::string &dir)
{
    PkiMaker m{dir};
    const std::time_t now = std::time(nullptr);
    const auto at = [](std::time_t t) { return utcTime(t, "%Y%m%d%H%M%SZ"); };
    const std::string until = at(now + 30 * 86400);
    // The revocation time has a two-digit year, unlike the CRL times above, because it goes into a
    // line of the openssl ca database. Three days back is earlier than the lastUpdate of each CRL
    // that lists it.
    const std::string revokedWhen = utcTime(now - 3 * 86400, "%y%m%d%H%M%SZ");
    writeTextFile(m.f("ca.cnf"), "[ca]\ndefault_ca = CA_default\n[CA_default]\ndatabase = " + dir +
                                     "/index.txt\nnew_certs_dir = " + dir + "\nserial = " + dir +
                                     "/serial\ncrlnumber = " + dir + "/crlnumber\n" + kSections);
    writeTextFile(m.f("serial"), "40\n");
    writeTextFile(m.f("crlnumber"), "01\n");
    for (const char *k : {"root", "inter", "user", "server", "plain", "self", "impostor"})
        m.key(k);
    m.selfSigned("root", "root", "Model Root");
    m.der("root");
    m.issued("inter", "inter", "Model Inter", "v3_inter", "root", "root", "0x10");
    m.issued("user", "user", "Model User", "v3_user", "inter", "inter", "0x20");
    m.issued("server", "server", "Model Server", "v3_server", "inter", "inter", "0x21");
    m.issued("plain", "plain", "Model Plain", "v3_plain", "inter", "inter", "0x22");
    // A key of a parameter set that key container information blocks can
    // describe (the token tests put its container on a token).
    m.key("tokenUser", "gost2012_256", "XA");
    m.issued("tokenUser", "tokenUser", "Model Token User", "v3_user", "inter", "inter", "0x23");
    m.selfSigned("self", "self", "Model Self", "v3_self", "0x30");
    m.der("self");
    // Carries the subject name of the real intermediate but a key of its own, so a CRL it signs
    // matches by issuer name and fails on the signature.
    m.selfSigned("impostor", "impostor", "Model Inter", "v3_root", "0x31");
    m.der("impostor");

    m.crl("rootCrl", "root", "root", "", at(now - 86400), until);
    m.crl("rootCrlRevokesInter", "root", "root", PkiMaker::revokedLine("10", revokedWhen), at(now - 86400), until);
    m.crl("interCrl", "inter", "inter", "", at(now - 86400), until);
    // With this base the lastUpdate times are 43 hours ago for interCrl5 (48 - 5) and 39 hours ago
    // for both interCrl9a and interCrl9b (48 - 9). These two tie on time and differ in whether
    // serial 20 is revoked. interCrl, at 24 hours ago, is newer than all three.
    const std::time_t base = now - 2 * 86400;
    m.crl("interCrl5", "inter", "inter", "", at(base + 5 * 3600), until);
    m.crl("interCrl9a", "inter", "inter", PkiMaker::revokedLine("20", revokedWhen), at(base + 9 * 3600), until);
    m.crl("interCrl9b", "inter", "inter", "", at(base + 9 * 3600), until);
    m.crl("interCrlForeign", "impostor", "impostor", PkiMaker::revokedLine("20", revokedWhen), at(now - 3600),
          until);
    // Cutting needs the finished interCrl.der, so it is skipped once a step has failed.
    if (m.ok) {
        const Bytes whole = readFile(m.f("interCrl.der"));
        writeFile(m.f("interCrlCorrupt.der"), Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    }
    const auto bundle = [&](const std::string &out, const std::vector<std::string> &names) {
        std::vector<std::string> args{"crl2pkcs7", "-nocrl", "-outform", "DER", "-out", m.f(out)};
        for (const auto &n : names)
            args.insert(args.end(), {"-certfile", m.f(n + ".pem")});
        m.run(args);
    };
    bundle("userChain.p7b", {"user", "inter", "root"});
    bundle("userNoRoot.p7b", {"user", "inter"});
    bundle("selfChain.p7b", {"self"});
    return m.ok;
}

} // namespace

const std::string &certModelPki()
{
    // The static is set on the first call and kept, so an empty result also stays for the rest of
    // the process.
    static const std::string dir = opensslHasGost() ? sharedFixtureDir("cert_model_pki", make) : std::string();
    return dir;
}

} // namespace vrt::test
