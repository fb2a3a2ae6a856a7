// The utilities: identifiers, encodings, text files, safe replacement of
// files, folder removal and the parameter-text syntax.
#include "Etc.h"
#include "StorageErrors.h"
#include "linux.h"

#include "test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace etc_test {

using vrt::test::Bytes;
using vrt::test::TempDir;
using vrt::test::randomBytes;
using vrt::test::readFile;
using vrt::test::writeFile;

namespace {

// Takes the length from the string object, so a zero byte inside the text does not cut it short.
std::string str(const CStringA &s) { return std::string(s, static_cast<size_t>(s.GetLength())); }
Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Bitwise CRC-16/ARC, independent of the library's table.
unsigned short crcArc(const std::string &s)
{
    // Starts from zero and takes the low bit of each byte first, with 0xA001 as the bit-reversed
    // polynomial.
    unsigned short crc = 0;
    for (unsigned char c : s) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<unsigned short>((crc >> 1) ^ 0xA001) : static_cast<unsigned short>(crc >> 1);
    }
    return crc;
}

std::string calcCrc(const std::string &s, bool halves)
{
    // Room for the longest form, two groups of four digits and the closing zero.
    char out[9];
    CEtc::txtCalcCRC(s.data(), static_cast<unsigned>(s.size()), halves, out);
    return out;
}

TEST(EtcIds, Crc16AndIdentifierTexts)
{
    const std::string check = "123456789";
    // 0xBB3D is the published check value of CRC-16/ARC for the text "123456789".
    EXPECT_EQ(CEtc::CalcCRC16(reinterpret_cast<const unsigned char *>(check.data()), 9, 0), 0xBB3D);
    EXPECT_EQ(calcCrc("A", false), "30C0");
    // With the halves option the text is cut at length / 2 and each part gets its own four digits.
    // For "A" the cut is at 0, so the first part is empty and gives 0000, the second gives 30C0.
    // An empty text gives only one group.
    EXPECT_EQ(calcCrc("A", true), "000030C0");
    EXPECT_EQ(calcCrc("", true), "0000");
    EXPECT_EQ(calcCrc("", false), "0000");
    char expect[9];
    // Nine characters are cut at 4, so the odd one goes to the second part, "56789".
    snprintf(expect, sizeof expect, "%04X%04X", crcArc("1234"), crcArc("56789"));
    EXPECT_EQ(calcCrc(check, true), expect);
    // Chained updates equal one pass; NUL-terminated length form.
    unsigned short part = CEtc::CalcCRC16(reinterpret_cast<const unsigned char *>("1234"), 4, 0);
    // Passing the result for "1234" as the start value continues the sum, as if the two pieces had
    // been one.
    EXPECT_EQ(CEtc::CalcCRC16(reinterpret_cast<const unsigned char *>("56789"), 5, part), 0xBB3D);
    char whole[9];
    CEtc::txtCalcCRC("123456789", kWholeText, false, whole);
    EXPECT_STREQ(whole, "BB3D");
}

TEST(EtcBase64, Rfc4648VectorsBothWays)
{
    const std::pair<const char *, const char *> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}};
    for (auto &c : cases) {
        CStringA text;
        CEtc::txtBufferToBase64(reinterpret_cast<const unsigned char *>(c.first), static_cast<unsigned>(strlen(c.first)), nullptr, nullptr, text);
        EXPECT_EQ(str(text), c.second);
        // Starts at a value that is wrong for the empty case, so the decoder has to set the length
        // itself.
        unsigned int n = 1;
        unsigned char *back = CEtc::txtBase64ToBuffer(c.second, kWholeText, n);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back), n), c.first);
        // A null result goes with empty output and with nothing else here, so null alone does not
        // mean a failure.
        EXPECT_EQ(back == nullptr, *c.first == 0);
        delete[] back;
    }
    // Missing padding counts as "="; whitespace inside is skipped.
    unsigned int n = 0;
    unsigned char *back = CEtc::txtBase64ToBuffer("  Zm9v\r\nYg ", kWholeText, n);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), n), "foob");
    delete[] back;
}

TEST(EtcBase64, PemFramingAndOpenSslAgreement)
{
    // 49 is one byte more than fits a line: 48 bytes fill 64 characters, and the last byte needs a
    // line of its own, "xx==". With CR LF added, the parts are 27 + 2, 64 + 2, 4 + 2 and 25 + 2
    // characters.
    Bytes der49 = randomBytes(49, 7);
    CStringA pem;
    CEtc::txtBufferToBase64(der49.data(), 49, "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", pem);
    std::string s = str(pem);
    // Header, one line of 64 characters, one of 4, footer: each ended by CR LF.
    ASSERT_EQ(s.size(), 29u + 66u + 6u + 27u);
    EXPECT_EQ(s.substr(0, 29), "-----BEGIN CERTIFICATE-----\r\n");
    EXPECT_EQ(s.substr(29 + 64, 2), "\r\n");
    EXPECT_EQ(s.substr(29 + 66 + 4, 2), "\r\n");
    EXPECT_EQ(s.substr(s.size() - 27), "-----END CERTIFICATE-----\r\n");

    unsigned int n = 0;
    // The decoder takes the framed text as it is and leaves the BEGIN and END lines out of the
    // data.
    unsigned char *back = CEtc::txtBase64ToBuffer(pem, static_cast<unsigned>(pem.GetLength()), n);
    EXPECT_EQ(Bytes(back, back + n), der49);
    delete[] back;

    // The unframed text is what OpenSSL's encoder makes, for every length up to 3 blocks.
    for (unsigned len = 1; len < 200; len += 7) {
        Bytes data = randomBytes(len, len);
        CStringA ours;
        // Without a header and footer the encoder breaks no lines; that is why its text can equal
        // the single line of EVP_EncodeBlock even beyond 48 bytes.
        CEtc::txtBufferToBase64(data.data(), len, nullptr, nullptr, ours);
        // Four characters for each started group of three bytes, and one more for the zero that
        // EVP_EncodeBlock appends but does not count: 5 for a single byte.
        std::vector<unsigned char> ref(4 * ((len + 2) / 3) + 1);
        int m = EVP_EncodeBlock(ref.data(), data.data(), static_cast<int>(len));
        EXPECT_EQ(str(ours), std::string(reinterpret_cast<char *>(ref.data()), static_cast<size_t>(m)));
        CStringA framed;
        CEtc::txtBufferToBase64(data.data(), len, "-----BEGIN X-----", nullptr, framed);
        // The header came from the encoder, the footer is added by hand: passing null for one of
        // the two leaves just that one out.
        back = CEtc::txtBase64ToBuffer(framed + "-----END X-----", kWholeText, n);
        EXPECT_EQ(Bytes(back, back + n), data);
        delete[] back;
    }
    EXPECT_TRUE(CEtc::txtCheckBase64(reinterpret_cast<const unsigned char *>(s.data()), static_cast<unsigned>(s.size())));
    // The framed text with its dashes and CR LF passes, while a tab between the groups is refused.
    EXPECT_FALSE(CEtc::txtCheckBase64(reinterpret_cast<const unsigned char *>("Zm9v\tYg=="), 9));
}

TEST(EtcHex, BothWays)
{
    const unsigned char data[] = {0x00, 0x1F, 0xA0, 0xFF};
    CStringA hex;
    CEtc::txtBufferToHex(data, 4, hex);
    EXPECT_EQ(str(hex), "001FA0FF");
    unsigned int n = 0;
    // Digits of both cases are read, though the encoder writes upper case only.
    unsigned char *back = CEtc::txtHexToBuffer("001fa0FF", kWholeText, n);
    EXPECT_EQ(Bytes(back, back + n), Bytes(data, data + 4));
    delete[] back;
    // Odd length: the first digit is ignored; foreign characters count as 0.
    back = CEtc::txtHexToBuffer("F1234", kWholeText, n);
    // Of "F1234" the leading F is dropped, and the pairs 12 and 34 remain.
    EXPECT_EQ(Bytes(back, back + n), (Bytes{0x12, 0x34}));
    delete[] back;
    // The pair "zz" gives 0x00, and "1G" keeps its valid digit and gives 0x10. Bad text is
    // therefore not reported, and a caller that cares has to check it first.
    back = CEtc::txtHexToBuffer("zz1G", kWholeText, n);
    EXPECT_EQ(Bytes(back, back + n), (Bytes{0x00, 0x10}));
    delete[] back;
    // The single digit is the odd one and is dropped, so nothing is left: null, with the length
    // set back to 0.
    EXPECT_EQ(CEtc::txtHexToBuffer("A", kWholeText, n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(EtcUnicode, DecodeEncodeAndLimits)
{
    const char *text = "a\xD0\x96\xE2\x82\xAC"; // a, Zhe, euro sign
    wchar_t wide[8];
    ASSERT_EQ(CEtc::txtUtf8ToUnicode(text, kWholeText, wide, 8), 3u);
    EXPECT_EQ(wide[0], L'a');
    EXPECT_EQ(wide[1], 0x416);
    EXPECT_EQ(wide[2], 0x20AC);
    // With no buffer the call only counts the characters, which lets a caller size its buffer
    // first.
    EXPECT_EQ(CEtc::txtUtf8ToUnicode(text, kWholeText, nullptr, 0), 3u);
    // A buffer that is too small gives 0 and not the count of what did fit.
    EXPECT_EQ(CEtc::txtUtf8ToUnicode(text, kWholeText, wide, 2), 0u); // no room for the third
    // A four-byte sequence and a sequence cut by the length drop out.
    EXPECT_EQ(CEtc::txtUtf8ToUnicode("\xF0\x9F\x98\x80x", kWholeText, wide, 8), 1u);
    EXPECT_EQ(wide[0], L'x');
    // The length of 3 ends inside a three-byte sequence; the incomplete part is dropped and only
    // "x" counts.
    EXPECT_EQ(CEtc::txtUtf8ToUnicode("x\xE2\x82", 3, wide, 8), 1u);

    char out[16];
    ASSERT_EQ(CEtc::txtUnicodeToUtf8(wide, 0, out, 16), 0u);
    // wchar_t has 32 bits on Linux, so U+1F600 fits one element here and no surrogate pair is
    // needed.
    const wchar_t back[] = {L'a', 0x416, 0x20AC, 0x1F600};
    unsigned n = CEtc::txtUnicodeToUtf8(back, 4, out, 16);
    // 0x1F600 loses its upper bits and becomes 0xF600, which UTF-8 writes as EF 98 80. Characters
    // above 0xFFFF thus do not survive the round trip.
    EXPECT_EQ(std::string(out, n), std::string(text) + "\xEF\x98\x80"); // low 16 bits of U+1F600
    // The three characters need 1 + 2 + 3 = 6 bytes; with room for 5 the result is 0, and the next
    // call, without a buffer, gives the needed 6.
    EXPECT_EQ(CEtc::txtUnicodeToUtf8(back, 3, out, 5), 0u);
    EXPECT_EQ(CEtc::txtUnicodeToUtf8(back, 3, nullptr, 0), 6u);

    // The stray continuation byte 0x80 and the four-byte sequence are both left out, and the valid
    // text around them is kept.
    EXPECT_EQ(str(CEtc::txtUtf8ToText("a\x80\xD0\x96\xF0\x9F\x98\x80", kWholeText)), "a\xD0\x96");
    EXPECT_TRUE(CEtc::txtCheckUtf8(text, kWholeText));
    // C0 80 is an overlong form of the zero character, which UTF-8 forbids.
    EXPECT_FALSE(CEtc::txtCheckUtf8("\xC0\x80", kWholeText));
    // This is valid UTF-8, but the converters here drop four-byte sequences, and the check agrees
    // with them.
    EXPECT_FALSE(CEtc::txtCheckUtf8("\xF0\x9F\x98\x80", kWholeText));

    // The constructor converts from UTF-8, so six bytes become three characters; the length -1
    // takes the text up to its closing zero.
    CStringW w("\xD0\x9F\xD1\x80\xD0\xB8", -1);
    EXPECT_EQ(w.GetLength(), 3);
    CStringA a(static_cast<const wchar_t *>(w));
    EXPECT_EQ(str(a), "\xD0\x9F\xD1\x80\xD0\xB8");
}

TEST(EtcTextFiles, EncodingsRoundTrip)
{
    TempDir dir;
    // The Cyrillic letters make byte order and encoding visible, which plain ASCII text would not
    // do in the UTF-8 cases.
    const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 key=value\r\n";
    // The kind asked for when saving, the kind found when loading, and the mark expected at the
    // start of the file. Kind 0 writes no mark, so the loader reports the text as plain.
    struct Case {
        int kind, loaded;
        Bytes prefix;
    } cases[] = {{TextKindUtf16BE, TextKindUtf16BE, {0xFE, 0xFF}}, {TextKindUtf16LE, TextKindUtf16LE, {0xFF, 0xFE}},
                 {TextKindUtf8Bom, TextKindUtf8Bom, {0xEF, 0xBB, 0xBF}}, {0, TextKindPlain, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        std::string path = dir.file("t" + std::to_string(c.kind));
        ASSERT_TRUE(CEtc::fileSaveTextFileContent(path.c_str(), c.kind, utf8.c_str(), kWholeText));
        Bytes raw = readFile(path);
        ASSERT_GE(raw.size(), c.prefix.size());
        EXPECT_EQ(Bytes(raw.begin(), raw.begin() + static_cast<long>(c.prefix.size())), c.prefix);
        if (c.kind == TextKindUtf16LE) {
            // Index 2 is the first byte after the two-byte mark. U+041F is stored as 1F 04 here
            // and as 04 1F in the big-endian case below.
            EXPECT_EQ(raw[2], 0x1F); // low byte of U+041F first
        }
        if (c.kind == TextKindUtf16BE) {
            EXPECT_EQ(raw[2], 0x04);
        }
        CStringA text;
        EXPECT_EQ(CEtc::fileLoadTextFileContent(path.c_str(), text), c.loaded);
        // The loader returns a kind and not an error, so success has to show in a last error of 0.
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(str(text), utf8);
    }
    // Without a mark, UTF-16 is not recognised: the bytes come back as they are.
    Bytes noMark = {'k', 0, '=', 0, 'v', 0};
    writeFile(dir.file("nomark"), noMark);
    CStringA text;
    EXPECT_EQ(CEtc::fileLoadTextFileContent(dir.file("nomark").c_str(), text), TextKindPlain);
    EXPECT_EQ(bytesOf(std::string(text, static_cast<size_t>(text.GetLength()))), noMark);
    // Empty and missing files.
    writeFile(dir.file("empty"), {});
    // An empty file is plain text with no content, unlike a missing one, which gives TextKindNone.
    // The text still held the previous file, so it must have been cleared.
    EXPECT_EQ(CEtc::fileLoadTextFileContent(dir.file("empty").c_str(), text), TextKindPlain);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(CEtc::fileLoadTextFileContent(dir.file("missing").c_str(), text), TextKindNone);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(EtcFiles, LoadAndSave)
{
    TempDir dir;
    // An impossible pointer that is never read through: finding null afterwards proves that the
    // failed load reset it.
    unsigned char *data = reinterpret_cast<unsigned char *>(1);
    unsigned int n = 9;
    EXPECT_EQ(CEtc::LoadFile(dir.file("none").c_str(), data, n), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(data, nullptr);
    Bytes content = randomBytes(3000, 9);
    ASSERT_EQ(CEtc::SaveFile(dir.file("k").c_str(), content.data(), 3000), 0u);
    struct stat st;
    ASSERT_EQ(stat(dir.file("k").c_str(), &st), 0);
    // Saved files can hold keys, so only the owner may read and write them.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(CEtc::LoadFile(dir.file("k").c_str(), data, n), 0u);
    EXPECT_EQ(Bytes(data, data + n), content);
    delete[] data;
    // Missing folders on the way are not created; the save fails.
    EXPECT_NE(CEtc::SaveFile(dir.file("no/such/k").c_str(), content.data(), 3), 0u);
    writeFile(dir.file("empty"), {});
    // An empty file loads with success but without a buffer, so callers have to judge by the
    // result and not by the pointer.
    EXPECT_EQ(CEtc::LoadFile(dir.file("empty").c_str(), data, n), 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(n, 0u);
}

// A container's file, or a parameter file, larger than its kind's bound is
// refused before anything is allocated, however sparse; one at the bound is
// read. The library's callers see the error and go on with the next file.
TEST(EtcFiles, LoadRefusesFilesOverTheirBound)
{
    TempDir dir;
    struct Case {
        const char *name;
        off_t size;
        bool sparse;
        size_t limit;
        unsigned int result;
    };
    // The 8 GiB size matters for its low bits: 8 << 30 is 2^33, whose lower 32 bits are all zero,
    // so a size cut to 32 bits would look like an empty file and pass the bound.
    const Case cases[] = {
        {"container at the bound", off_t(vrt::bounded::kKeyContainer), false, vrt::bounded::kKeyContainer, 0u},
        {"container a byte over", off_t(vrt::bounded::kKeyContainer) + 1, false, vrt::bounded::kKeyContainer, EFBIG},
        {"sparse container of 256 MiB", off_t(256) << 20, true, vrt::bounded::kKeyContainer, EFBIG},
        {"sparse container of 8 GiB", off_t(8) << 30, true, vrt::bounded::kKeyContainer, EFBIG},
        {"parameters a byte over", off_t(vrt::bounded::kStorageParameters) + 1, true,
         vrt::bounded::kStorageParameters, EFBIG},
    };
    CStringA text;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("f");
        writeFile(path, c.sparse ? Bytes() : randomBytes(static_cast<size_t>(c.size), 5));
        // For a sparse case this stretches the empty file to its size as a hole, which takes no
        // disk space; for the others the size is already right and nothing changes.
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        unsigned char *data = reinterpret_cast<unsigned char *>(1);
        unsigned int n = 9;
        EXPECT_EQ(CEtc::LoadFile(path.c_str(), data, n, false, c.limit), c.result);
        // The length was set to 9 before the call, so 0 after a refusal shows that it was reset.
        EXPECT_EQ(n, c.result ? 0u : static_cast<unsigned int>(c.size));
        if (c.result) {
            EXPECT_EQ(data, nullptr);
        }
        // A refused load has left null here, which delete[] accepts. In the parameter branch below
        // data is not assigned again, so the second delete[] also gets null.
        delete[] data;
        n = 9;
        // These two loaders get no limit from the caller, so a refusal shows that each applies the
        // bound of its own kind of file. The container at the bound holds random bytes and must
        // still load through the Base64 reader.
        if (c.limit == vrt::bounded::kKeyContainer) {
            EXPECT_EQ(CEtc::LoadFileBase64(path.c_str(), data, n), c.result);
        } else {
            EXPECT_EQ(CEtc::fileLoadTextFileContent(path.c_str(), text), TextKindNone);
        }
        if (c.result) {
            EXPECT_EQ(data, nullptr);
        }
        delete[] data;
    }
    // A FIFO is no file to read, and does not hold the reader.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    unsigned char *data = nullptr;
    unsigned int n = 0;
    // Opening a FIFO for reading normally waits until someone opens it for writing, and here
    // nobody does: a loader that opened it that way would hang the test.
    EXPECT_EQ(CEtc::LoadFile(dir.file("fifo").c_str(), data, n), ERROR_ACCESS_DENIED);
}

TEST(EtcFiles, LoadFileBase64Kinds)
{
    TempDir dir;
    Bytes der = {0x30, 0x82, 0x01, 0x00, 0xFF, 0x00, 0x10};
    CStringA pem;
    CEtc::txtBufferToBase64(der.data(), static_cast<unsigned>(der.size()), "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", pem);
    std::string pemText = str(pem);

    // The PEM text is pure ASCII, so a zero after each character is enough to make UTF-16 with the
    // low byte first.
    Bytes utf16le = {0xFF, 0xFE};
    for (char c : pemText) {
        utf16le.push_back(static_cast<unsigned char>(c));
        utf16le.push_back(0);
    }
    Bytes utf8bom = {0xEF, 0xBB, 0xBF};
    utf8bom.insert(utf8bom.end(), pemText.begin(), pemText.end());

    // Five spellings of the same seven bytes: raw, framed, bare Base64, and the framed text in
    // UTF-16 and in UTF-8 with a mark. The loader has to tell them apart by content alone, as it
    // gets no hint of the kind.
    const std::pair<const char *, Bytes> cases[] = {
        {"der", der}, {"pem", bytesOf(pemText)}, {"plain", bytesOf("MIIBAP8AEA==")}, {"utf16", utf16le}, {"bom", utf8bom}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.first);
        writeFile(dir.file(c.first), c.second);
        unsigned char *data = nullptr;
        unsigned int n = 0;
        ASSERT_EQ(CEtc::LoadFileBase64(dir.file(c.first).c_str(), data, n), 0u);
        Bytes expect = std::string(c.first) == "plain" ? Bytes{0x30, 0x82, 0x01, 0x00, 0xFF, 0x00, 0x10} : der;
        EXPECT_EQ(Bytes(data, data + n), expect);
        delete[] data;
    }
    // Text that decodes to nothing is invalid data, not a lack of memory.
    writeFile(dir.file("pads"), bytesOf("===="));
    unsigned char *data = nullptr;
    unsigned int n = 0;
    // Padding alone is accepted as Base64 characters but gives no bytes.
    EXPECT_EQ(CEtc::LoadFileBase64(dir.file("pads").c_str(), data, n), ERROR_INVALID_DATA);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(CEtc::LoadFileBase64(dir.file("missing").c_str(), data, n), ERROR_FILE_NOT_FOUND);
}

std::vector<std::string> listFolder(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    // A folder that cannot be opened gives an empty list instead of a crash, since readdir is not
    // called on null.
    while (dirent *e = d ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    if (d)
        closedir(d);
    // readdir gives names in no fixed order, so they are sorted to be compared with a written
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(EtcSaveSafely, ReplacesTogetherAndCleansUp)
{
    TempDir dir;
    std::string a = dir.file("a.key"), b = dir.file("b.key");
    writeFile(a, bytesOf("old a"));
    writeFile(b, bytesOf("old b"));
    // A planted side name (here a link to a file elsewhere) is never written through.
    writeFile(dir.file("victim"), bytesOf("victim"));
    ASSERT_EQ(symlink(dir.file("victim").c_str(), (a + ".new_0~").c_str()), 0);

    Bytes na = bytesOf("new content a"), nb = bytesOf("new b");
    // The three arrays run in parallel: entry k of each describes the file k. They hold bare
    // pointers, so the strings and buffers above must live until the call returns.
    const char *paths[] = {a.c_str(), b.c_str()};
    const unsigned char *data[] = {na.data(), nb.data()};
    unsigned int lengths[] = {static_cast<unsigned>(na.size()), static_cast<unsigned>(nb.size())};
    ASSERT_EQ(CEtc::SaveFileSafely(paths, data, lengths, 2), 0u);
    EXPECT_EQ(readFile(a), na);
    EXPECT_EQ(readFile(b), nb);
    // Writing through the planted link would have replaced this content, so the new data went to a
    // file under another name.
    EXPECT_EQ(readFile(dir.file("victim")), bytesOf("victim"));
    // No backup or new files left behind, apart from the planted one.
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"a.key", "a.key.new_0~", "b.key", "victim"}));
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // One target missing: every file is written directly.
    std::string c = dir.file("c.key");
    const char *paths2[] = {a.c_str(), c.c_str()};
    // There is no old c.key to keep, so this call has nothing to swap for it; the file is simply
    // created from the second buffer.
    ASSERT_EQ(CEtc::SaveFileSafely(paths2, data, lengths, 2), 0u);
    EXPECT_EQ(readFile(c), nb);
}

TEST(EtcSaveSafely, FailedWriteLeavesOldFiles)
{
    TempDir dir;
    std::string a = dir.file("a.key"), b = dir.file("b.key");
    writeFile(a, bytesOf("old a"));
    writeFile(b, bytesOf("old b"));
    // Empties the output buffers before the fork, so the child does not inherit text that could be
    // printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The second file is larger than this process may write.
        signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of killing the
        // process. The limit applies to the child only, which is why the test forks.
        rlimit lim{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &lim);
        // The first file fits the limit of 1000 bytes and the second does not. So the failure
        // comes when the new content of a.key could already be stored, and a.key must keep its old
        // content all the same.
        Bytes na(100, 'a'), nb(5000, 'b');
        const char *paths[] = {a.c_str(), b.c_str()};
        const unsigned char *data[] = {na.data(), nb.data()};
        unsigned int lengths[] = {100, 5000};
        unsigned int r = CEtc::SaveFileSafely(paths, data, lengths, 2);
        // Leaves at once with the verdict as exit code. Returning would run the destructor of dir
        // and the rest of the test program in the child as well.
        _exit(r == EFBIG ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(a), bytesOf("old a"));
    EXPECT_EQ(readFile(b), bytesOf("old b"));
    // The half-finished side files must be gone too, not only the old files intact.
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"a.key", "b.key"}));
}

TEST(EtcDeleteFolder, RemovesTreeButNeverFollowsLinks)
{
    TempDir dir;
    // Both targets lie outside the folder to be deleted and are reached from it only through
    // links.
    std::string outside = dir.file("outside"), keep = dir.file("keep");
    mkdir(outside.c_str(), 0700);
    writeFile(outside + "/precious", bytesOf("data"));
    writeFile(keep, bytesOf("data"));
    std::string victim = dir.file("container/");
    mkdir(victim.c_str(), 0700);
    mkdir((victim + "sub").c_str(), 0700);
    writeFile(victim + "header.key", bytesOf("h"));
    writeFile(victim + "sub/masks.key", bytesOf("m"));
    ASSERT_EQ(symlink(outside.c_str(), (victim + "link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink(keep.c_str(), (victim + "sub/link-to-file").c_str()), 0);

    unsigned int removed = 0;
    ASSERT_EQ(CEtc::fileDeleteFolder(victim.c_str(), &removed), 0u);
    EXPECT_EQ(removed, 6u); // 2 files, 2 links, sub and the folder
    struct stat st;
    // lstat does not follow links, and the name has no trailing slash, so anything left under this
    // name would be found.
    EXPECT_NE(lstat(dir.file("container").c_str(), &st), 0);
    EXPECT_EQ(readFile(outside + "/precious"), bytesOf("data"));
    EXPECT_EQ(readFile(keep), bytesOf("data"));

    // A link named as the folder is not entered.
    ASSERT_EQ(symlink(outside.c_str(), dir.file("alias").c_str()), 0);
    // The counter may be null. The call fails for a link to a folder and does not go into the
    // target.
    EXPECT_NE(CEtc::fileDeleteFolder(dir.file("alias").c_str(), nullptr), 0u);
    EXPECT_EQ(readFile(outside + "/precious"), bytesOf("data"));
    // A missing folder is an error with the system's own code, not a silent success.
    EXPECT_EQ(CEtc::fileDeleteFolder(dir.file("missing").c_str(), nullptr), static_cast<unsigned>(ENOENT));
}

// One reported line. hasSection keeps a line before any heading, whose section pointer is null,
// apart from one under a heading with an empty name.
struct ParamLine {
    std::string section, key, value;
    bool hasSection;
    bool operator==(const ParamLine &o) const { return section == o.section && key == o.key && value == o.value && hasSection == o.hasSection; }
};

void collect(const char *section, unsigned sl, const char *key, unsigned kl, const char *value, unsigned vl, void *user)
{
    // Every piece comes with its own length, so the copies are made by length. The user pointer is
    // the vector handed to txtGetParamValues.
    static_cast<std::vector<ParamLine> *>(user)->push_back(
        {section ? std::string(section, sl) : "", std::string(key, kl), std::string(value, vl), section != nullptr});
}

TEST(EtcParams, LineSyntax)
{
    // The lines cover the edges: a comment at the very start and an indented one, blank lines, a
    // key without a value, a second "=", a heading look-alike, an indented heading, and a last
    // line without a line end.
    const char *text = "//Comment=1\r\n"
                       "  //x=1\r\n"
                       "a = b\r\n"
                       "\r\n"
                       "   \r\n"
                       "flag\n"
                       "eq=a=b\n"
                       "[not a section=1]\n"
                       "[S]\n"
                       "k=v\n"
                       "\t[T]  \n"
                       "k2=\n"
                       "last=x";
    std::vector<ParamLine> lines;
    CEtc::txtGetParamValues(text, kWholeText, '=', '\n', collect, &lines);
    // Only "//" in the first column is a comment; the indented one becomes the key "//x". Blanks
    // before a key go, but those around "=" stay, giving "a " and " b", while the CR is removed.
    // The first "=" splits the line, so "eq=a=b" gives the value "a=b", and a bracketed line
    // containing "=" is a key, not a heading.
    std::vector<ParamLine> expect = {{"", "//x", "1", false},   {"", "a ", " b", false},   {"", "flag", "", false},
                                     {"", "eq", "a=b", false},  {"", "[not a section", "1]", false}, {"S", "k", "v", true},
                                     {"T", "k2", "", true},     {"T", "last", "x", true}};
    EXPECT_EQ(lines, expect);
}

TEST(EtcText, SplitEscapesAndSmallHelpers)
{
    CStringList pieces;
    // Two separators in a row enclose an empty piece, so "a;;b" gives three. By the same rule an
    // empty text is one empty piece, not none.
    EXPECT_EQ(CEtc::txtSplitText("a;;b", kWholeText, ";", 1, pieces), 3u);
    std::vector<std::string> got;
    for (POSITION p = pieces.GetHeadPosition(); p;)
        got.push_back(str(pieces.GetNext(p)));
    EXPECT_EQ(got, (std::vector<std::string>{"a", "", "b"}));
    CStringList one;
    EXPECT_EQ(CEtc::txtSplitText("", kWholeText, ";", 1, one), 1u);
    EXPECT_TRUE(one.GetTail().IsEmpty());
    // The last argument asks for an exact match of case: "B" finds the piece "b" without it and
    // gives null with it.
    EXPECT_NE(CEtc::listFindString(pieces, "B", false), nullptr);
    EXPECT_EQ(CEtc::listFindString(pieces, "B", true), nullptr);

    // An octal escape takes at most three digits, so "\1012" is "A" followed by "2". An unknown
    // escape loses its backslash, a backslash at the end is kept, and "\x" without digits gives
    // nothing. "\xC3" names the character U+00C3, which comes out as two bytes of UTF-8.
    const std::pair<const char *, const char *> sys[] = {
        {"a\\040b", "a b"}, {"\\x41", "A"}, {"\\q", "q"}, {"end\\", "end"}, {"\\x", ""}, {"\\101\\1012", "AA2"}, {"\\xC3", "\xC3\x83"}};
    for (auto &c : sys) {
        CStringA out;
        CEtc::txtSysToText(c.first, kWholeText, out);
        EXPECT_EQ(str(out), c.second) << c.first;
        // With no output string the call returns just the length of the result in bytes.
        EXPECT_EQ(CEtc::txtSysToText(c.first, kWholeText, nullptr), strlen(c.second));
    }

    // Case does not matter, but the whole text has to match: "yes!" is off, and so is "on".
    const std::pair<const char *, bool> on[] = {{"1", true},  {"y", true},   {"Y", true},     {"Yes", true}, {"TRUE", true},
                                                {"on", false}, {"0", false}, {"", false},     {"yes!", false}};
    for (auto &c : on)
        EXPECT_EQ(CEtc::CheckValueON(c.first), c.second) << c.first;
    EXPECT_FALSE(CEtc::CheckValueON(nullptr));

    unsigned int pos = 0;
    EXPECT_EQ(CEtc::txtIsNumber("12.5x", ".", &pos), 4u);
    // The call returns the length of the number, 4 for "12.5", and puts the index of the
    // separator, 2, into pos. Without a separator pos becomes kWholeText, so a leftover 2 cannot
    // be mistaken for a find.
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(CEtc::txtIsNumber("123", nullptr, &pos), 3u);
    EXPECT_EQ(pos, kWholeText);
    EXPECT_EQ(CEtc::txtIsNumber("x1", nullptr, nullptr), 0u);

    // The three hits lie at 0, 6 and 10; each search below is set up so that its options pick a
    // different one of them.
    const char *hay = "Key_a key KEY";
    EXPECT_EQ(CEtc::txtFindText(hay, kWholeText, 0, "key", 0, false), 0u);
    // The underscore counts as part of a word, so "Key_a" does not match and the first whole word
    // is at 6.
    EXPECT_EQ(CEtc::txtFindText(hay, kWholeText, 0, "key", CEtc::FindWholeWord, false), 6u);
    EXPECT_EQ(CEtc::txtFindText(hay, kWholeText, 0, "key", CEtc::FindCaseSensitive, false), 6u);
    // The backward search starts at the last character, 12, and finds the hit that covers 10 to
    // 12.
    EXPECT_EQ(CEtc::txtFindText(hay, kWholeText, 12, "key", CEtc::FindBackward, false), 10u);
    EXPECT_EQ(CEtc::txtFindText(hay, kWholeText, 0, "key", 0, true), 10u);
    // A leading \x01 ties the pattern to the start of the text: from 1 nothing is found in spite
    // of the hits at 6 and 10, while from 0 the hit at 0 counts.
    EXPECT_EQ(CEtc::txtFindText(hay, kWholeText, 1, "\x01key", 0, false), kWholeText);
    EXPECT_EQ(CEtc::txtFindText(hay, kWholeText, 0, "\x01key", 0, false), 0u);
    EXPECT_EQ(CEtc::txtFindText(hay, kWholeText, -1, "key", 0, false), kWholeText);
    EXPECT_EQ(CEtc::txtFindText(hay, kWholeText, 0, "none", 0, false), kWholeText);
}

TEST(EtcSystem, ProgramPathAndLastError)
{
    char exe[4096];
    // readlink adds no closing zero, so the length it returns is used to build the string.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string self(exe, static_cast<size_t>(n));
    std::string folder = self.substr(0, self.rfind('/') + 1);
    CStringA path;
    // The folder of the running program is combined with the given name and extension; a null
    // argument keeps the program's own part.
    CEtc::MakePathName("libstorage", "ini", path);
    EXPECT_EQ(str(path), folder + "libstorage.ini");
    CEtc::MakePathName(nullptr, nullptr, path);
    EXPECT_EQ(str(path), self); // the test program has no extension

    SetLastError(0x8010002A);
    EXPECT_EQ(GetLastError(), 0x8010002Au);
    // The value stays until it is set again, so it is put back to zero for whatever runs next.
    SetLastError(0);

    // An array and not a literal, because the text is changed in place. The byte 0xD0 stays as it
    // was: only ASCII letters are converted, so UTF-8 text is not damaged.
    char up[] = "abc\xD0";
    EXPECT_STREQ(_strupr(up), "ABC\xD0");
    // This form of swprintf is not told the size of the buffer, so the buffer has to hold the
    // fixed limit and the closing zero.
    wchar_t wbuf[kSwprintfLimit + 1];
    EXPECT_EQ(swprintf(wbuf, L"%ls-%d", L"x", 7), 3);
    EXPECT_STREQ(wbuf, L"x-7");
}

} // namespace

} // namespace etc_test
