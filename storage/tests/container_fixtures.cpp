/*
 * Makes the inputs of the key-container tests: real certificates from the openssl command and DER
 * built by hand. certificateDir() walks kCertificateCases, generating a key and a self-signed
 * certificate for each row, and certificate() reads one result by its file name. toolCertificate()
 * decodes a built-in text instead, so it works without GOST. element() and concat() are nested to
 * build DER from the innermost value outwards.
 */
#include "container_fixtures.h"

#include "Etc.h"
#include "Tlv.h"
#include "ToolTestData.h"

#include <cstring>

#include <mutex>

namespace storage_test {

using vrt::test::Bytes;

const CertificateCase kCertificateCases[7] = {
    {"rsa", "RSA", "rsa_keygen_bits:1024", "digitalSignature,keyEncipherment", 1, 0},
    {"g01a", "gost2001", "paramset:A", nullptr, 2, 0x2 | 0x20000},
    {"g01xa", "gost2001", "paramset:XA", "keyAgreement", 2, 0x10 | 0x20000},
    {"g256a", "gost2012_256", "paramset:A", "digitalSignature,nonRepudiation", 3, 0x2 | 0x200000},
    {"g256tca", "gost2012_256", "paramset:TCA", nullptr, 3, 0x100},
    {"g512a", "gost2012_512", "paramset:A", "digitalSignature,decipherOnly", 4, 0x2000 | 0x400000},
    {"g512c", "gost2012_512", "paramset:C", "keyCertSign", 4, 0x8000},
};

Bytes toolCertificate()
{
    unsigned int length = 0;
    unsigned char *der = CEtc::txtBase64ToBuffer(g_pszCertificate, static_cast<unsigned int>(strlen(g_pszCertificate)), length);
    Bytes out(der, der + length);
    delete[] der;
    return out;
}

// The first call does the work and fixes the outcome for the process: when GOST is absent the
// block returns early and dir stays empty, so callers test for that and skip.
const std::string &certificateDir()
{
    static std::string dir;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!vrt::test::opensslHasGost())
            return;
        dir = vrt::test::sharedFixtureDir("storage-container-certs", [](const std::string &d) {
            for (const CertificateCase &c : kCertificateCases) {
                std::string key = d + "/" + c.file + ".key", der = d + "/" + c.file + ".der";
                if (vrt::test::runOpenssl({"genpkey", "-algorithm", c.algorithm, "-pkeyopt", c.option, "-out", key}).status != 0)
                    return false;
                std::vector<std::string> req{"req", "-new", "-x509", "-key", key, "-subj", std::string("/CN=") + c.file, "-days", "3",
                                             "-outform", "DER", "-out", der};
                // A null keyUsage adds no -addext option, which gives the test a certificate made
                // without that request.
                if (c.keyUsage) {
                    req.push_back("-addext");
                    req.push_back(std::string("keyUsage=") + c.keyUsage);
                }
                if (vrt::test::runOpenssl(req).status != 0)
                    return false;
            }
            return true;
        });
    });
    return dir;
}

// Call it only after certificateDir() was found non-empty; otherwise "g256a" would be looked up as
// "/g256a.der".
Bytes certificate(const char *file) { return vrt::test::readFile(certificateDir() + "/" + file + ".der"); }

Bytes element(unsigned int tag, const Bytes &value)
{
    CTlv tlv(tag, value.data(), static_cast<unsigned int>(value.size()));
    // The call with null only measures: its result sizes out, and the second call fills it.
    Bytes out(tlv.MakeBuffer(static_cast<unsigned char *>(nullptr)));
    tlv.MakeBuffer(out.data());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace storage_test
