/*
 * Makes GOST certificates, keys and CRLs with the openssl program and lists the chains that a
 * verifier has to accept or refuse. chainFixtures() passes make() to sharedFixtureDir(), and the
 * table in chainCases() refers to the results by base name, so a name changed in one place must
 * change in the other. opensslVerifies() and opensslVerifiesAgainstIssuer() put a case to openssl
 * itself, for comparison with the verifier under test. makeLargeCrl() works on a finished fixture
 * folder and signs with a CA found there.
 */
#include "pki_chains.h"

#include "pki_maker.h"
#include "test_util.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace vrt::test {

namespace {

bool make(const std::string &dir)
{
    PkiMaker m{dir};
    const std::time_t now = std::time(nullptr);
    // The sound CRLs run from yesterday to 30 days ahead, counted from the moment of making, so a
    // fixture folder kept longer than that holds only lapsed ones.
    const std::string yesterday = utcTime(now - 86400, "%Y%m%d%H%M%SZ");
    const std::string inAMonth = utcTime(now + 30 * 86400, "%Y%m%d%H%M%SZ");
    // The serial is hexadecimal without a prefix, so "10" means the certificate issued as 0x10.
    // The index takes a two-digit year, unlike the four-digit dates above.
    auto revoked = [&](const std::string &serial) {
        return PkiMaker::revokedLine(serial, utcTime(now - 86400, "%y%m%d%H%M%SZ"));
    };
    // Each flawed CA section departs from v3_ca in one point (CA:FALSE, no basicConstraints, no
    // keyCertSign, a pathlen of 0), so a refusal can be traced to that point. All of them keep
    // cRLSign, which leaves their CRLs acceptable. unique_subject = no lets several certificates
    // share the subject leaf.test, and default_md = default leaves the digest to the key, as a
    // GOST key goes with a digest of its own.
    writeTextFile(m.f("ca.cnf"),
              "[ca]\ndefault_ca = CA_default\n"
              "[CA_default]\ndatabase = " + dir + "/index.txt\nnew_certs_dir = " + dir + "\nserial = " + dir +
                  "/serial\ncrlnumber = " + dir + "/crlnumber\ndefault_md = default\npolicy = pol\n"
                  "unique_subject = no\n"
                  "[pol]\ncommonName = optional\n"
                  "[req]\ndistinguished_name = dn\n[dn]\n"
                  "[v3_root]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                  "[v3_ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                  "[v3_notca]\nbasicConstraints = critical,CA:FALSE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                  "[v3_nobc]\nkeyUsage = critical,keyCertSign,cRLSign\n"
                  "[v3_nokcs]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,digitalSignature,cRLSign\n"
                  "[v3_pathlen0]\nbasicConstraints = critical,CA:TRUE,pathlen:0\n"
                  "keyUsage = critical,keyCertSign,cRLSign\n"
                  "[v3_leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage = serverAuth\n"
                  "[v3_leaf_critical]\nbasicConstraints = CA:FALSE\n"
                  "keyUsage = critical,digitalSignature,keyEncipherment\nextendedKeyUsage = serverAuth\n"
                  "1.2.643.9.9.9 = critical,ASN1:NULL\n");
    // Hexadecimal, and above the serials given explicitly below, which end at 0x32.
    writeTextFile(m.f("serial"), "40\n");
    writeTextFile(m.f("crlnumber"), "01\n");

    for (const char *k : {"root", "inter", "inter2", "inter512", "leaf", "other"})
        m.key(k);
    m.key("root512", "gost2012_512");
    m.key("leaf2001", "gost2001");

    m.selfSigned("root", "root", "Chain Root");
    m.selfSigned("root512", "root512", "Chain Root 512");
    // The five variants from inter to interPathLen0 share one key and one subject. A leaf or CRL
    // signed by inter therefore also matches the others, and a test can swap the intermediate
    // while all the rest of the chain stays the same.
    m.issued("inter", "inter", "Chain Inter", "v3_ca", "root", "root", "0x10");
    m.issued("interNotCA", "inter", "Chain Inter", "v3_notca", "root", "root", "0x11");
    m.issued("interNoBC", "inter", "Chain Inter", "v3_nobc", "root", "root", "0x12");
    m.issued("interNoKCS", "inter", "Chain Inter", "v3_nokcs", "root", "root", "0x13");
    m.issued("interPathLen0", "inter", "Chain Inter", "v3_pathlen0", "root", "root", "0x14");
    m.issued("inter512", "inter512", "Chain Inter 512", "v3_ca", "root512", "root512", "0x15");
    m.issued("inter2", "inter2", "Chain Inter 2", "v3_ca", "inter", "inter", "0x16");
    m.issued("leaf", "leaf", "leaf.test", "v3_leaf", "inter", "inter", "0x20");
    m.issued("leaf512", "leaf", "leaf.test", "v3_leaf", "inter512", "inter512", "0x21");
    m.issued("leaf2001", "leaf2001", "leaf.test", "v3_leaf", "inter", "inter", "0x22");
    m.issued("leafDeep", "leaf", "leaf.test", "v3_leaf", "inter2", "inter2", "0x23");
    m.issued("leafCritical", "leaf", "leaf.test", "v3_leaf_critical", "inter", "inter", "0x24");
    m.issued("leafRoot", "leaf", "leaf.test", "v3_leaf", "root", "root", "0x25");
    // openssl ca fails without its database file; an empty one means that nothing has been issued
    // or revoked yet.
    writeTextFile(m.f("index.txt"), "");
    // Fixed years keep this leaf expired, and the next one not yet valid until 2040, however old
    // the fixture folder is.
    m.issuedDated("leafExpired", "leaf", "leaf.test", "v3_leaf", "inter", "inter", "0x26", "20200101000000Z",
                  "20210101000000Z");
    m.issuedDated("leafNotYet", "leaf", "leaf.test", "v3_leaf", "inter", "inter", "0x27", "20400101000000Z",
                  "20410101000000Z");
    // Two CAs that sign each other and no self-signed CA above them: crossA
    // under crossB's key, crossB under crossA's key; leafCross under crossA.
    m.key("crossA");
    m.key("crossB");
    m.selfSigned("crossSeed", "crossB", "Cross B");
    m.issued("crossA", "crossA", "Cross A", "v3_ca", "crossSeed", "crossB", "0x30");
    m.issued("crossB", "crossB", "Cross B", "v3_ca", "crossA", "crossA", "0x31");
    m.issued("leafCross", "leaf", "leaf.test", "v3_leaf", "crossA", "crossA", "0x32");
    // Signers of the two CRLs that must not count: inter's name with another
    // key, and inter's key under another name.
    m.selfSigned("interForeignKey", "other", "Chain Inter");
    m.selfSigned("interOtherName", "inter", "Chain Inter Renamed");

    m.crl("rootCrl", "root", "root", "", yesterday, inAMonth);
    m.crl("rootCrlRevokesInter", "root", "root", revoked("10"), yesterday, inAMonth);
    m.crl("rootCrlRevokesLeafRoot", "root", "root", revoked("25"), yesterday, inAMonth);
    m.crl("root512Crl", "root512", "root512", "", yesterday, inAMonth);
    m.crl("interCrl", "inter", "inter", "", yesterday, inAMonth);
    m.crl("interCrlRevokesLeaf", "inter", "inter", revoked("20"), yesterday, inAMonth);
    m.crl("interCrlExpired", "inter", "inter", "", "20200101000000Z", "20210101000000Z");
    // This CRL and the next two ended one, four and ten days before the making, a graded staleness
    // that the fixed dates of interCrlExpired cannot give.
    m.crl("interCrlLapsed", "inter", "inter", "", utcTime(now - 20 * 86400, "%Y%m%d%H%M%SZ"),
          utcTime(now - 86400, "%Y%m%d%H%M%SZ"));
    m.crl("interCrlLapsed4", "inter", "inter", "", utcTime(now - 20 * 86400, "%Y%m%d%H%M%SZ"),
          utcTime(now - 4 * 86400, "%Y%m%d%H%M%SZ"));
    m.crl("interCrlLapsedLong", "inter", "inter", "", utcTime(now - 30 * 86400, "%Y%m%d%H%M%SZ"),
          utcTime(now - 10 * 86400, "%Y%m%d%H%M%SZ"));
    m.crl("interCrlNotYet", "inter", "inter", "", "20400101000000Z", "20410101000000Z");
    m.crl("interCrlForeignKey", "interForeignKey", "other", "", yesterday, inAMonth);
    m.crl("interCrlOtherName", "interOtherName", "inter", "", yesterday, inAMonth);
    m.crl("inter512Crl", "inter512", "inter512", "", yesterday, inAMonth);
    m.crl("inter2Crl", "inter2", "inter2", "", yesterday, inAMonth);
    return m.ok;
}

// Joins PEM files into one, which openssl reads as a list. An empty name is skipped: {"",
// "rootCrl"} yields the root's CRL alone, which is how a case leaves a CRL out. Returns `out` so
// that the call can stand inside an argument list.
std::string concatenated(const std::string &dir, const std::vector<std::string> &names, const std::string &out)
{
    std::string text;
    for (const auto &n : names) {
        if (n.empty())
            continue;
        Bytes b = readFile(dir + "/" + n + ".pem");
        text.append(b.begin(), b.end());
    }
    writeTextFile(out, text);
    return out;
}

} // namespace

// GoogleTest takes no spaces or dashes in a parameter's name, so these are dropped and the
// character after them is raised: "pathLen exceeded" becomes PathLenExceeded and "good 2012-256"
// becomes Good2012256. Two descriptions that differ only in what is dropped or raised would clash.
std::string caseTestName(const char *what)
{
    std::string out;
    bool upper = true;
    for (const char *p = what; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        } else {
            upper = true;
        }
    }
    return out;
}

std::string chainCaseName(const ::testing::TestParamInfo<ChainCase> &info) { return caseTestName(info.param.what); }

void PrintTo(const ChainCase &c, std::ostream *os) { *os << c.what; }

const std::vector<ChainCase> &chainCases()
{
    // The CAs run from the leaf's issuer up to the root and the CRLs follow the same order; the
    // openssl checks below rely on it when they take the first or last entry. The refused cases
    // each change one thing against an accepted one, so a new case should do the same.
    static const std::vector<ChainCase> cases = {
        {"good 2012-256", "leaf", {"inter", "root"}, {"interCrl", "rootCrl"}, true},
        {"good 2012-512 root over a 256 leaf", "leaf512", {"inter512", "root512"}, {"inter512Crl", "root512Crl"},
         true},
        {"good 2001 leaf", "leaf2001", {"inter", "root"}, {"interCrl", "rootCrl"}, true},
        {"good with two intermediates", "leafDeep", {"inter2", "inter", "root"},
         {"inter2Crl", "interCrl", "rootCrl"}, true},
        {"intermediate CA FALSE", "leaf", {"interNotCA", "root"}, {"interCrl", "rootCrl"}, false},
        {"intermediate without basicConstraints", "leaf", {"interNoBC", "root"}, {"interCrl", "rootCrl"}, false},
        {"intermediate without keyCertSign", "leaf", {"interNoKCS", "root"}, {"interCrl", "rootCrl"}, false},
        {"pathLen exceeded", "leafDeep", {"inter2", "interPathLen0", "root"}, {"inter2Crl", "interCrl", "rootCrl"},
         false},
        {"expired leaf", "leafExpired", {"inter", "root"}, {"interCrl", "rootCrl"}, false},
        {"leaf not yet valid", "leafNotYet", {"inter", "root"}, {"interCrl", "rootCrl"}, false},
        {"leaf with an unknown critical extension", "leafCritical", {"inter", "root"}, {"interCrl", "rootCrl"},
         false},
        {"revoked leaf", "leaf", {"inter", "root"}, {"interCrlRevokesLeaf", "rootCrl"}, false},
        {"revoked intermediate", "leaf", {"inter", "root"}, {"interCrl", "rootCrlRevokesInter"}, false},
        {"expired CRL", "leaf", {"inter", "root"}, {"interCrlExpired", "rootCrl"}, false},
        {"CRL not yet valid", "leaf", {"inter", "root"}, {"interCrlNotYet", "rootCrl"}, false},
        {"CRL signed by another key", "leaf", {"inter", "root"}, {"interCrlForeignKey", "rootCrl"}, false},
        {"CRL of the issuer's key under another name", "leaf", {"inter", "root"}, {"interCrlOtherName", "rootCrl"},
         false},
        {"issuer CRL missing", "leaf", {"inter", "root"}, {"", "rootCrl"}, false},
        {"root CRL missing", "leaf", {"inter", "root"}, {"interCrl", ""}, false},
    };
    return cases;
}

std::string chainFixtures(const std::string &name)
{
    // The empty result tells the caller that this openssl cannot make the fixtures.
    if (!opensslHasGost())
        return "";
    return sharedFixtureDir(name, make);
}

bool makeLargeCrl(const std::string &dir, const std::string &ca, size_t revoked, const std::string &out)
{
    TempDir scratch;
    const std::time_t now = std::time(nullptr);
    const std::string when = utcTime(now - 86400, "%y%m%d%H%M%SZ");
    std::string index;
    index.reserve(revoked * 48);
    char serial[32];
    for (size_t i = 0; i < revoked; ++i) {
        // Serials count up from 00100000, far above those of the fixtures, so the CRL revokes none
        // of their certificates.
        std::snprintf(serial, sizeof serial, "%08zX", 0x100000 + i);
        index += PkiMaker::revokedLine(serial, when);
    }
    writeTextFile(scratch.file("index.txt"), index);
    writeTextFile(scratch.file("crlnumber"), "01\n");
    // Only what -gencrl needs. The index and CRL number live in the scratch folder, so the shared
    // fixtures' own stay as they are.
    writeTextFile(scratch.file("ca.cnf"), "[ca]\ndefault_ca = CA_default\n[CA_default]\ndatabase = " +
                                              scratch.file("index.txt") + "\ncrlnumber = " +
                                              scratch.file("crlnumber") + "\ndefault_md = default\n");
    PkiMaker m{scratch.path()};
    // `ca` has to name both a certificate and a key file, as "inter" does; "interNotCA" has no key
    // under its own name. The CRL comes out as PEM first and is then converted to DER.
    m.run({"ca", "-gencrl", "-config", scratch.file("ca.cnf"), "-cert", dir + "/" + ca + ".pem", "-keyfile",
           dir + "/" + ca + ".key", "-crl_lastupdate", utcTime(now - 86400, "%Y%m%d%H%M%SZ"), "-crl_nextupdate",
           utcTime(now + 30 * 86400, "%Y%m%d%H%M%SZ"), "-out", scratch.file("crl.pem")});
    m.run({"crl", "-in", scratch.file("crl.pem"), "-outform", "DER", "-out", out});
    return m.ok;
}

bool opensslVerifies(const std::string &dir, const ChainCase &c, bool crls)
{
    TempDir scratch;
    std::vector<std::string> args = {"verify", "-CAfile", dir + "/" + c.cas.back() + ".pem"};
    if (c.cas.size() > 1) {
        // The CAs between leaf and root go in as untrusted, so that openssl checks them instead of
        // taking them as given.
        std::vector<std::string> middle(c.cas.begin(), c.cas.end() - 1);
        args.insert(args.end(), {"-untrusted", concatenated(dir, middle, scratch.file("untrusted.pem"))});
    }
    // -crl_check_all wants a CRL for each certificate of the chain, so a case without the root's
    // CRL fails here although the leaf's own is present.
    if (crls)
        args.insert(args.end(), {"-crl_check_all", "-CRLfile", concatenated(dir, c.crls, scratch.file("crls.pem"))});
    args.push_back(dir + "/" + c.leaf + ".pem");
    return runOpenssl(args).status == 0;
}

// Trusts the leaf's issuer directly, which -partial_chain allows for a CA that is not self-signed.
// The CAs above it and their CRLs are not passed on, so a case such as the revoked intermediate
// shows nothing of its flaw here, and its expected result for the whole chain does not carry over.
bool opensslVerifiesAgainstIssuer(const std::string &dir, const ChainCase &c, bool crl)
{
    TempDir scratch;
    // -x509_strict holds the trust anchor, here a CA under the root, to the
    // basicConstraints rule of every other CA.
    std::vector<std::string> args = {"verify", "-x509_strict", "-partial_chain", "-trusted",
                                     dir + "/" + c.cas.front() + ".pem"};
    if (crl)
        args.insert(args.end(),
                    {"-crl_check", "-CRLfile", concatenated(dir, {c.crls.front()}, scratch.file("crl.pem"))});
    args.push_back(dir + "/" + c.leaf + ".pem");
    return runOpenssl(args).status == 0;
}

} // namespace vrt::test
