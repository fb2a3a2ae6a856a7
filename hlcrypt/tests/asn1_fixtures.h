// Certificates, a CRL, a request and PKCS#7 bundles made by openssl with the
// GOST engine, once per test program, for the ASN.1 and name tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_util.h"

namespace asn1fx {

// Holds the scratch directory that the openssl commands write into, together with their outcome.
// ok starts false and becomes true only when the whole command chain in files() has succeeded, so
// test it before reading an output through path() or der().
struct Files {
    vrt::test::TempDir dir;
    bool ok = false;
    std::string path(const std::string &name) const { return dir.file(name); }
    vrt::test::Bytes der(const std::string &name) const { return vrt::test::readFile(dir.file(name)); }
};

// Reports a failing command as a non-fatal gtest failure with openssl's output and returns false,
// which lets the && chain in files() stop there. args must hold at least the subcommand, because
// args[0] goes into the message.
inline bool run(const std::vector<std::string> &args)
{
    auto r = vrt::test::runOpenssl(args);
    if (r.status != 0)
        ADD_FAILURE() << "openssl " << args[0] << " failed: " << r.output;
    return r.status == 0;
}

// ca.der (GOST 2012-256 root), leaf.der (GOST 2012-512, many extensions),
// req.der, crl.der (leaf revoked), p7.der (crl2pkcs7 with both certificates
// and the CRL) and cms.der (a signed message).
inline const Files &files()
{
    // Built on the first call and then reused, since generating keys and signing for each test
    // would be slow. The pointer is set before the commands run, so a failed setup is not tried
    // again: later callers get the same object with ok still false.
    static std::unique_ptr<Files> f;
    if (f)
        return *f;
    f = std::make_unique<Files>();
    const std::string d = f->dir.path();
    // "openssl ca" needs its database file to exist, and an empty one will do. crlnumber holds the
    // hexadecimal number the next CRL gets, here 01. The serial path in the configuration has no
    // file behind it; the leaf takes its number from -set_serial instead.
    vrt::test::writeFile(d + "/index.txt", {});
    vrt::test::writeFile(d + "/crlnumber", {'0', '1', '\n'});
    vrt::test::writeFile(d + "/data.txt", {'h', 'i', '\n'});
    std::string cnf = "[ca]\ndefault_ca = CA_default\n"
                      "[CA_default]\ndatabase = " + d + "/index.txt\nnew_certs_dir = " + d +
                      "\nserial = " + d + "/serial\ncrlnumber = " + d + "/crlnumber\n"
                      "default_md = default\ndefault_crl_days = 30\ncrl_extensions = crl_ext\npolicy = policy_any\n"
                      "[crl_ext]\nauthorityKeyIdentifier = keyid\n"
                      "[policy_any]\ncommonName = supplied\n"
                      "[req]\ndistinguished_name = dn\n[dn]\n"
                      "[v3_ca]\nbasicConstraints = critical,CA:TRUE,pathlen:1\nkeyUsage = critical,keyCertSign,cRLSign\n"
                      "subjectKeyIdentifier = hash\n"
                      "[leaf_ext]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature,keyEncipherment\n"
                      "extendedKeyUsage = clientAuth,serverAuth\nsubjectKeyIdentifier = hash\n"
                      "authorityKeyIdentifier = keyid,issuer\n"
                      "subjectAltName = DNS:x.y,email:q@w.e,IP:1.2.3.4,URI:http://u,dirName:dir_sect,"
                      "otherName:1.2.3.4;UTF8:hello\n"
                      "crlDistributionPoints = URI:http://crl.example/ca.crl\n"
                      "authorityInfoAccess = OCSP;URI:http://ocsp.example\n"
                      "certificatePolicies = 1.2.3.4\nnameConstraints = permitted;DNS:x.y\n"
                      "[dir_sect]\nCN = dirname\nO = dirorg\n";
    vrt::test::writeFile(d + "/ca.cnf", vrt::test::Bytes(cnf.begin(), cnf.end()));
    const std::string c = d + "/ca.cnf";
    // The order matters, as each step reads files of earlier ones: the root key signs the leaf,
    // the revocation must be in index.txt before -gencrl lists it, and the PEM files must exist
    // before they are bundled or converted to DER. The first failure skips the rest.
    f->ok = run({"req", "-x509", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A", "-nodes", "-keyout",
                 d + "/ca.key", "-out", d + "/ca.pem", "-subj", "/C=RU/O=Test CA/CN=Root", "-days", "30",
                 "-config", c, "-extensions", "v3_ca"}) &&
            run({"req", "-new", "-newkey", "gost2012_512", "-pkeyopt", "paramset:A", "-nodes", "-keyout",
                 d + "/leaf.key", "-out", d + "/leaf.csr", "-subj",
                 "/CN=leaf \\, x+OU=unit/O=Org/C=RU/emailAddress=a@b.c/INN=7700000000", "-config", c, "-addext",
                 "subjectAltName=DNS:req.example"}) &&
            run({"x509", "-req", "-in", d + "/leaf.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
                 "-set_serial", "5", "-days", "10", "-extfile", c, "-extensions", "leaf_ext", "-out",
                 d + "/leaf.pem"}) &&
            run({"ca", "-config", c, "-keyfile", d + "/ca.key", "-cert", d + "/ca.pem", "-revoke", d + "/leaf.pem",
                 "-crl_reason", "keyCompromise"}) &&
            run({"ca", "-config", c, "-keyfile", d + "/ca.key", "-cert", d + "/ca.pem", "-gencrl", "-out",
                 d + "/crl.pem"}) &&
            run({"crl2pkcs7", "-in", d + "/crl.pem", "-certfile", d + "/ca.pem", "-certfile", d + "/leaf.pem",
                 "-outform", "DER", "-out", d + "/p7.der"}) &&
            run({"cms", "-sign", "-in", d + "/data.txt", "-signer", d + "/leaf.pem", "-inkey", d + "/leaf.key",
                 "-certfile", d + "/ca.pem", "-nodetach", "-outform", "DER", "-out", d + "/cms.der"}) &&
            run({"x509", "-in", d + "/ca.pem", "-outform", "DER", "-out", d + "/ca.der"}) &&
            run({"x509", "-in", d + "/leaf.pem", "-outform", "DER", "-out", d + "/leaf.der"}) &&
            run({"req", "-in", d + "/leaf.csr", "-outform", "DER", "-out", d + "/req.der"}) &&
            run({"crl", "-in", d + "/crl.pem", "-outform", "DER", "-out", d + "/crl.der"});
    return *f;
}

} // namespace asn1fx

// Use it directly in a test body: both GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in, so in a helper the test itself would carry on. The engine is checked first, so a
// machine without GOST skips the test before files() can report failures.
#define ASN1FX_REQUIRE()                                                                                   \
    do {                                                                                                   \
        if (!vrt::test::opensslHasGost())                                                                  \
            GTEST_SKIP() << "openssl has no GOST engine";                                                  \
        ASSERT_TRUE(asn1fx::files().ok);                                                                   \
    } while (0)
