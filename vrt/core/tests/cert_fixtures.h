// Certificates and CRLs for the certificate readers, slots and import, made
// once per build by the openssl command (GOST 2012 unless named rsa*):
//  vroot "Viewer Root"/C=RU self-signed CA; vinter "Viewer Inter" CA under it
//  user      clientAuth under vinter, two CDPs (one wrapped in blanks and
//            quotes, one only quotes), SANs (URI https, DNS, e-mail, IP)
//  server    serverAuth only, under vinter; anyEku: anyExtendedKeyUsage only
//  pkupBoth / pkupAfter / pkupBefore: user certificates with a private key
//            usage period 2024-01-01..2026-01-01 / only the end / only the start
//  dated     issued by `openssl ca` valid from 2020-11-30 00:00:00 UTC
//  bundle.p7b  DER PKCS#7 of user, vinter, vroot; three.pem those three as PEM
//  rsaroot, rsauser (clientAuth)
//  CRLs of vinter: crlOld (2024-01-01..2024-02-01, no entries), crlNew
//  (2024-02-01..2024-03-01, revokes user); crlTwoO
//  of a CA named CN=Two/O=First/O=Second/C=RU; crlRoot of vroot.
// Every certificate and CRL exists as <name>.pem and <name>.der.
//  xaUser, xaOther: clientAuth under vinter, keys of the XchA parameters
// Import forms: userLeading.pem (a text, then user), rootLeading.pem (a
// text, then vroot and vinter), leafThenCa.pem (user, then vinter);
// bundle.P7B (bundle.p7b under a capital extension), server.p7b (server
// only), caLeaf.p7b (user and vinter), empty.p7b (no certificate),
// armoured.p7b / armouredServer.p7b (the DER bundles Base64 between
// certificate markers), userPem.p7b (user.pem under a bundle's name),
// user.b64 (user.der in bare Base64).
#pragma once

#include "test_util.h"

#include "config/secret_text.h"
#include "log/log.h"

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace certfx {

inline void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

struct Maker {
    std::string dir;
    bool ok = true;
    std::string f(const std::string &n) const { return dir + "/" + n; }
    void run(const std::vector<std::string> &args)
    {
        if (ok && vrt::test::runOpenssl(args).status != 0) {
            ok = false;
            std::string line;
            for (const auto &a : args)
                line += a + " ";
            std::cerr << "fixture command failed: openssl " << line << "\n";
        }
    }
    void key(const std::string &n, bool rsa = false, const std::string &paramset = "A")
    {
        if (rsa)
            run({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", f(n + ".key")});
        else
            run({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:" + paramset, "-out",
                 f(n + ".key")});
    }
    void der(const std::string &n) { run({"x509", "-in", f(n + ".pem"), "-outform", "DER", "-out", f(n + ".der")}); }
    void root(const std::string &n, const std::string &subj)
    {
        run({"req", "-x509", "-new", "-key", f(n + ".key"), "-subj", subj, "-config", f("ca.cnf"), "-extensions",
             "v3_ca", "-days", "3650", "-set_serial", "0x01", "-out", f(n + ".pem")});
        der(n);
    }
    void issued(const std::string &n, const std::string &keyName, const std::string &subj, const std::string &ext,
                const std::string &ca, const std::string &serial)
    {
        run({"req", "-new", "-key", f(keyName + ".key"), "-subj", subj, "-config", f("ca.cnf"), "-out",
             f(n + ".csr")});
        run({"x509", "-req", "-in", f(n + ".csr"), "-CA", f(ca + ".pem"), "-CAkey", f(ca + ".key"), "-set_serial",
             serial, "-days", "3650", "-extfile", f("ca.cnf"), "-extensions", ext, "-out", f(n + ".pem")});
        der(n);
    }
    void crl(const std::string &n, const std::string &ca, const std::string &index, const std::string &from,
             const std::string &to)
    {
        writeText(f("index.txt"), index);
        std::vector<std::string> args{"ca", "-gencrl", "-config", f("ca.cnf"), "-cert", f(ca + ".pem"), "-keyfile",
                                      f(ca + ".key"), "-crl_lastupdate", from, "-out", f(n + ".pem")};
        if (!to.empty()) {
            args.push_back("-crl_nextupdate");
            args.push_back(to);
        }
        run(args);
        run({"crl", "-in", f(n + ".pem"), "-outform", "DER", "-out", f(n + ".der")});
    }
};

inline bool make(const std::string &dir)
{
    Maker m{dir};
    // SEQUENCE { [0] 20240101000000Z, [1] 20260101000000Z } and each half.
    const std::string from = "800f32303234303130313030303030305a";
    const std::string to = "810f32303236303130313030303030305a";
    writeText(m.f("ca.cnf"),
              "[ca]\ndefault_ca = CA_default\n"
              "[CA_default]\ndatabase = " + dir + "/index.txt\nnew_certs_dir = " + dir + "\nserial = " + dir +
                  "/serial\ncrlnumber = " + dir + "/crlnumber\ndefault_md = default\npolicy = pol\n"
                  "unique_subject = no\ncopy_extensions = none\n"
                  "[pol]\ncommonName = optional\n"
                  "[req]\ndistinguished_name = dn\n[dn]\n"
                  "[v3_ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                  "[v3_user]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage = clientAuth\n"
                  "crlDistributionPoints = URI:http://cdp.test/a.crl, URI:\\\" http://cdp.test/b.crl \\\", "
                  "URI:\\\"\\\"\n"
                  "subjectAltName = URI:https://as.example.test/path/x, DNS:as.example.test, "
                  "email:user@example.test, IP:127.0.0.1\n"
                  "[v3_server]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                  "extendedKeyUsage = serverAuth\n"
                  "[v3_any]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = anyExtendedKeyUsage\n"
                  "[v3_pkup_both]\nextendedKeyUsage = clientAuth\n2.5.29.16 = DER:3022" + from + to + "\n"
                  "[v3_pkup_after]\nextendedKeyUsage = clientAuth\n2.5.29.16 = DER:3011" + to + "\n"
                  "[v3_pkup_before]\nextendedKeyUsage = clientAuth\n2.5.29.16 = DER:3011" + from + "\n");
    writeText(m.f("serial"), "40\n");
    writeText(m.f("crlnumber"), "01\n");
    for (const char *k : {"vroot", "vinter", "user", "two"})
        m.key(k);
    m.key("rsaroot", true);
    m.key("rsauser", true);
    m.root("vroot", "/CN=Viewer Root/C=RU");
    m.issued("vinter", "vinter", "/CN=Viewer Inter/O=Viewer Org/C=RU", "v3_ca", "vroot", "0x10");
    m.issued("user", "user", "/CN=Viewer User/O=Viewer Org/C=RU/emailAddress=user@example.test", "v3_user",
             "vinter", "0x20");
    m.issued("server", "user", "/CN=as.example.test", "v3_server", "vinter", "0x21");
    m.issued("anyEku", "user", "/CN=Any Usage", "v3_any", "vinter", "0x25");
    m.issued("pkupBoth", "user", "/CN=Pkup Both", "v3_pkup_both", "vinter", "0x22");
    m.issued("pkupAfter", "user", "/CN=Pkup After", "v3_pkup_after", "vinter", "0x23");
    m.issued("pkupBefore", "user", "/CN=Pkup Before", "v3_pkup_before", "vinter", "0x24");
    writeText(m.f("index.txt"), "");
    m.run({"ca", "-batch", "-config", m.f("ca.cnf"), "-cert", m.f("vinter.pem"), "-keyfile", m.f("vinter.key"),
           "-in", m.f("user.csr"), "-startdate", "20201130000000Z", "-enddate", "20301130000000Z", "-extfile",
           m.f("ca.cnf"), "-extensions", "v3_user", "-notext", "-out", m.f("dated.pem")});
    m.der("dated");
    m.root("two", "/CN=Two/O=First/O=Second/C=RU");
    m.root("rsaroot", "/CN=Rsa Root");
    m.issued("rsauser", "rsauser", "/CN=Rsa User", "v3_user", "rsaroot", "0x30");
    m.run({"crl2pkcs7", "-nocrl", "-certfile", m.f("user.pem"), "-certfile", m.f("vinter.pem"), "-certfile",
           m.f("vroot.pem"), "-outform", "DER", "-out", m.f("bundle.p7b")});
    std::string three;
    for (const char *n : {"user", "vinter", "vroot"}) {
        std::ifstream in(m.f(std::string(n) + ".pem"));
        three.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    writeText(m.f("three.pem"), three);
    m.crl("crlOld", "vinter", "", "20240101000000Z", "20240201000000Z");
    m.crl("crlNew", "vinter", "R\t491231235959Z\t240115000000Z\t20\tunknown\t/CN=x\n", "20240201000000Z",
          "20240301000000Z");
    m.crl("crlTwoO", "two", "", "20240101000000Z", "20240201000000Z");
    m.crl("crlRoot", "vroot", "", "20240101000000Z", "20240201000000Z");
    // Keys whose parameters the storage library's container information
    // names (XchA), with client certificates.
    m.key("xaUser", false, "XA");
    m.key("xaOther", false, "XA");
    m.issued("xaUser", "xaUser", "/CN=Xa User", "v3_user", "vinter", "0x26");
    m.issued("xaOther", "xaOther", "/CN=Xa Other", "v3_user", "vinter", "0x27");
    // Import forms: PEM after a text, bundles under other names and in
    // other armour, an empty bundle and bare Base64.
    const auto read = [&m](const std::string &n) {
        std::ifstream in(m.f(n), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string note = "Certificate:\n    Subject: as printed by a viewer\n\n";
    writeText(m.f("userLeading.pem"), note + read("user.pem"));
    writeText(m.f("rootLeading.pem"), note + read("vroot.pem") + read("vinter.pem"));
    writeText(m.f("leafThenCa.pem"), read("user.pem") + read("vinter.pem"));
    writeText(m.f("bundle.P7B"), read("bundle.p7b"));
    m.run({"crl2pkcs7", "-nocrl", "-certfile", m.f("server.pem"), "-outform", "DER", "-out", m.f("server.p7b")});
    m.run({"crl2pkcs7", "-nocrl", "-certfile", m.f("user.pem"), "-certfile", m.f("vinter.pem"), "-outform", "DER",
           "-out", m.f("caLeaf.p7b")});
    m.run({"crl2pkcs7", "-nocrl", "-in", m.f("crlOld.pem"), "-outform", "DER", "-out", m.f("empty.p7b")});
    const auto armoured = [&](const std::string &n) {
        const std::string der = read(n + ".p7b");
        const std::string b64 =
            vrt::config::base64Encode(reinterpret_cast<const uint8_t *>(der.data()), der.size());
        std::string lines;
        for (size_t at = 0; at < b64.size(); at += 64)
            lines += b64.substr(at, 64) + "\n";
        return lines;
    };
    writeText(m.f("armoured.p7b"), "-----BEGIN CERTIFICATE-----\n" + armoured("bundle") + "-----END CERTIFICATE-----\n");
    writeText(m.f("armouredServer.p7b"),
              "-----BEGIN CERTIFICATE-----\n" + armoured("server") + "-----END CERTIFICATE-----\n");
    writeText(m.f("userPem.p7b"), read("user.pem"));
    {
        const std::string der = read("user.der");
        writeText(m.f("user.b64"),
                  vrt::config::base64Encode(reinterpret_cast<const uint8_t *>(der.data()), der.size()) + "\n");
    }
    return m.ok;
}

// "" when openssl could not make them (the tests skip then).
inline const std::string &dir()
{
    // Certificates parsed by libcipherkit log through its line logger.
    static const std::string d = (vrt::log::reset_external_logger(), vrt::test::sharedFixtureDir("certs", make));
    return d;
}

inline std::vector<char> bytes(const std::string &name)
{
    std::ifstream in(dir() + "/" + name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace certfx
