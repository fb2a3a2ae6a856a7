// Reading log files back: the current and the legacy line, the filters and
// the printed form.
#include "log/reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>

namespace log_reader_test {

namespace {

using vrt::log::LegacyReader;
using vrt::log::Reader;

// Shifts calendar values to the struct's own: 2024 and 3 become tm_year 124 and tm_mon 2. mktime
// works in the process's time zone, so the expected values follow the machine the test runs on.
// tm_isdst stays 0, which means standard time.
time_t localTime(int y, int mo, int d, int h, int mi, int s)
{
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return mktime(&t);
}

// The tests below count these rows: the WARNING row has just three pieces and is skipped, and the
// last row has no time, so the default filters leave four of six. A new row changes those numbers.
const char kFile[] =
    "2024-03-05 12:00:00.5      | 100    | INFO      | service started\n"
    "2024-03-05 12:00:01.17     | 100    | ERROR     | <alice> connection failed\n"
    "2024-03-05 12:00:02.999999 | 100    | BOGUS     | odd priority\n"
    "2024-03-05 12:00:03.1      | 100    | WARNING\n"
    "2024-03-05 12:00:04.1      | 100    | DEBUG     | <bob> a | b\n"
    "| | INFO | \n";

std::vector<Reader::Record> read(const Reader::Filters &f, const char *text = kFile)
{
    std::istringstream in(text);
    return Reader(in, f).getLogs();
}

TEST(Reader, ParsesTheCurrentLine)
{
    Reader::Filters all;
    // Lifts the lower time bound, so that the row without a time is returned as well and can be
    // checked.
    all.start = std::numeric_limits<time_t>::min();
    auto r = read(all);
    ASSERT_EQ(r.size(), 5u); // the three-piece line is skipped
    EXPECT_EQ(r[0].priority, 6);
    EXPECT_EQ(r[0].when, localTime(2024, 3, 5, 12, 0, 0));
    EXPECT_EQ(r[0].user, "system");
    EXPECT_EQ(r[0].text, "service started");
    EXPECT_EQ(r[1].user, "alice");
    EXPECT_EQ(r[1].text, "connection failed");
    EXPECT_EQ(r[2].priority, -1);
    // Only the part before a "|" of the text is kept.
    EXPECT_EQ(r[3].user, "bob");
    EXPECT_EQ(r[3].text, "a");
    // An unparsable time comes out before 1970 and the default start drops it.
    EXPECT_LT(r[4].when, 0);
    EXPECT_EQ(read({}).size(), 4u);
}

TEST(Reader, UnknownPriorityPrintsAsDebugAndFailsAnyPriorityFilter)
{
    std::istringstream in(kFile);
    Reader::Filters f;
    f.start = localTime(2024, 1, 1, 0, 0, 0);
    std::ostringstream out;
    // Printing shows priority -1 as DEBUG and drops the fraction of the second.
    EXPECT_EQ(Reader(in, f).output(out), 0);
    EXPECT_EQ(out.str(), "2024-03-05 12:00:00 | INFO | system | service started\n"
                         "2024-03-05 12:00:01 | ERROR | alice | connection failed\n"
                         "2024-03-05 12:00:02 | DEBUG | system | odd priority\n"
                         "2024-03-05 12:00:04 | DEBUG | bob | a\n");
    ASSERT_TRUE(f.addPriority("DEBUG"));
    // A repeated name is accepted and the set still holds a single 7; lower case is refused and
    // adds nothing.
    ASSERT_TRUE(f.addPriority("DEBUG"));
    EXPECT_FALSE(f.addPriority("debug"));
    EXPECT_EQ(f.priorities, std::set<int>{7});
    // Two rows print as DEBUG, but the BOGUS one carries -1, which is not in the set, so bob's row
    // alone is left.
    auto r = read(f);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].user, "bob");
}

TEST(Reader, UserFilter)
{
    // An empty user and "root" get the four rows of the default filters. The other names get just
    // their own rows, and "system" gets the two without a <name> in front.
    struct {
        const char *user;
        size_t count;
    } cases[] = {{"", 4}, {"root", 4}, {"alice", 1}, {"bob", 1}, {"system", 2}, {"carol", 0}};
    for (auto &c : cases) {
        Reader::Filters f;
        f.user = c.user;
        EXPECT_EQ(read(f).size(), c.count) << c.user;
    }
}

TEST(Reader, TimesAreInclusive)
{
    Reader::Filters f;
    ASSERT_TRUE(f.setStartTime("05.03.2024:12:00:01"));
    ASSERT_TRUE(f.setEndTime("05.03.2024:12:00:02"));
    auto r = read(f);
    // Fractions do not count against the end: the row at 12:00:02.999999 still passes an end of
    // 12:00:02.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].text, "connection failed");
    EXPECT_EQ(r[1].text, "odd priority");
}

TEST(Reader, ParseTimeTakesDayFirstOnly)
{
    time_t t = 42;
    EXPECT_TRUE(Reader::Filters::parseTime("05.03.2024:12:00:01", t));
    EXPECT_EQ(t, localTime(2024, 3, 5, 12, 0, 1));
    t = 42;
    for (const char *bad : {"", "2024-03-05 12:00:01", "05.03.2024 12:00:01", "yesterday"}) {
        EXPECT_FALSE(Reader::Filters::parseTime(bad, t)) << bad;
        EXPECT_EQ(t, 42);
    }
    Reader::Filters f;
    EXPECT_FALSE(f.setEndTime("never"));
    EXPECT_EQ(f.end, 2147483647);
}

TEST(Reader, RecordDateTime)
{
    Reader::Record r;
    r.when = localTime(2023, 12, 31, 23, 59, 58);
    EXPECT_EQ(r.getDateTime(), "2023-12-31 23:59:58");
}

TEST(Reader, ReadsFromTheCurrentPosition)
{
    std::istringstream in(kFile);
    Reader reader(in, {});
    EXPECT_EQ(reader.getLogs().size(), 4u);
    EXPECT_EQ(reader.getLogs().size(), 0u);
    // Reading to the end leaves flags on the stream, and seekg does nothing on a failed one, so
    // clear comes first.
    in.clear();
    in.seekg(0);
    EXPECT_EQ(reader.getLogs().size(), 4u);
}

TEST(LegacyReader, ParsesTheOlderLine)
{
    // The mark before the text sets the priority: "!" gives 3, "D" 7 and "I" 6. A complete <name>
    // becomes the user and takes the space after it along, while " hello" and " <open only" keep
    // their leading space. For rejected lines the last three fields are not compared.
    struct Case {
        const char *line;
        bool accepted;
        int priority;
        const char *user;
        const char *text;
    } cases[] = {
        {"05.03.2024 12:00:00 vrtd: [ 12:00:00.000001 ] ! <alice> failed", true, 3, "alice", "failed"},
        {"05.03.2024 12:00:00 vrtd: 1234 D hello", true, 7, "system", " hello"},
        {"05.03.2024 12:00:00 vrtd:    1234 I <bob> hi there", true, 6, "bob", "hi there"},
        {"05.03.2024 12:00:00 vrtd: [ 12:00:00 unterminated", false, 0, "", ""},
        {"05.03.2024 12:00:00 no colon here", false, 0, "", ""},
        {"05.03.2024 12:00:00 ab", false, 0, "", ""},
        {"05.03.2024", false, 0, "", ""},
        {"05.03.2024 12:00:00 x: nokind", false, 0, "", ""},
        {"05.03.2024 12:00:00 x: 1 ! <open only", true, 3, "system", " <open only"},
    };
    // parse is called directly on each line, so the stream can stay empty.
    std::istringstream none;
    LegacyReader reader(none, {});
    for (const Case &c : cases) {
        Reader::Record r;
        ASSERT_EQ(reader.parse(c.line, r), c.accepted) << c.line;
        if (!c.accepted)
            continue;
        EXPECT_EQ(r.priority, c.priority) << c.line;
        EXPECT_EQ(r.user, c.user) << c.line;
        EXPECT_EQ(r.text, c.text) << c.line;
        EXPECT_EQ(r.when, localTime(2024, 3, 5, 12, 0, 0));
    }
}

} // namespace

} // namespace log_reader_test
