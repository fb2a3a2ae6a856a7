/*
 * Checks the text formatter and the trace lines that the logging exceptions write. The formatter
 * fills %-fields from its arguments and, when pattern and arguments do not match, returns the
 * pattern and logs the reason instead of throwing.
 */
#include "Utils/Exceptions.h"
#include "Utils/String.h"

#include "record_log.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace format_test {

namespace {

// The argument's own type decides how it is printed, not the letter in the field: -1 under %u
// gives "-1".
TEST(FormatTest, FillsPositionalFields)
{
    EXPECT_EQ(utils::Format("Please import certificate \"%s\" into user certificate storage", "CN=user"),
              "Please import certificate \"CN=user\" into user certificate storage");
    EXPECT_EQ(utils::Format("Failed to establish connection with %s:%u", std::string("as.example"), uint16_t(443)),
              "Failed to establish connection with as.example:443");
    EXPECT_EQ(utils::Format("%u of %u, %s", 3u, -1, "x"), "3 of -1, x");
    EXPECT_EQ(utils::Format("no fields"), "no fields");
    EXPECT_EQ(utils::Format("%s", ""), "");
    EXPECT_EQ(utils::Format("100%% %s", "done"), "100% done");
}

// Covers too few arguments, too many, and a lone percent sign. Each must leave exactly one record.
TEST(FormatTest, APatternThatDoesNotFitComesBackUnchanged)
{
    for (const auto &[pattern, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"%s and %s", {"one"}}, {"%s", {"one", "two"}}, {"broken %", {}}}) {
        SCOPED_TRACE(pattern);
        vrt::test::RecordLog log;
        EXPECT_EQ(utils::detail::formatTexts(pattern, args), pattern);
        ASSERT_EQ(log.records().size(), 1u);
        // Only the low three bits are compared, so higher bits in the record's number do not
        // matter.
        EXPECT_EQ(log.records()[0].first & 7, 4);
        EXPECT_NE(log.records()[0].second.find("\tFormat:\t"), std::string::npos);
        EXPECT_NE(log.records()[0].second.find("Failed to format \"" + pattern + "\": "), std::string::npos);
    }
}

// The service's exception traces, as the engine relies on them.
TEST(LogExceptionLinesTest, TimeoutValueAndEmptyMessage)
{
    // Each exception object logs when it is constructed; nothing is thrown here.
    vrt::test::RecordLog log;
    const std::error_code timedOut(110, std::system_category());
    utils::LogException<std::system_error> system("/src/Engine/Session.cpp", "connect", 12, timedOut);
    utils::LogException<std::runtime_error> empty("/src/Engine/Session.cpp", "run", 13, "");
    utils::LogException<std::logic_error> logic("Session.cpp", "run", 14, "");
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), 3u);
    // The path is cut to its last part, and the code is printed as eight hex digits: 110 is 0x6e.
    // The message comes from the error code itself, as its wording depends on the system.
    EXPECT_EQ(texts[0], "Session.cpp:\tconnect:\t12:\tthrow system error: " + timedOut.message() + " (0x0000006e)");
    EXPECT_EQ(texts[1], "Session.cpp:\trun:\t13:\tthrow exception: ");
    EXPECT_EQ(texts[2], "Session.cpp:\trun:\t14:\tthrow exception: ");
    EXPECT_EQ(system.code().value(), 110);
    EXPECT_STREQ(empty.what(), "");
}

} // namespace

} // namespace format_test
