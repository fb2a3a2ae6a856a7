// Key password and entropy ages on a fixed clock: month arithmetic, the
// status thresholds in several time zones, refused keys and passwords, and
// the log record of each status.
#include "keystorage/key_storage.h"
#include "log_capture.h"
#include "test_util.h"

#include <crypto/pkey_container.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace key_expiry_itest {

namespace {

using Status = KeyStorage::keyPassExpStatus;

// Times in this file are plain seconds, and a UTC day is exactly 86400 of them in time_t, so
// adding whole multiples of this never moves the time of day.
constexpr long kDay = 86400;
// 2023-08-31 12:00:00 UTC, and its ends: 6 months later is "31 February
// 2024", carried to 2 March 2024; 18 months later is 3 March 2025.
constexpr long kSetTime = 1693483200;
// 184 days after kSetTime. kEntropyEnd lies another 366 days on, so a clock near the entropy's end
// finds the password long expired.
constexpr long kPasswordEnd = 1709380800;
constexpr long kEntropyEnd = 1741003200;

// A newer key container whose password and entropy were set at `time`
// (the longer form keeps both times; the 905-byte one only the first).
std::vector<char> keyBlob(unsigned long time, unsigned int flags, const std::string &password = "pw")
{
    auto c = crypto::createPcks15Container();
    vrt::test::Bytes k = vrt::test::randomBytes(32, 11), s = vrt::test::randomBytes(40, 12),
                     salt = vrt::test::randomBytes(24, 13);
    V4MaskedSecContainer key(k.data(), k.size()), seed(s.data(), s.size());
    V4SecContainer pw, sl;
    pw.assign(reinterpret_cast<const uint8_t *>(password.data()), password.size());
    sl.assign(salt.data(), salt.size());
    // With flags 0 the blob is exactly 905 bytes and with flags 1 it is longer; the tests assert
    // the size they need. EXPECT is used because ASSERT would need a function returning void.
    EXPECT_TRUE(c->generate(key, seed, pw, sl, time, 0, flags));
    return c->getBinary();
}

std::vector<char> pw(const std::string &s) { return std::vector<char>(s.begin(), s.end()); }

class FixedClock : public ::testing::Test {
protected:
    // The clock and TZ belong to the whole process, so both are put back even when an ASSERT ends
    // a test early; otherwise later tests would run at a frozen time or in another zone.
    void TearDown() override
    {
        KeyStorage::setClock(nullptr);
        restoreZone();
    }
    void at(long t)
    {
        // t is captured by value because the clock is still called after at() has returned.
        KeyStorage::setClock([t] { return static_cast<time_t>(t); });
    }
    void zone(const char *tz)
    {
        // tzset has to follow each change of TZ, or the C library may go on using the zone it read
        // before.
        setenv("TZ", tz, 1);
        tzset();
    }
    void restoreZone()
    {
        // An unset TZ means the system's zone while an empty one means UTC, so a variable that was
        // absent is removed again and not set to "".
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Copied at construction, before zone() can run, because the pointer returned by getenv may go
    // stale once setenv changes the variable.
    std::unique_ptr<std::string> saved_{getenv("TZ") ? new std::string(getenv("TZ")) : nullptr};
};

TEST_F(FixedClock, MonthsAddedOnTheUtcCalendar)
{
    const struct {
        long when;
        bool entropy;
        long end;
    } cases[] = {
        {1731664800, false, 1747303200}, // 2024-11-15 10:00 -> 2025-05-15 10:00
        {kSetTime, false, kPasswordEnd},
        {kSetTime, true, kEntropyEnd},
        {1709208000, true, 1756468800}, // 2024-02-29 12:00 -> 2025-08-29 12:00
    };
    // New York tells UTC from local arithmetic: 10:00 UTC on 15 November is 05:00 there, and 05:00
    // on 15 May, in summer time, is 09:00 UTC, an hour short of the expected end.
    for (const char *tz : {"UTC", "Europe/Moscow", "America/New_York"}) {
        zone(tz);
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << tz << " " << c.when << (c.entropy ? " entropy" : " password"));
            // 432001 seconds are left: the seconds are reported exactly, and the extra one is
            // dropped from the count of whole days.
            at(c.end - 5 * kDay - 1);
            EXPECT_EQ(5 * kDay + 1, KeyStorage::passwdEntropyRemainingSeconds(c.when, c.entropy));
            EXPECT_EQ(5, KeyStorage::passwdEntropyRemainingDays(c.when, c.entropy));
            // 86410 seconds past the end: integer division gives -1 day, where rounding down would
            // give -2.
            at(c.end + kDay + 10);
            EXPECT_EQ(-kDay - 10, KeyStorage::passwdEntropyRemainingSeconds(c.when, c.entropy));
            EXPECT_EQ(-1, KeyStorage::passwdEntropyRemainingDays(c.when, c.entropy)); // toward zero
        }
    }
    // A time whose calendar cannot be had is undetermined, not a count.
    const long far = LONG_MAX;
    // Where long has 64 bits, this many seconds falls in a year that struct tm's int cannot hold.
    // Each function has its own marker, so a failure cannot pass for an expired key's small
    // negative count.
    EXPECT_EQ(KeyStorage::kRemainingUndetermined, KeyStorage::passwdEntropyRemainingSeconds(far, false));
    EXPECT_EQ(INT_MIN, KeyStorage::passwdEntropyRemainingDays(far, true));
}

TEST_F(FixedClock, StatusTableIsTheSameInEveryZone)
{
    const std::vector<char> blob = keyBlob(kSetTime, 1);
    // The entropy rows below need the longer form, since the 905-byte one has no entropy time.
    ASSERT_GT(blob.size(), 905u);
    // Whole days left, with an hour more, and the status they give.
    const struct {
        long days;
        Status password;
    } table[] = {{15, Status::VALID}, {14, Status::WARNING}, {8, Status::WARNING}, {7, Status::CRITICAL},
                 {0, Status::CRITICAL}};
    for (const char *tz : {"UTC", "Europe/Moscow", "America/New_York"}) {
        zone(tz);
        for (const auto &row : table) {
            SCOPED_TRACE(testing::Message() << tz << " " << row.days << " days");
            // -7 matches no count expected here, so finding it after a call proves that the output
            // was left untouched.
            int passwordDays = -7, entropyDays = -7;
            Status entropy = Status::UNDETERMINED;
            // With 0 days this leaves 3600 seconds, which is CRITICAL and not yet EXPIRED.
            at(kPasswordEnd - row.days * kDay - 3600);
            EXPECT_EQ(row.password, KeyStorage::getPasswdExpStatus(blob, pw("pw"), passwordDays, entropy, entropyDays));
            EXPECT_EQ(row.days, passwordDays);
            EXPECT_EQ(Status::VALID, entropy);

            // The entropy has no warning stage: valid with its days, or expired.
            passwordDays = entropyDays = -7;
            at(kEntropyEnd - row.days * kDay - 3600);
            // The returned status is the password's, which ended about a year earlier; its day
            // count is not written, while the entropy's status and days still are.
            EXPECT_EQ(Status::EXPIRED, KeyStorage::getPasswdExpStatus(blob, pw("pw"), passwordDays, entropy, entropyDays));
            EXPECT_EQ(-7, passwordDays);
            EXPECT_EQ(Status::VALID, entropy);
            EXPECT_EQ(row.days, entropyDays);
        }
        int passwordDays = -7, entropyDays = -7;
        Status entropy = Status::UNDETERMINED;
        // Zero whole days are left here as in the last table row, yet the result is EXPIRED and
        // not CRITICAL, so days alone cannot decide the status.
        at(kPasswordEnd); // exactly 6 months: nothing left
        EXPECT_EQ(Status::EXPIRED, KeyStorage::getPasswdExpStatus(blob, pw("pw"), passwordDays, entropy, entropyDays));
        EXPECT_EQ((kEntropyEnd - kPasswordEnd) / kDay, entropyDays);
        // Reset because the call above wrote 366 here; the next one must leave both counts alone.
        entropyDays = -7;
        at(kEntropyEnd);
        EXPECT_EQ(Status::EXPIRED, KeyStorage::getPasswdExpStatus(blob, pw("pw"), passwordDays, entropy, entropyDays));
        EXPECT_EQ(Status::EXPIRED, entropy);
        EXPECT_EQ(-7, passwordDays);
        EXPECT_EQ(-7, entropyDays);
    }
}

TEST_F(FixedClock, KeysThatCannotBeReadAreUndetermined)
{
    at(kSetTime + kDay);
    const std::vector<char> blob = keyBlob(kSetTime, 0);
    ASSERT_EQ(905u, blob.size());
    int passwordDays = -7, entropyDays = -7;
    Status entropy = Status::WARNING;
    // No entropy time in this form: the entropy counts as valid, days untouched.
    EXPECT_EQ(Status::VALID, KeyStorage::getPasswdExpStatus(blob, pw("pw"), passwordDays, entropy, entropyDays));
    // 184 days less the one already gone: 183.
    EXPECT_EQ((kPasswordEnd - kSetTime - kDay) / kDay, passwordDays);
    EXPECT_EQ(Status::VALID, entropy);
    EXPECT_EQ(-7, entropyDays);

    // One byte short of the smallest form, the right length with nothing but zeros, and a longer
    // blob of filler: neither a wrong size nor a plausible one is enough.
    const std::vector<char> cases[] = {std::vector<char>(blob.begin(), blob.end() - 1), std::vector<char>(905, 0),
                                       std::vector<char>(2000, 'x')};
    for (const auto &bad : cases) {
        passwordDays = entropyDays = -7;
        entropy = Status::WARNING;
        EXPECT_EQ(Status::UNDETERMINED, KeyStorage::getPasswdExpStatus(bad, pw("pw"), passwordDays, entropy, entropyDays));
        EXPECT_EQ(-7, passwordDays);
        EXPECT_EQ(Status::WARNING, entropy);
    }
    // Both outputs still hold what the last pass of the loop left, so -7 below shows that a wrong
    // password writes no count either.
    EXPECT_EQ(Status::UNDETERMINED, KeyStorage::getPasswdExpStatus(blob, pw("wrong"), passwordDays, entropy, entropyDays));
    EXPECT_EQ(-7, passwordDays);
}

TEST(KeyPasswordLog, OneRecordPerStatus)
{
    const struct {
        Status status;
        bool entropy;
        // The priority follows the status alone; the entropy flag changes only the wording.
        int priority;
        const char *text;
    } cases[] = {
        {Status::VALID, false, 6 | 128, "Key#k1: 20 days remaining for the key password"},
        {Status::VALID, true, 6 | 128, "Key#k1: 20 days remaining for the key entropy"},
        {Status::WARNING, false, 4 | 136, "Key#k1: Key password needs update, 10 days remaining"},
        {Status::WARNING, true, 4 | 136, "Key#k1: Key entropy needs update, 10 days remaining"},
        {Status::CRITICAL, false, 4 | 136, "Key#k1: Key password will expire in 3 days and needs an immediate update"},
        {Status::CRITICAL, true, 4 | 136, "Key#k1: Key entropy will expire in 3 days and needs an immediate update"},
        {Status::EXPIRED, false, 3 | 136, "Key#k1: Error: Private key password expired"},
        {Status::EXPIRED, true, 3 | 136, "Key#k1: Error: Private key entropy expired"},
        {Status::UNDETERMINED, false, 3 | 136, "Key#k1: Key password status is undefined"},
        {Status::UNDETERMINED, true, 3 | 136, "Key#k1: Key entropy status is undefined"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto capture = std::make_shared<vrt::test::CaptureTarget>("expiry");
        vrt::log::add_target(capture);
        // EXPIRED and UNDETERMINED are given 3 as well, and their expected texts show that the
        // number is not printed.
        const int days = c.status == Status::VALID ? 20 : c.status == Status::WARNING ? 10 : 3;
        KeyStorage::MsgKeyPasswdStatusToLog(c.status, days, "k1", c.entropy);
        vrt::log::drop_targets();
        const auto records = capture->records();
        // ASSERT, because records[0] is read next; the target has already been dropped, so
        // returning here leaves none registered.
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.priority, records[0].priority);
        EXPECT_EQ(c.text, records[0].text);
    }
    // A key name is the user's text, never a format.
    auto capture = std::make_shared<vrt::test::CaptureTarget>("expiry");
    vrt::log::add_target(capture);
    // If the name were used as a format, its %d and %s would be replaced or would read arguments
    // that do not exist; the expected text keeps them literally.
    KeyStorage::MsgKeyPasswdStatusToLog(Status::WARNING, 9, "%d %s", false);
    vrt::log::drop_targets();
    ASSERT_EQ(1u, capture->records().size());
    EXPECT_EQ("Key#%d %s: Key password needs update, 9 days remaining", capture->records()[0].text);
}

} // namespace

} // namespace key_expiry_itest
