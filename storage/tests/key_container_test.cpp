// Key containers: identifiers, extended data and the container-information
// block built from certificates that openssl made with the GOST engine.
#include "Container.h"
#include "Etc.h"
#include "Tlv.h"
#include "container_fixtures.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>

namespace key_container_test {

namespace {

using storage_test::concat;
using storage_test::element;
using vrt::test::Bytes;
using vrt::test::toHex;

// Makes a copy with new[] for calls that take over the buffer they are given. The receiver then
// frees it, so the caller must not.
unsigned char *newCopy(const Bytes &b)
{
    unsigned char *p = new unsigned char[b.size()];
    memcpy(p, b.data(), b.size());
    return p;
}

// The text's bytes without the terminating zero, as they stand in a DER string.
Bytes bytesOf(const char *text) { return Bytes(text, text + strlen(text)); }

// The identifier is 8 uppercase hex digits computed from the name. Letter case in the name
// matters: "Key-One" and "key-one" get different identifiers.
TEST(Container, IdentifiersFollowTheName)
{
    CContainer a(CContainer::TypePKCS15, 0), b(CContainer::TypePKCS15, 0);
    a.SetID("Key-One");
    b.SetID("key-one");
    EXPECT_EQ(strlen(a.GetCRC()), 8u);
    EXPECT_STRNE(a.GetCRC(), b.GetCRC());
    // Both halves of the name are hashed on their own.
    char expect[16];
    CEtc::txtCalcCRC("Key-One", kWholeText, true, expect);
    EXPECT_STREQ(a.GetCRC(), expect);
    for (const char *p = a.GetCRC(); *p; ++p)
        EXPECT_TRUE(isdigit(static_cast<unsigned char>(*p)) || (*p >= 'A' && *p <= 'F'));
    // Copied into a string because setting a new name replaces the text behind GetCRC. Afterwards
    // the identifier has to equal that of the other container with the same name.
    std::string before = a.GetCRC();
    a.SetID("key-one");
    EXPECT_NE(before, a.GetCRC());
    EXPECT_STREQ(a.GetCRC(), b.GetCRC());
}

// What a container keeps as extended data depends on its type. For PKCS#15 it is the certificate
// itself. For CryptoPro it is a SEQUENCE of the name record and the header, and the certificate is
// the content of the header's [5] element.
TEST(Container, ExtendedDataOfEachKind)
{
    // A tiny DER value, 30 03 02 01 05, serves as the certificate, since only its bounds and bytes
    // are compared here.
    Bytes cert = element(0x30, element(0x02, {0x05}));
    {
        // Handed over, not copied: freed once by the destructor.
        CContainer c(CContainer::TypePKCS15, 0);
        unsigned char *buffer = newCopy(cert);
        EXPECT_EQ(c.InitExtDataPKCS15(buffer, static_cast<unsigned int>(cert.size())), 0u);
        EXPECT_EQ(c.GetExtData(), buffer);
        EXPECT_EQ(c.GetCertificate(), buffer);
        EXPECT_EQ(c.GetCertificateLength(), cert.size());
    }
    Bytes nameRecord = element(0x30, element(0x16, bytesOf("cp")));
    // Tag 0x85 is the context-specific [5] that carries the certificate. It sits beside an
    // INTEGER, three SEQUENCE levels down, and has to be found at that depth.
    Bytes header = element(0x30, element(0x30, element(0x30, concat({element(0x02, {1}), element(0x85, cert)}))));
    {
        CContainer c(CContainer::TypeCryptoPro, CContainer::FlagNoCertificate);
        ASSERT_EQ(c.InitExtDataCryptoPro(nameRecord.data(), static_cast<unsigned int>(nameRecord.size()), header.data(),
                                         static_cast<unsigned int>(header.size())),
                  0u);
        // The two inputs are joined in order under one new SEQUENCE header, so the stored data is
        // a fresh buffer and the inputs stay with the caller.
        EXPECT_EQ(Bytes(c.GetExtData(), c.GetExtData() + c.GetExtDataLength()), element(0x30, concat({nameRecord, header})));
        EXPECT_EQ(Bytes(c.GetCertificate(), c.GetCertificate() + c.GetCertificateLength()), cert);
    }
    {
        // A header without its [5] element: data kept, no certificate.
        Bytes bare = element(0x30, element(0x30, element(0x30, element(0x02, {1}))));
        CContainer c(CContainer::TypeCryptoPro, 0);
        // The return value 13 reports the missing certificate, yet the data is stored all the
        // same. A caller must not take a nonzero result to mean that the container is empty.
        EXPECT_EQ(c.InitExtDataCryptoPro(nameRecord.data(), static_cast<unsigned int>(nameRecord.size()), bare.data(),
                                         static_cast<unsigned int>(bare.size())),
                  13u);
        EXPECT_NE(c.GetExtData(), nullptr);
        EXPECT_EQ(c.GetCertificate(), nullptr);
    }
    {
        // A header written later is wrapped with the container's name.
        CContainer c(CContainer::TypeCryptoPro, 0);
        // The name has to be set before the header is written, because the name record in front of
        // the header is built from it. The result equals the one made from a ready name record.
        c.SetID("cp");
        c.UpdateExtData(header.data(), static_cast<unsigned int>(header.size()));
        EXPECT_EQ(Bytes(c.GetExtData(), c.GetExtData() + c.GetExtDataLength()), element(0x30, concat({nameRecord, header})));
        EXPECT_EQ(Bytes(c.GetCertificate(), c.GetCertificate() + c.GetCertificateLength()), cert);
        EXPECT_EQ(c.GetFlags() & CContainer::FlagNoCertificate, 0u);
        // These bytes are no header with a [5] element, so the certificate from the previous
        // update is gone and the flag is raised again. The flag follows the data on each update.
        c.UpdateExtData(cert.data(), static_cast<unsigned int>(cert.size()));
        EXPECT_EQ(c.GetCertificate(), nullptr);
        EXPECT_NE(c.GetFlags() & CContainer::FlagNoCertificate, 0u);
    }
    {
        CContainer c(CContainer::TypePKCS15Old, 0);
        c.UpdateExtData(cert.data(), static_cast<unsigned int>(cert.size()));
        EXPECT_EQ(Bytes(c.GetCertificate(), c.GetCertificate() + c.GetCertificateLength()), cert);
        // A length of 0 removes the certificate, even though the pointer is not null.
        c.UpdateExtData(cert.data(), 0);
        EXPECT_EQ(c.GetCertificate(), nullptr);
        EXPECT_NE(c.GetFlags() & CContainer::FlagNoCertificate, 0u);
    }
}

// Algorithm identifiers map to small codes and back, parameter sets to one bit each, so that
// several sets can be combined in one word. An unknown or empty identifier gives 0.
TEST(Container, CodeTables)
{
    struct Row {
        const char *oid;
        unsigned int code;
    } algorithms[] = {{"1.2.840.113549.1.1.1", 1}, {"1.2.643.2.2.19", 2}, {"1.2.643.7.1.1.1.1", 3}, {"1.2.643.7.1.1.1.2", 4},
                      {"1.2.643.2.2.20", 0}, {"", 0}};
    for (const Row &r : algorithms) {
        EXPECT_EQ(CContainer::GetAlgorithmCode(r.oid), r.code) << r.oid;
        // Code 0 means unknown and has no identifier to go back to, so the reverse lookup is tried
        // for real codes only.
        if (r.code) {
            EXPECT_STREQ(CContainer::GetAlgorithmOID(r.code), r.oid);
        }
    }
    EXPECT_EQ(CContainer::GetAlgorithmOID(5), nullptr);
    Row sets[] = {{"1.2.643.2.2.35.0", 0x1},         {"1.2.643.2.2.35.3", 0x8},          {"1.2.643.2.2.36.1", 0x20},
                  {"1.2.643.7.1.2.1.1.4", 0x800},    {"1.2.643.7.1.2.1.2.0", 0x1000},    {"1.2.643.7.1.2.1.2.3", 0x8000},
                  {"1.2.643.2.2.30.0", 0x10000},     {"1.2.643.2.2.30.4", 0x100000},     {"1.2.643.7.1.1.2.3", 0x400000},
                  {"1.2.643.2.2.36.2", 0},           {"1.2.643.7.1.1.2.4", 0}};
    for (const Row &r : sets)
        EXPECT_EQ(CContainer::GetParameterBit(r.oid), r.code) << r.oid;
}

// The block against openssl's own view of each certificate: the key info
// byte for byte, the key, the key usage, and the codes of the algorithm
// and its parameter sets.
TEST(Container, InformationBlockFromCertificates)
{
    if (storage_test::certificateDir().empty())
        GTEST_SKIP() << "openssl without the GOST engine";
    for (const storage_test::CertificateCase &c : storage_test::kCertificateCases) {
        SCOPED_TRACE(c.file);
        Bytes der = storage_test::certificate(c.file);
        ASSERT_FALSE(der.empty());
        const char *name = "Ключ №1";
        // Starts with a wrong value, so the length used below must have come from the call.
        unsigned int length = 99;
        unsigned char *block = CContainer::MakeContainerInfo(name, der.data(), static_cast<unsigned int>(der.size()), length);
        ASSERT_NE(block, nullptr);
        Bytes info(block, block + length);
        delete[] block;

        const unsigned char *p = der.data();
        // The parser moves the pointer it is given past the certificate, which is why it gets a
        // copy and not the buffer's own address.
        X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(x, nullptr);
        X509_PUBKEY *spki = X509_get_X509_PUBKEY(x);
        unsigned char *spkiDer = nullptr;
        // With a null output pointer openssl allocates the buffer itself, so it is released with
        // OPENSSL_free once copied. The key info and key bits obtained around it belong to the
        // certificate, and are copied before X509_free.
        int spkiLength = i2d_X509_PUBKEY(spki, &spkiDer);
        ASSERT_GT(spkiLength, 0);
        Bytes keyInfo(spkiDer, spkiDer + spkiLength);
        OPENSSL_free(spkiDer);
        const unsigned char *bits = nullptr;
        int bitsLength = 0;
        ASSERT_EQ(X509_PUBKEY_get0_param(nullptr, &bits, &bitsLength, nullptr, spki), 1);
        Bytes key(bits, bits + bitsLength);
        // UINT32_MAX means that the certificate has no key usage extension, which is treated as no
        // bits set.
        uint32_t ku = X509_get_key_usage(x);
        unsigned long usage = 0;
        if (ku != UINT32_MAX)
            for (int bit = 0; bit < 9; ++bit)
                if (ku & (bit < 8 ? (0x80u >> bit) : 0x8000u))
                    usage |= 1ul << bit;
        X509_free(x);
        EXPECT_EQ(c.keyUsage == nullptr, usage == 0);

        CTlv *usageElement = CTlv::asn1NewFieldBitString(usage);
        // Called with null, MakeBuffer gives the size needed; the second call writes into a buffer
        // of that size.
        Bytes usageDer(usageElement->MakeBuffer(static_cast<unsigned char *>(nullptr)));
        usageElement->MakeBuffer(usageDer.data());
        delete usageElement;
        EXPECT_EQ(toHex(info), toHex(element(0x30, concat({element(0x0C, bytesOf(name)), keyInfo, usageDer}))));
        if (!c.keyUsage) {
            EXPECT_EQ(toHex(usageDer), "030100");
        }

        CContainer::SInfo parsed;
        ASSERT_TRUE(CContainer::ParseContainerInfo(info.data(), static_cast<unsigned int>(info.size()), parsed));
        EXPECT_STREQ(parsed.name, name);
        EXPECT_EQ(parsed.algorithm, c.code);
        EXPECT_EQ(parsed.parameters, c.parameters);
        EXPECT_EQ(parsed.keyUsage, usage);
        // GOST keys sit in an OCTET STRING inside the BIT STRING; an RSA key
        // is its own DER structure.
        if (c.code != 1) {
            // Offset and length of the value inside the OCTET STRING. Cutting the key down to it
            // leaves the bare key, 128 bytes for code 4 and 64 for the other GOST codes.
            unsigned long vo, vl;
            ASSERT_GT(CTlv::Initialize(key.data(), 0, key.size(), vo, vl), 0);
            key = Bytes(key.begin() + static_cast<long>(vo), key.begin() + static_cast<long>(vo + vl));
            EXPECT_EQ(key.size(), c.code == 4 ? 128u : 64u);
        }
        ASSERT_NE(parsed.publicKey, nullptr);
        EXPECT_EQ(toHex(Bytes(parsed.publicKey, parsed.publicKey + parsed.publicKeyLength)), toHex(key));
    }
}

// Uses hand-built DER, so it runs without openssl's GOST engine. It covers a damaged name, a
// missing key info, RSA keys and truncated or empty blocks.
TEST(Container, InformationBlockEdgeCases)
{
    Bytes keyInfo = element(0x30, concat({element(0x30, concat({element(0x06, {0x2A, 0x85, 0x03, 0x02, 0x02, 0x13}),
                                                                element(0x30, concat({element(0x06, {0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}),
                                                                                      element(0x06, {0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01})}))})),
                                          element(0x03, concat({{0x00}, element(0x04, Bytes(64, 0xAB))}))}));
    // SEQUENCE { version, serial, algorithm, issuer, validity, subject, key info }
    Bytes tbs = element(0x30, concat({element(0xA0, element(0x02, {2})), element(0x02, {1}), element(0x30, {}), element(0x30, {}),
                                      element(0x30, {}), element(0x30, {}), keyInfo}));
    Bytes cert = element(0x30, concat({tbs, element(0x30, {}), element(0x03, {0})}));
    // The name in the call below is written as two literals because a hex escape takes all hex
    // digits that follow, and the 'b' would become part of it.
    unsigned int length = 0;
    // Bytes that are no UTF-8 drop out of the name.
    unsigned char *block = CContainer::MakeContainerInfo("a\xFF" "b", cert.data(), static_cast<unsigned int>(cert.size()), length);
    ASSERT_NE(block, nullptr);
    Bytes info(block, block + length);
    delete[] block;
    EXPECT_EQ(toHex(info), toHex(element(0x30, concat({element(0x0C, bytesOf("ab")), keyInfo, {0x03, 0x01, 0x00}}))));
    CContainer::SInfo parsed;
    ASSERT_TRUE(CContainer::ParseContainerInfo(info.data(), static_cast<unsigned int>(info.size()), parsed));
    EXPECT_EQ(parsed.algorithm, 2u);
    // The two parameter identifiers end in 35.1 and 30.1, which stand for bits 0x2 and 0x20000,
    // and both end up in the one word.
    EXPECT_EQ(parsed.parameters, 0x20002u);
    EXPECT_EQ(parsed.publicKeyLength, 64u);
    EXPECT_EQ(parsed.keyUsage, 0u);

    // No key info: no block.
    Bytes empty = element(0x30, element(0x30, element(0x02, {1})));
    // A failed call must reset the length to 0 as well as return null, so a caller that looks only
    // at the length does not use an old one.
    length = 7;
    EXPECT_EQ(CContainer::MakeContainerInfo("x", empty.data(), static_cast<unsigned int>(empty.size()), length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(CContainer::MakeContainerInfo("x", nullptr, 10, length), nullptr);

    // An RSA key has no parameter sets, even when OIDs of one follow the key
    // info in the block.
    Bytes rsaInfo = element(0x30, concat({element(0x0C, bytesOf("r")),
                                          element(0x30, concat({element(0x30, concat({element(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}),
                                                                                      element(0x05, {})})),
                                                                element(0x03, concat({{0x00}, element(0x30, element(0x02, {5}))}))})),
                                          element(0x03, {0x07, 0x80}),
                                          element(0x30, element(0x06, {0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}))}));
    ASSERT_TRUE(CContainer::ParseContainerInfo(rsaInfo.data(), static_cast<unsigned int>(rsaInfo.size()), parsed));
    EXPECT_EQ(parsed.algorithm, 1u);
    // The block ends with the identifier 35.1, which would give 0x2 if the parser searched the
    // whole block instead of the key info.
    EXPECT_EQ(parsed.parameters, 0u);
    EXPECT_EQ(toHex(Bytes(parsed.publicKey, parsed.publicKey + parsed.publicKeyLength)), toHex(element(0x30, element(0x02, {5}))));
    // The BIT STRING 07 80 has seven unused bits and its first bit set, which is usage bit 0 and
    // therefore 1.
    EXPECT_EQ(parsed.keyUsage, 1u);

    // A block cut short is refused; one without parts reads as empty.
    EXPECT_FALSE(CContainer::ParseContainerInfo(rsaInfo.data(), static_cast<unsigned int>(rsaInfo.size() - 1), parsed));
    EXPECT_FALSE(CContainer::ParseContainerInfo(nullptr, 5, parsed));
    Bytes bare = element(0x30, {});
    // An empty SEQUENCE is a valid block. The same structure has been filled by the calls before,
    // so the empty fields also show that parsing starts by clearing it.
    ASSERT_TRUE(CContainer::ParseContainerInfo(bare.data(), static_cast<unsigned int>(bare.size()), parsed));
    EXPECT_TRUE(parsed.name.IsEmpty());
    EXPECT_EQ(parsed.publicKey, nullptr);
}

} // namespace

} // namespace key_container_test
