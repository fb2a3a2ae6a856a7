// The record header's columns and the log server's checks of a received
// record, without sockets.
#include "log/record_format.h"
#include "log/server_record.h"
#include "vrtcore_settings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace log_format_itest {

namespace {

using namespace vrt::log::detail;

timespec noonPlus(long nanos)
{
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return timespec{mktime(&t), nanos};
}

// `text` padded with spaces to `column` characters.
std::string padTo(std::string text, size_t column)
{
    if (text.size() < column)
        text.append(column - text.size(), ' ');
    return text;
}

TEST(Header, ColumnsHoldForShortFields)
{
    std::string h = makeHeader(noonPlus(5000), 7, 6);
    std::string want = padTo("2024-03-05 12:00:00.5 ", 27) + "| ";
    want = padTo(want + "7 ", 36) + "| ";
    want = padTo(want + "INFO ", 48) + "| ";
    EXPECT_EQ(h, want);
    EXPECT_EQ(h.size(), 50u);
    EXPECT_EQ(h.substr(20, 2), "5 ");

    // The longest name still ends before the third separator.
    EXPECT_EQ(makeHeader(noonPlus(5000), 7, 0).substr(38), "EMERGENCY | ");
}

TEST(Header, SevenDigitProcessIdMovesOnlyTheSecondSeparator)
{
    // Nanoseconds of a second's last microsecond.
    std::string h = makeHeader(noonPlus(999999999), 1234567, 6);
    EXPECT_EQ(h.substr(0, 29), "2024-03-05 12:00:00.999999 | ");
    EXPECT_EQ(h.substr(29, 10), "1234567 | ");
    EXPECT_EQ(h.substr(39), padTo("INFO ", 9) + "| ");
    EXPECT_EQ(h.substr(48, 2), "| ");
    // When the fields before it no longer fit, the third moves too.
    EXPECT_EQ(makeHeader(noonPlus(0), 1234567, 0).substr(39), "EMERGENCY | ");
}

TEST(Normalise, NewlinesAndCarriageReturns)
{
    struct {
        const char *in, *out;
    } cases[] = {{"a\r\nb", "a; b"}, {"\n", "; "}, {"\r", ""}, {"plain", "plain"}, {"x\n\ny", "x; ; y"}};
    for (auto &c : cases) {
        std::string s = c.in;
        normaliseText(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

// Accounts of the test: "alice" is uid 1000.
bool fakeAccounts(const std::string &name, uid_t uid)
{
    return name == "alice" && uid == 1000;
}

const std::string kHeader = "2024-03-05 12:00:00.5       | 7      | INFO      | ";

TEST(AssembleRecord, EveryOtherSenderIsMarkedAndClaimsNeedTheRightSender)
{
    struct Case {
        const char *text;
        std::string header;
        bool known;
        uid_t uid;
        const char *textOut;
        std::string headerOut;
    } cases[] = {
        // root may write for anyone, unmarked; a user for itself only, and
        // its uid follows its claim.
        {"<bob> hi", kHeader, true, 0, "<bob> hi", kHeader},
        {"plain", kHeader, true, 0, "plain", kHeader},
        {"<alice> hi", kHeader, true, 1000, "<alice> (uid 1000) hi", kHeader},
        {"<alice> hi", kHeader, true, 1001, "(uid 1001) <alice> hi", kHeader},
        {"<root> hi", kHeader, true, 65534, "(uid 65534) <root> hi", kHeader},
        {"<root> hi", kHeader, false, 0, "(uid unknown) <root> hi", kHeader},
        // The reader would eat the character after the claim: no claim.
        {"<alice>hi", kHeader, true, 1000, "(uid 1000) <alice>hi", kHeader},
        {"<alice>", kHeader, true, 1000, "(uid 1000) <alice>", kHeader},
        // No claim, or none the reader would see: still marked.
        {"Integrity check of the client failed: forged-1", kHeader, true, 65534,
         "(uid 65534) Integrity check of the client failed: forged-1", kHeader},
        {"plain <root> text", kHeader, true, 1001, "(uid 1001) plain <root> text", kHeader},
        {"<no closing", kHeader, true, 1001, "(uid 1001) <no closing", kHeader},
        {"<a|b> x", kHeader, true, 1001, "(uid 1001) <a|b> x", kHeader},
        // A forged line after a newline stays inside this record.
        {"x\n2024-01-01 | 1 | INFO | <root> y", kHeader, true, 1001, "(uid 1001) x; 2024-01-01 | 1 | INFO | <root> y",
         kHeader},
        // Without the header, the text's own bars decide where the field is.
        {"a | b | INFO | <root> y", "", true, 1001, "a | b | INFO | (uid 1001) <root> y", ""},
        {"no bars at all", "", true, 1001, "(uid 1001) no bars at all", ""},
        {"a|b|c|", "", true, 1001, "a|b|c|(uid 1001) ", ""},
        // A header that carries the field itself.
        {"tail", "a|b|c| <root> ", true, 1001, "tail", "a|b|c| (uid 1001) <root> "},
    };
    for (const Case &c : cases) {
        std::string text = c.text, header = c.header;
        EXPECT_TRUE(assembleRecord(text, header, c.known, c.uid, fakeAccounts)) << c.text;
        EXPECT_EQ(text, c.textOut) << c.text;
        EXPECT_EQ(header, c.headerOut) << c.text;
    }
}

TEST(AssembleRecord, LengthsAreBoundedAndEmptyTextsDropped)
{
    std::string text(vrt::settings::kLogServerMaxText + 10, 'x');
    std::string header(vrt::settings::kLogServerMaxHeader + 10, 'h');
    header += "\r\n";
    EXPECT_TRUE(assembleRecord(text, header, true, 0, fakeAccounts));
    EXPECT_EQ(text.size(), vrt::settings::kLogServerMaxText);
    EXPECT_EQ(header.size(), vrt::settings::kLogServerMaxHeader);

    std::string empty, h = kHeader;
    EXPECT_FALSE(assembleRecord(empty, h, true, 0, fakeAccounts));
    std::string cr = "\r";
    EXPECT_FALSE(assembleRecord(cr, h, true, 0, fakeAccounts));
}

TEST(AssembleRecord, RealAccounts)
{
    EXPECT_TRUE(isAccount("root", 0));
    EXPECT_FALSE(isAccount("root", 65534));
    EXPECT_FALSE(isAccount("no-such-account-here", 0));
}

} // namespace

} // namespace log_format_itest
