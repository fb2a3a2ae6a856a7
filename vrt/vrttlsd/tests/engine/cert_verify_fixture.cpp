/*
 * Makes a second set of certificates and CRLs with openssl on top of the shared TLS fixture and
 * serves both sets by name. pkiFile turns a name into a path; withStores uses it to load DER files
 * into real storages inside an isolated child, and opensslVerifies to gather PEM files for the
 * openssl command line. The extra folder is resolved once per process, on the first pkiFile call
 * that needs it. An empty path means that the fixtures are unavailable, so tests ask pkiReady
 * before anything else.
 */
#include "cert_verify_fixture.h"

#include "CryptoUtils/CertificateStorage.h"
#include "certs/cert_storage.h"
#include "config/vrt_params.h"
#include "cmd_handler_double.h"
#include "pki_maker.h"
#include "test_util.h"
#include "tls_pki.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace vrt::test {

namespace {

// Must directly follow the [CA_default] lines that makeExtra writes: the first three settings here
// still belong to that section. With unique_subject = no the openssl database may hold several
// certificates of one subject, as "res.test" is here. v3_self is v3_server without the authority
// key identifier.
const char kSections[] =
    "default_md = default\npolicy = pol\nunique_subject = no\n"
    "[pol]\ncommonName = optional\n"
    "[req]\ndistinguished_name = dn\nstring_mask = utf8only\n[dn]\n"
    "[v3_root]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[v3_server]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:res.test,DNS:localhost,IP:127.0.0.1\n"
    "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
    "[v3_self]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:res.test,DNS:localhost,IP:127.0.0.1\n"
    "subjectKeyIdentifier = hash\n"
    "[crl_ext]\nauthorityKeyIdentifier = keyid\n";

// Fills `dir` in dependency order: configuration and database files, copies of the shared keys,
// then new keys before the certificates and CRLs that use them. Results of the single steps are
// not tested here; m.ok is returned as the verdict on the whole run.
bool makeExtra(const std::string &dir, const TlsPki &base)
{
    PkiMaker m{dir};
    writeTextFile(m.f("ca.cnf"), "[ca]\ndefault_ca = CA_default\n[CA_default]\ndatabase = " + dir +
                                     "/index.txt\nnew_certs_dir = " + dir + "\nserial = " + dir +
                                     "/serial\ncrlnumber = " + dir + "/crlnumber\ncrl_extensions = crl_ext\n" + kSections);
    writeTextFile(m.f("serial"), "40\n");
    writeTextFile(m.f("crlnumber"), "01\n");
    writeTextFile(m.f("index.txt"), "");
    // The shared fixture's certificates and keys the makers sign with.
    for (const char *name : {"root256", "root512", "inter256", "server256"}) {
        m.run({"x509", "-in", base.pem(name), "-out", m.f(std::string(name) + ".pem")});
        m.run({"pkey", "-in", base.key(name), "-out", m.f(std::string(name) + ".key")});
    }
    // One reading of the clock serves all relative dates, so the CRLs run from now - 86400 s (a
    // day ago) to now + 2592000 s (30 days).
    const std::time_t now = std::time(nullptr);
    m.key("twin");
    m.selfSigned("rootTwin", "twin", "TLS Root 256");
    m.issued("direct256", "server256", "res.test", "v3_server", "root256", "root256", "0x0E00");
    m.issued("mixed", "server256", "res.test", "v3_server", "root512", "root512", "0x0E01");
    m.key("localCa");
    m.selfSigned("localCa", "localCa", "TLS Local CA");
    m.issued("localServer", "server256", "res.test", "v3_server", "localCa", "localCa", "0x0E02");
    m.selfSigned("selfServer", "server256", "res.test", "v3_self", "0x0E03");
    // Both fixed windows lie wholly on one side of the present: the first ended in 2016, the
    // second opens in 2040.
    m.issuedDated("serverExpired", "server256", "res.test", "v3_server", "inter256", "inter256", "0x0E04",
                  "20150101000000Z", "20160101000000Z");
    m.issuedDated("serverNotYet", "server256", "res.test", "v3_server", "inter256", "inter256", "0x0E05",
                  "20400101000000Z", "20410101000000Z");
    // The revocation entry takes a two-digit year, as openssl's index format has it, while the
    // CRL's own dates take four digits. Serial 10 is inter256's.
    m.crl("root256CrlRevokesInter", "root256", "root256",
          PkiMaker::revokedLine("10", utcTime(now - 86400, "%y%m%d%H%M%SZ")), utcTime(now - 86400, "%Y%m%d%H%M%SZ"),
          utcTime(now + 30 * 86400, "%Y%m%d%H%M%SZ"));
    // server256 with the last byte of its signature changed.
    std::string tampered = readFileText(base.der("server256"));
    // back() on an empty string is undefined, so a missing DER file ends the run as a failure.
    if (tampered.empty())
        return false;
    // The signature is the last element of a certificate's DER, so flipping the lowest bit of the
    // final byte (0x3A would become 0x3B) spoils the signature and leaves the lengths and the
    // signed part intact.
    tampered.back() = static_cast<char>(tampered.back() ^ 0x01);
    writeTextFile(m.f("server256Tampered.der"), tampered);
    m.run({"x509", "-inform", "DER", "-in", m.f("server256Tampered.der"), "-out", m.f("server256Tampered.pem")});
    // CRLs in the name of inter256 that inter256 did not publish.
    const std::string fresh = utcTime(now - 86400, "%Y%m%d%H%M%SZ");
    const std::string inAMonth = utcTime(now + 30 * 86400, "%Y%m%d%H%M%SZ");
    // 0AFF is server256's serial, so a verifier that believed one of these lists would report
    // server256 as revoked.
    const std::string listsServer = PkiMaker::revokedLine("0AFF", utcTime(now - 86400, "%y%m%d%H%M%SZ"));
    m.key("forger");
    m.selfSigned("forgerInter", "forger", "TLS Inter 256");
    m.crl("inter256CrlForged", "forgerInter", "forger", listsServer, fresh, inAMonth);
    m.selfSigned("forgerInter512", "forger", "TLS Inter 512");
    m.crl("inter512CrlForged", "forgerInter512", "forger", "", fresh, inAMonth);
    m.key("forgerRsa", "RSA");
    m.selfSigned("forgerInterRsa", "forgerRsa", "TLS Inter 256");
    m.crl("inter256CrlForgedRsa", "forgerInterRsa", "forgerRsa", "", fresh, inAMonth);
    // The text after the slash adds a second attribute to the subject. Key and common name stay
    // those of inter256, so nothing but the full name tells the two issuers apart.
    m.selfSigned("inter256Renamed", "inter256", "TLS Inter 256/OU=Other");
    m.crl("inter256CrlRenamed", "inter256Renamed", "inter256", "", fresh, inAMonth);
    m.selfSigned("interElsewhere", "twin", "TLS Inter 256/O=Elsewhere");
    m.crl("interElsewhereCrl", "interElsewhere", "twin", listsServer, fresh, inAMonth);
    return m.ok;
}

// The static is initialised once, so a failure is remembered too: after an empty result later
// calls return "" without another attempt.
std::string extraDir()
{
    static const std::string dir = [] {
        const TlsPki *base = tlsPki();
        if (!base)
            return std::string();
        return sharedFixtureDir("cert_verify_pki", [base](const std::string &d) { return makeExtra(d, *base); });
    }();
    return dir;
}

bool fileExists(const std::string &path)
{
    return std::ifstream(path).good();
}

// The ASSERT macros leave just this function, so a caller has to look at HasFatalFailure to learn
// that a file was not stored.
void addBytes(CertStorage::CertType type, const std::string &path)
{
    // The local CA is the GUI user's own (root's here).
    VrtParamsStruct folders;
    if (type == CertStorage::CT_TLSCA) {
        const std::optional<std::string> own = CertificateStorage::localRootsFolder(0);
        ASSERT_TRUE(own);
        folders.tls_ca_cert_dir = *own;
    }
    std::unique_ptr<CertStorage> storage(CertStorage::Open("root", type, folders));
    ASSERT_NE(storage, nullptr);
    const std::string der = readFileText(path);
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.data());
    ASSERT_GE(storage->Add(SecContainer(bytes, bytes + der.size()), nullptr), 0) << path;
}

} // namespace

// Reads in binary mode so that DER survives unchanged. A file that cannot be opened gives "", the
// same as an empty one.
std::string readFileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The choice of folder is made by the PEM file even when DER is asked for. "server256" with der
// gives the shared DER file, "localCa" gives localCa.der in the extra folder. A name unknown to
// both still yields a path in the extra folder, which then does not exist.
std::string pkiFile(const std::string &name, bool der)
{
    const TlsPki *base = tlsPki();
    const std::string extra = extraDir();
    if (!base || extra.empty())
        return "";
    // The shared folder's own files first: this folder holds copies of some
    // of them (without DER) only to sign with.
    if (fileExists(base->pem(name)))
        return der ? base->der(name) : base->pem(name);
    return extra + "/" + name + (der ? ".der" : ".pem");
}

// Any name would do here, because pkiFile returns "" only when one of the two sets is missing. The
// first call also triggers the making of the extra set.
bool pkiReady()
{
    return !pkiFile("root256").empty();
}

crypto_utils::Certificate pkiCertificate(const std::string &name)
{
    return crypto_utils::Certificate::fromFile(pkiFile(name));
}

void withStores(const Stores &stores, const std::function<void()> &body)
{
    const int status = runIsolated(
        {"/etc/vrt", "/root"},
        [&] {
            // The system storages' folders, as the installation makes them.
            for (const char *dir : {"/etc/vrt/cert", "/etc/vrt/cert/ca", "/etc/vrt/cert/tlsca", "/etc/vrt/cert/crl"})
                mkdir(dir, 0755);
            setFrontendUserName("root");
            for (const auto &name : stores.root)
                addBytes(CertStorage::CT_CA, pkiFile(name, true));
            for (const auto &name : stores.localCa)
                addBytes(CertStorage::CT_TLSCA, pkiFile(name, true));
            for (const auto &name : stores.servers)
                addBytes(CertStorage::CT_AS, pkiFile(name, true));
            for (const auto &name : stores.crls)
                addBytes(CertStorage::CT_CRL, pkiFile(name, true));
            // A failed ASSERT in addBytes does not stop the loops above, so this check keeps the
            // body from running on half-filled storages.
            if (!::testing::Test::HasFatalFailure())
                body();
        },
        0755);
    // gtest results recorded in the child stay in that process; the exit status is what carries a
    // failure back to the test.
    EXPECT_EQ(status, 0) << "the part in the storages failed (its messages are above)";
}

bool opensslVerifies(const std::string &leaf, const Stores &stores, bool crlCheck, const std::string &host)
{
    TempDir dir;
    std::string trusted, untrusted, crls;
    for (const auto &name : stores.root)
        (pkiCertificate(name).isSelfSigned() ? trusted : untrusted) += readFileText(pkiFile(name));
    for (const auto &name : stores.crls)
        crls += readFileText(pkiFile(name));
    std::vector<std::string> args{"verify", "-no-CApath"};
    if (trusted.empty()) {
        args.push_back("-no-CAfile");
    } else {
        writeTextFile(dir.path() + "/trusted.pem", trusted);
        args.insert(args.end(), {"-CAfile", dir.path() + "/trusted.pem"});
    }
    if (!untrusted.empty()) {
        writeTextFile(dir.path() + "/untrusted.pem", untrusted);
        args.insert(args.end(), {"-untrusted", dir.path() + "/untrusted.pem"});
    }
    if (crlCheck) {
        // Demands a CRL for each certificate of the chain. It is passed even when no CRL is given,
        // so that case ends in a refusal.
        args.push_back("-crl_check_all");
        if (!crls.empty()) {
            writeTextFile(dir.path() + "/crls.pem", crls);
            args.insert(args.end(), {"-CRLfile", dir.path() + "/crls.pem"});
        }
    }
    if (!host.empty()) {
        unsigned char address[16];
        const bool ip = inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
        args.insert(args.end(), {ip ? "-verify_ip" : "-verify_hostname", host});
    }
    args.push_back(pkiFile(leaf));
    return runOpenssl(args).status == 0;
}

} // namespace vrt::test
