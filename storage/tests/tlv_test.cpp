// The TLV codec: one table of cases (vectors/tlv.txt) for measuring,
// encoding, path queries, builders and readers; then the readers against
// `openssl x509` on certificates made here, and the element classes' own
// ownership rules.
#include "Tlv.h"

#include "Etc.h"

#include "test_util.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

namespace tlv_test {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

// Checks the TLV encoder, the path queries and the ASN.1 converters. A table row goes through
// runCase, which picks the function by its Op and mostly compares results as lower-case hex; the
// other tests cover cut and repetitive buffers, copying, child lists and certificates made in
// memory. MakeBuffer's array and the elements returned by the builders belong to the caller, so
// they are freed here or in encodedAndDelete. Queries return offsets into the searched buffer,
// which the certificate test turns into pointers for the converters.
std::string encoded(const CTlv &tlv)
{
    unsigned int n = 0;
    unsigned char *p = tlv.MakeBuffer(n);
    std::string hex = toHex(p, n);
    delete[] p;
    return hex;
}

// Takes ownership of tlv. A null pointer becomes the text "null", so a table row can expect a
// builder to refuse its input.
std::string encodedAndDelete(CTlv *tlv)
{
    if (!tlv)
        return "null";
    std::string hex = encoded(*tlv);
    delete tlv;
    return hex;
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}


// Optional keys, tested with count(), switch a branch to another form of check. A failed ASSERT
// leaves only this function, so the table loop goes on with the next row.
void runCase(vrt::test::VectorBlock &b)
{
    const std::string op = b["Op"];
    Bytes in = fromHex(b["In"]);
    // An empty In becomes a null pointer with length 0, so the functions given inp also meet null
    // input.
    const unsigned char *inp = in.empty() ? nullptr : in.data();
    unsigned int inLength = static_cast<unsigned int>(in.size());
    std::string out = lower(b["Out"]);

    if (op == "measure") {
        unsigned long end = b.count("End") ? std::stoul(b["End"]) : in.size();
        // 99 is a marker that a successful call has to overwrite. When nothing can be measured,
        // the total and the value length must both be 0, and the offset is not checked.
        unsigned long vo = 99, vl = 99;
        long total = CTlv::Initialize(in.data(), 0, end, vo, vl);
        EXPECT_EQ(total, std::stol(b["Total"]));
        if (total) {
            EXPECT_EQ(vo, std::stoul(b["ValueOffset"]));
            EXPECT_EQ(vl, std::stoul(b["ValueLength"]));
        } else {
            EXPECT_EQ(vl, 0u);
        }
    } else if (op == "load") {
        CTlv tlv;
        // Cleared so that a later ENOMEM must come from this load. A row with Total expects a
        // refusal, which has to leave the element empty with identifier 0.
        errno = 0;
        long total = tlv.Initialize(inp, inLength);
        if (b.count("Total")) {
            EXPECT_EQ(total, 0);
            EXPECT_EQ(errno, ENOMEM);
            EXPECT_EQ(tlv.GetLength(), 0u);
            EXPECT_EQ(tlv.GetID(), 0u);
        } else {
            EXPECT_EQ(total, static_cast<long>(in.size()));
            EXPECT_EQ(tlv.GetID(), std::stoul(b["ID"], nullptr, 16));
            EXPECT_EQ(encoded(tlv), out);
        }
    } else if (op == "encode") {
        // Size asks for that many 0x5A bytes. Rows with Prefix spell out only the header and check
        // the rest by size: 200 value bytes add 400 hex digits.
        Bytes value = b.count("Size") ? Bytes(std::stoul(b["Size"]), 0x5A) : fromHex(b["Value"]);
        CTlv tlv(static_cast<unsigned int>(std::stoul(b["Tag"], nullptr, 16)), value.data(), static_cast<unsigned int>(value.size()));
        std::string hex = encoded(tlv);
        if (b.count("Prefix")) {
            std::string prefix = lower(b["Prefix"]);
            EXPECT_EQ(hex.substr(0, prefix.size()), prefix);
            EXPECT_EQ(hex.size(), prefix.size() + 2 * value.size());
        } else {
            EXPECT_EQ(hex, out);
        }
    } else if (op == "find") {
        // Found holds the identifier offset, value offset and value length in decimal. For 30 03
        // 02 01 05 and the path 30/02 that is "2 4 1".
        unsigned long t = 0, vo = 0, vl = 0;
        bool found = CTlv::FindField(in.data(), 0, in.size(), b["Path"].c_str(), t, vo, vl, nullptr);
        if (b["Found"] == "none") {
            EXPECT_FALSE(found);
        } else {
            ASSERT_TRUE(found);
            EXPECT_EQ(std::to_string(t) + " " + std::to_string(vo) + " " + std::to_string(vl), b["Found"]);
        }
    } else if (op == "integer") {
        EXPECT_EQ(encodedAndDelete(CTlv::asn1NewFieldInteger(std::stoul(b["Arg"]))), out);
    } else if (op == "integer-bytes") {
        EXPECT_EQ(encodedAndDelete(CTlv::asn1NewFieldInteger(inp, inLength, b["LittleEndian"] == "1")), out);
    } else if (op == "bits") {
        EXPECT_EQ(encodedAndDelete(CTlv::asn1NewFieldBitString(std::stoul(b["Arg"], nullptr, 16))), out);
    } else if (op == "bits2int") {
        EXPECT_EQ(static_cast<unsigned long>(CTlv::asn1BitString2int64(inp, inLength)), std::stoul(b["Arg"], nullptr, 16));
    } else if (op == "oid") {
        EXPECT_EQ(encodedAndDelete(CTlv::asn1NewFieldOID(b["Text"].c_str(), 0xFFFFFFFFu)), out);
    } else if (op == "oid2str") {
        // Starts non-empty so that a converter which appends, or returns without writing, is
        // caught.
        CStringA text("stale");
        CTlv::asn1OID2str(inp, inLength, text);
        EXPECT_EQ(std::string(text), b["Text"]);
    } else if (op == "time") {
        EXPECT_EQ(encodedAndDelete(CTlv::asn1NewFieldTime(static_cast<time_t>(std::stoll(b["Arg"])), b["UTC"] == "1")), out);
    } else if (op == "time2") {
        const std::string &text = b["Text"];
        EXPECT_EQ(static_cast<long long>(CTlv::asn1Time2time_t(reinterpret_cast<const unsigned char *>(text.data()),
                                                                static_cast<unsigned int>(text.size()), b["UTC"] == "1")),
                  std::stoll(b["Arg"]));
    } else if (op == "int64") {
        EXPECT_EQ(CTlv::asn1Integer2int64(inp, inLength), std::stol(b["Arg"]));
    } else if (op == "int2bytes") {
        unsigned int n = 0;
        // The result is not freed here: unlike a builder's element, it does not belong to the
        // caller.
        const unsigned char *p = CTlv::asn1Integer2bytes(inp, inLength, n);
        EXPECT_EQ(toHex(p, n), out);
    } else if (op == "name") {
        EXPECT_EQ(encodedAndDelete(CTlv::asn1NewFieldName(b["Text"].c_str(), 0xFFFFFFFFu)), out);
    } else if (op == "name2str") {
        CStringA text;
        const char *result = CTlv::asn1Name2str(inp, inLength, static_cast<unsigned int>(std::stoul(b["Format"])), text);
        EXPECT_EQ(std::string(result), b["Text"]);
    } else if (op == "order") {
        CTlv set(0x31, inp, inLength);
        set.OrderChildFields(b["Ascending"] == "1");
        EXPECT_EQ(toHex(set.GetValue(), set.GetLength()), out);
    } else if (op == "string") {
        CTlv element(inp, inLength);
        CStringA text("stale");
        bool ok = CTlv::asn1GetString(element, text);
        EXPECT_EQ(ok, b["Result"] != "false");
        EXPECT_EQ(std::string(text), b["Text"]);
    } else if (op == "bmp") {
        CStringW wide(b["Text"].c_str());
        EXPECT_EQ(encodedAndDelete(CTlv::asn1NewFieldBMPString(wide, 0xFFFFFFFFu)), out);
    } else if (op == "parse") {
        CTlvList list;
        EXPECT_EQ(CTlv::Parse(inp, inLength, list), std::stoul(b["Consumed"]));
        EXPECT_EQ(list.GetCount(), std::stoul(b["Count"]));
        // Parsing may stop before the end of the input, so the list is encoded again and compared
        // with only the first n input bytes.
        unsigned int n = 0;
        unsigned char *again = CTlv::GetBuffer(list, n);
        EXPECT_EQ(toHex(again, n), toHex(in.data(), n));
        delete[] again;
        CTlv::ClearListFields(list);
        EXPECT_TRUE(list.IsEmpty());
    } else {
        ADD_FAILURE() << "unknown Op " << op;
    }
}

TEST(Tlv, VectorTable)
{
    auto blocks = vrt::test::readVectorFile(STORAGE_VECTORS_DIR "/tlv.txt");
    // Without this, an unreadable or emptied vector file would let the loop pass with nothing
    // tested.
    ASSERT_GT(blocks.size(), 100u);
    for (auto &b : blocks) {
        SCOPED_TRACE(b["Op"] + " " + b["In"].substr(0, 40) + " " + b["Path"] + b["Text"] + b["Arg"]);
        runCase(b);
    }
}

// Measuring and querying never look past the bytes they were given: each
// case runs over a heap copy cut to every shorter length, so AddressSanitizer
// catches any read beyond.
TEST(Tlv, TruncatedBuffersAreNeverOverread)
{
    auto blocks = vrt::test::readVectorFile(STORAGE_VECTORS_DIR "/tlv.txt");
    const char *paths[] = {"30/30/02", "30/30/30[5]", "30/30/A3/30/30[06=551D0F]/04/03", "30/30/02/../30[3]", "*/*/*[2]", "30[1F81]"};
    for (auto &b : blocks) {
        if (b["Op"] != "find" && b["Op"] != "measure")
            continue;
        Bytes in = fromHex(b["In"]);
        // n runs from nothing to the full length. Each length gets its own allocation, because a
        // cut inside one larger buffer would hide a read past n. The results are ignored; only the
        // memory accesses matter.
        for (size_t n = 0; n <= in.size(); ++n) {
            std::unique_ptr<unsigned char[]> cut(new unsigned char[n ? n : 1]);
            memcpy(cut.get(), in.data(), n);
            unsigned long vo, vl, t;
            CTlv::Initialize(cut.get(), 0, n, vo, vl);
            for (const char *path : paths)
                CTlv::FindField(cut.get(), 0, n, path, t, vo, vl, nullptr);
            CTlvList list;
            CTlv::Parse(cut.get(), static_cast<unsigned int>(n), list);
            CTlv::ClearListFields(list);
            CStringA text;
            CTlv::asn1Name2str(cut.get(), static_cast<unsigned int>(n), 0, text);
        }
    }
}

// Every level of a query scans to the end of the buffer and tries each
// match in turn; over thousands of empty SEQUENCEs a deep path would take
// hours. The query gives up after a bounded amount of work instead.
TEST(Tlv, CraftedBuffersCannotStallAQuery)
{
    // 8000 bytes without a single 02, so the first query could only end by trying the combinations
    // of five levels. The second selects the last element, at 3999 * 2 = 7998, and the .. step
    // brings the result back to it.
    Bytes flat;
    for (int i = 0; i < 4000; ++i) {
        flat.push_back(0x30);
        flat.push_back(0x00);
    }
    unsigned long t, vo, vl;
    EXPECT_FALSE(CTlv::FindField(flat.data(), 0, flat.size(), "30/30/30/30/30/02", t, vo, vl, nullptr));
    // The same buffer still answers queries that end early.
    ASSERT_TRUE(CTlv::FindField(flat.data(), 0, flat.size(), "30[4000]/..", t, vo, vl, nullptr));
    EXPECT_EQ(t, 7998u);
}

// The number is the identifier's bytes read big-endian; they are stored at the front of the tag
// array with zeros behind. Setting 30 after 9F1F checks that the old second byte is cleared.
TEST(Tlv, IdentifierNumbers)
{
    CTlv tlv;
    tlv.SetID(0x9F1F);
    EXPECT_EQ(tlv.GetID(), 0x9F1Fu);
    EXPECT_EQ(toHex(tlv.GetTag(), 5), "9f1f000000");
    tlv.SetID(0x30);
    EXPECT_EQ(toHex(tlv.GetTag(), 5), "3000000000");
    tlv.SetID(0x1F818001);
    EXPECT_EQ(tlv.GetID(), 0x1F818001u);
    EXPECT_EQ(encoded(tlv), "1f81800100");
}

// The source is overwritten after copying, so a copy that shared its buffer would show it.
// Self-assignment must keep the value, which freeing before copying would lose.
TEST(Tlv, CopiesOwnTheirValue)
{
    const unsigned char v[] = {1, 2, 3};
    CTlv a(0x04, v, 3);
    CTlv b(a);
    CTlv c;
    c = a;
    a = CTlv(0x05, nullptr, 0);
    EXPECT_EQ(encoded(b), "0403010203");
    EXPECT_EQ(encoded(c), "0403010203");
    EXPECT_EQ(encoded(a), "0500");
    c = c;
    EXPECT_EQ(encoded(c), "0403010203");
}

TEST(Tlv, ChildrenAreAddedWalkedAndFound)
{
    // A pointer with all bits set stands for an omitted child: it is skipped and the list goes on,
    // whereas null ends the list.
    CTlv *absent = reinterpret_cast<CTlv *>(~static_cast<uintptr_t>(0));
    CTlv seq(0x30, nullptr, 0);
    // Ownership of the added children passes to the call, so they are not deleted here. The
    // INTEGER takes 3 bytes and the OID 5, giving length 08; 643 = 5 * 128 + 3 is encoded as 85
    // 03.
    EXPECT_EQ(seq.AddChildFields(CTlv::asn1NewFieldInteger(5), absent, CTlv::asn1NewFieldOID("1.2.643", 0xFFFFFFFFu), nullptr), &seq);
    EXPECT_EQ(encoded(seq), "3008020105060" "32a8503");
    // The list ends at the first null: a null first child changes nothing,
    // and what follows it stays the caller's.
    CTlv *after = CTlv::asn1NewFieldInteger(1);
    seq.AddChildFields(nullptr, after);
    EXPECT_EQ(seq.GetLength(), 8u);
    EXPECT_EQ(encoded(*after), "020101");
    delete after;

    // Walking with a reused element; its buffer grows only when needed.
    unsigned int offset = 77;
    CTlv *child = seq.GetChildField(nullptr, offset);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(encoded(*child), "020105");
    EXPECT_EQ(offset, 3u);
    child = seq.GetChildField(child, offset);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(encoded(*child), "06032a8503");
    EXPECT_EQ(seq.GetChildField(child, offset), nullptr); // deleted at the end

    // The path starts among the children, not at seq itself, and the result is a new element that
    // the caller deletes.
    CTlv *found = seq.FindField("06");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(encoded(*found), "06032a8503");
    delete found;
    EXPECT_EQ(seq.FindField("04"), nullptr);

    // A child that cannot be measured ends the walk.
    const unsigned char broken[] = {0x02, 0x01, 0x05, 0x04, 0x09, 0x00};
    // The second child claims 9 value bytes but only 1 is left.
    CTlv holder(0x30, broken, sizeof broken);
    offset = 0;
    child = holder.GetChildField(nullptr, offset);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(holder.GetChildField(child, offset), nullptr);
}

// A length of 3 covers just "1.2", yet all nine content bytes are expected; 840 = 6 * 128 + 72,
// for example, gives 86 48.
TEST(Tlv, OidLengthBelowTheTextDoesNotShortenTheWork)
{
    // The length only ever sized a work buffer; a short one must not overflow it.
    EXPECT_EQ(encodedAndDelete(CTlv::asn1NewFieldOID("1.2.840.113549.1.9.1", 3)), "06092a864886f70d010901");
}

// Certificates made here with OpenSSL, then read both by `openssl x509` and
// by the path queries and converters.
struct CertCase {
    // Written as YYYYMMDDHHMMSSZ. OpenSSL picks the encoding by year: UTCTime with a two-digit
    // year for 1950 to 2049, GeneralizedTime otherwise.
    const char *notBefore;
    const char *notAfter;
    const char *serialHex;
    unsigned keyUsage; // X509v3 bits, KU_*
};

// Builds a self-signed version 3 certificate, for which the stored version number is 2. The
// setters copy what they are given, so temporaries are freed or reused right after the call.
// X509_sign comes last because the signature covers the fields set before it. A failed encoding
// gives an empty result, which the caller checks.
Bytes makeCertificate(const CertCase &c, const std::string &cn, const std::string &org)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *x = X509_new();
    X509_set_version(x, 2);
    BIGNUM *bn = nullptr;
    BN_hex2bn(&bn, c.serialHex);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    ASN1_TIME *t = ASN1_TIME_new();
    ASN1_TIME_set_string_X509(t, c.notBefore);
    X509_set1_notBefore(x, t);
    ASN1_TIME_set_string_X509(t, c.notAfter);
    X509_set1_notAfter(x, t);
    ASN1_TIME_free(t);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("RU"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(org.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION *bc = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    X509_add_ext(x, bc, -1);
    X509_EXTENSION_free(bc);
    ASN1_BIT_STRING *ku = ASN1_BIT_STRING_new();
    // Maps OpenSSL's mask to named bits: bit 0 is 0x80, bit 7 is 0x01, and bit 8 is 0x8000 in the
    // next byte. KU_KEY_CERT_SIGN, 0x04, becomes bit 5.
    for (int bit = 0; bit < 9; ++bit)
        if (c.keyUsage & (bit < 8 ? (0x80u >> bit) : 0x8000u))
            ASN1_BIT_STRING_set_bit(ku, bit, 1);
    X509_add1_ext_i2d(x, NID_key_usage, ku, 1, 0);
    ASN1_BIT_STRING_free(ku);
    X509_sign(x, key, EVP_sha256());
    unsigned char *der = nullptr;
    int n = i2d_X509(x, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

// Gives the rest of the line after "name=", or "" if there is none: "serial=7F\n" yields "7F".
// Without a closing newline the count is huge and substr stops at the end of the text.
std::string field(const std::string &output, const std::string &name)
{
    size_t p = output.find(name + "=");
    if (p == std::string::npos)
        return {};
    size_t e = output.find('\n', p);
    return output.substr(p + name.size() + 1, e - p - name.size() - 1);
}

// openssl's form of a time: "Dec 31 23:59:59 2049 GMT".
std::string opensslTime(time_t t)
{
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm;
    // UTC, so the machine's time zone cannot change the text. The %2d below pads a one-digit day
    // with a space, as openssl does.
    gmtime_r(&t, &tm);
    char text[64];
    snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d %d GMT", months[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             tm.tm_year + 1900);
    return text;
}

time_t readTime(const Bytes &der, const char *path)
{
    unsigned long t, vo, vl;
    // When nothing is found, -2 becomes a 1969 date in opensslTime, which matches no case, so the
    // comparison fails.
    if (!CTlv::FindField(der.data(), 0, der.size(), path, t, vo, vl, nullptr))
        return -2;
    // 0x17 is the UTCTime tag. The converter receives only the value, so it has to be told which
    // form it is reading.
    return CTlv::asn1Time2time_t(der.data() + vo, static_cast<unsigned int>(vl), der[t] == 0x17);
}

TEST(Tlv, ConvertersAgreeWithOpensslX509)
{
    // Each row sits on an edge: the last second of UTCTime and a serial with its top bit set; the
    // first year of GeneralizedTime and a one-byte serial; a leap day, a 20-byte serial and
    // decipherOnly, which needs a second bit-string byte.
    const CertCase cases[] = {
        {"19991231235959Z", "20491231235959Z", "00C3A5F00D", KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT},
        {"19990101000000Z", "20500101000000Z", "7F", KU_KEY_CERT_SIGN | KU_CRL_SIGN},
        {"20200229120000Z", "20991231000000Z", "0102030405060708090A0B0C0D0E0F1011121314", KU_DIGITAL_SIGNATURE | KU_DECIPHER_ONLY},
    };
    vrt::test::TempDir dir;
    for (const CertCase &c : cases) {
        SCOPED_TRACE(c.notAfter);
        Bytes der = makeCertificate(c, "Иванов Иван", "Example Org");
        ASSERT_FALSE(der.empty());
        std::string file = dir.file("cert.der");
        vrt::test::writeFile(file, der);
        // The name options make openssl print the subject in the form asn1Name2str gives for
        // format 0: short names, a comma and space between parts, and Cyrillic left as UTF-8.
        auto res = vrt::test::runCommand({"openssl", "x509", "-inform", "DER", "-in", file, "-noout", "-serial", "-subject", "-dates",
                                          "-nameopt", "utf8,sep_comma_plus_space,sname"});
        ASSERT_EQ(res.status, 0) << res.output;

        unsigned long t, vo, vl;
        // The version is wrapped in its own A0 tag, so the first INTEGER of the TBS is the serial.
        // C3A5F00D is stored as 00 C3 A5 F0 0D, and the sign byte must be dropped to match
        // openssl.
        ASSERT_TRUE(CTlv::FindField(der.data(), 0, der.size(), "30/30/02", t, vo, vl, nullptr));
        unsigned int n;
        const unsigned char *serial = CTlv::asn1Integer2bytes(der.data() + vo, static_cast<unsigned int>(vl), n);
        CStringA hex;
        CEtc::txtBufferToHex(serial, n, hex);
        EXPECT_EQ(std::string(hex), field(res.output, "serial"));

        // The subject is the fourth SEQUENCE of the TBS (algorithm, issuer, validity, subject).
        ASSERT_TRUE(CTlv::FindField(der.data(), 0, der.size(), "30/30/30[4]", t, vo, vl, nullptr));
        CStringA subject;
        CTlv::asn1Name2str(der.data() + vo, static_cast<unsigned int>(vl), 0, subject);
        EXPECT_EQ(std::string(subject), field(res.output, "subject"));
        CTlv::asn1Name2str(der.data() + vo, static_cast<unsigned int>(vl), CTlv::NameCommonOnly | CTlv::NameValuesOnly, subject);
        EXPECT_EQ(std::string(subject), "Иванов Иван");

        // Validity is the third SEQUENCE. Its times are picked by position with *, because their
        // tag depends on the year.
        EXPECT_EQ(opensslTime(readTime(der, "30/30/30[3]/*[1]")), field(res.output, "notBefore"));
        EXPECT_EQ(opensslTime(readTime(der, "30/30/30[3]/*[2]")), field(res.output, "notAfter"));

        // Selects the extension whose OID bytes are 551D0F, key usage, and goes through its OCTET
        // STRING to the BIT STRING inside.
        ASSERT_TRUE(CTlv::FindField(der.data(), 0, der.size(), "30/30/A3/30/30[06=551D0F]/04/03", t, vo, vl, nullptr));
        // d2i_X509 advances the pointer it is given, so it gets a separate one.
        const unsigned char *p = der.data();
        X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(x, nullptr);
        uint32_t ku = X509_get_key_usage(x); // bit 0x80 is digitalSignature (named bit 0), 0x8000 decipherOnly (bit 8)
        // Rebuilds the mask in the converter's order, with named bit n as 1 << n. In the first
        // case digitalSignature and keyEncipherment are bits 0 and 2, so expect is 5 and the
        // encoded value is 05 A0, where 05 counts the unused bits.
        unsigned long expect = 0;
        for (int bit = 0; bit < 9; ++bit)
            if (ku & (bit < 8 ? (0x80u >> bit) : 0x8000u))
                expect |= 1ul << bit;
        EXPECT_EQ(static_cast<unsigned long>(CTlv::asn1BitString2int64(der.data() + vo, static_cast<unsigned int>(vl))), expect);
        // The builder writes the same named-bit list back.
        CTlv *rebuilt = CTlv::asn1NewFieldBitString(expect);
        EXPECT_EQ(toHex(rebuilt->GetValue(), rebuilt->GetLength()), toHex(der.data() + vo, vl));
        delete rebuilt;
        X509_free(x);
    }
}

} // namespace

} // namespace tlv_test
