// The configuration command's frame and the certificate metadata blob:
// goldens, clipped and trailing records, and round trips.
#include "config/cert_metadata.h"
#include "config/cfg_command.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cfg_command_test {

using vrt::test::Bytes;
using vrt::test::fromHex;

namespace {

// Joins the eight header bytes, given in hex, with the JSON text. The header is spelled out by
// hand and not computed, so a wrong length in toMessage cannot repeat itself in the expectation.
Bytes frame(const std::string &hexHeader, const std::string &payload)
{
    Bytes out = fromHex(hexHeader);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(CfgCommand, Frames)
{
    // The header is the type and then the payload length, both 32-bit little-endian. The first
    // payload has 32 bytes, hence 20000000, and type -2 becomes feffffff in two's complement.
    // nlohmann::json keeps object keys sorted, so "b", "a", "q" are written as "a", "b", "q".
    struct Case {
        CfgCommand command;
        Bytes expected;
    } cases[] = {
        {CfgCommand(12, "u", nlohmann::json::object()),
         frame("0c000000 20000000", R"({"data":{},"type":12,"user":"u"})")},
        // Non-ASCII text goes as raw UTF-8; the length counts bytes.
        {CfgCommand(3, "ivanov", "Привет"),
         frame("03000000 30000000", "{\"data\":\"Привет\",\"type\":3,\"user\":\"ivanov\"}")},
        {CfgCommand(-2, "", nlohmann::json{{"b", 1}, {"a", {true, nullptr}}, {"q", "\"\\\n"}}),
         frame("feffffff 41000000", R"({"data":{"a":[true,null],"b":1,"q":"\"\\\n"},"type":-2,"user":""})")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command.toJson().dump());
        const std::vector<uint8_t> bytes = c.command.toMessage();
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.expected);
        // Without the cast the top byte would be shifted as a signed int and could reach its sign
        // bit. The eight bytes taken off below are the header, which the length leaves out.
        const uint32_t length = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
        EXPECT_EQ(length, bytes.size() - 8);
    }
}

TEST(CfgCommand, TextThatIsNotUtf8IsRefused)
{
    // Construction accepts the text; the exception comes from nlohmann's serialisation inside
    // toMessage. 0xff never occurs in UTF-8, and 0xc3 below is a lead byte without its
    // continuation.
    CfgCommand bad(1, "user\xff", nullptr);
    EXPECT_THROW(bad.toMessage(), nlohmann::json::type_error);
    CfgCommand badData(1, "user", nlohmann::json{{"p", "\xc3"}});
    EXPECT_THROW(badData.toMessage(), nlohmann::json::type_error);
}

SecContainer blob(const Bytes &b)
{
    return SecContainer(b.data(), b.data() + b.size());
}

Bytes bytes(const SecContainer &c)
{
    return Bytes(c.begin(), c.end());
}

struct Expected {
    int32_t type;
    Bytes value;
};

void expectRecords(const CertMetadata &m, const std::vector<Expected> &records)
{
    // A fatal assertion, because the loop indexes both lists. It leaves just this helper, and the
    // calling test continues.
    ASSERT_EQ(m.records.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(m.records[i].type, records[i].type) << i;
        EXPECT_EQ(bytes(m.records[i].value), records[i].value) << i;
    }
}

TEST(CertMetadata, BuildsTheBlob)
{
    std::vector<CertMetadata::Record> records(3);
    records[0] = {1, blob({0xaa, 0xbb, 0xcc})};
    records[1] = {2, blob({})};
    records[2] = {3, blob({0x01, 0x02})};
    const SecContainer out = CertMetadata(records);
    // A record is a 4-byte type, a 4-byte length and the value, without padding: 11 + 8 + 10 = 29
    // bytes here. There is no count in front, so an empty list gives an empty blob.
    EXPECT_EQ(bytes(out), fromHex("01000000 03000000 aabbcc 02000000 00000000 03000000 02000000 0102"));
    expectRecords(CertMetadata(out), {{1, {0xaa, 0xbb, 0xcc}}, {2, {}}, {3, {1, 2}}});
    EXPECT_EQ(bytes(CertMetadata(std::vector<CertMetadata::Record>{})), Bytes{});
}

TEST(CertMetadata, ParsesWhatItCan)
{
    // Parsing goes on while a full 8-byte header is left, and a value is cut to the bytes that
    // remain: a length of 0x64 = 100 with ten bytes left yields ten. With ffffffff, adding the
    // length to a 32-bit offset would wrap round; instead the second record takes all ten bytes
    // left, including those that look like a third header.
    struct Case {
        const char *what;
        const char *hex;
        std::vector<Expected> records;
    } cases[] = {
        {"empty", "", {}},
        {"shorter than a header", "01000000 000000", {}},
        {"a header alone is an empty record", "07000000 00000000", {{7, {}}}},
        {"a trailing empty record is kept", "01000000 01000000 ff 02000000 00000000", {{1, {0xff}}, {2, {}}}},
        {"a ninth byte is ignored", "05000000 00000000 ee", {{5, {}}}},
        {"a length past the end is cut at the end", "09000000 64000000 00010203040506070809",
         {{9, fromHex("00010203040506070809")}}},
        {"a length near 2^32 ends the parse", "01000000 01000000 aa 02000000 ffffffff bbcc 03000000 00000000",
         {{1, {0xaa}}, {2, fromHex("bbcc 03000000 00000000")}}},
        {"a short tail after a record is ignored", "04000000 01000000 11 0500", {{4, {0x11}}}},
        {"negative type", "feffffff 00000000", {{-2, {}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectRecords(CertMetadata(blob(fromHex(c.hex))), c.records);
    }
}

TEST(CertMetadata, RandomListsRoundTrip)
{
    for (uint64_t seed = 1; seed <= 50; ++seed) {
        const Bytes shape = vrt::test::randomBytes(9, seed);
        std::vector<CertMetadata::Record> records;
        // The count is 0 to 7, so i + 1 reaches at most 7 and stays inside the nine bytes.
        for (size_t i = 0; i < shape[0] % 8; ++i) {
            const Bytes value = vrt::test::randomBytes(shape[i + 1] % 40, seed * 100 + i);
            // One byte of `shape` decides both the length, 0 to 39, and the type, -128 to 127, so
            // negative types are covered too.
            records.push_back({static_cast<int32_t>(shape[i + 1]) - 128, blob(value)});
        }
        const CertMetadata back{SecContainer(CertMetadata(records))};
        ASSERT_EQ(back.records.size(), records.size()) << seed;
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(back.records[i].type, records[i].type);
            EXPECT_EQ(back.records[i].value, records[i].value);
        }
    }
}

} // namespace

} // namespace cfg_command_test
