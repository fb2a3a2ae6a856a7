/*
 * Checks what utils::LogException and the types built on it write to the log and which text they
 * carry, then how BaseEnumString compares. Each fixture test owns a CaptureScope, so whatever an
 * exception logs while it is built lands in that scope, and records() hands it back for
 * comparison. The tests raise or merely build an exception first and read the records afterwards.
 */
#include "Utils/BaseEnumString.h"
#include "Utils/Exceptions.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace exceptions_test {

namespace {

class LogExceptionTest : public ::testing::Test {
protected:
    std::vector<std::pair<int, std::string>> records() { return scope.records(); }

    testing_log::CaptureScope scope;
    // Initialised from scope, so it has to stay declared after it: members are built in
    // declaration order.
    std::shared_ptr<testing_log::Capture> capture = scope.capture;
};

TEST_F(LogExceptionTest, TextExceptionsLogBaseNameFunctionAndLine)
{
    struct Case {
        std::string what;
        std::function<void()> raise;
    };
    // All four types get the same path, function, line and text, so a single expected log line
    // serves every case.
    const Case cases[] = {
        {"runtime",
         [] {
             throw utils::LogException<std::runtime_error>("/src/vrt/vrttlsd/HttpClient/TcpClient.cpp", "connect", 42,
                                                           "Cannot connect to the server");
         }},
        {"logic",
         [] {
             throw utils::LogException<std::logic_error>("/src/vrt/vrttlsd/HttpClient/TcpClient.cpp", "connect", 42,
                                                         "Cannot connect to the server");
         }},
        {"nonfatal",
         [] {
             throw utils::NonfatalError("/src/vrt/vrttlsd/HttpClient/TcpClient.cpp", "connect", 42,
                                        "Cannot connect to the server");
         }},
        {"notification",
         [] {
             throw utils::NotificationException("/src/vrt/vrttlsd/HttpClient/TcpClient.cpp", "connect", 42,
                                                "Cannot connect to the server");
         }},
    };
    for (const Case &c : cases) {
        // Without this the second case would find two records and fail the size check below.
        capture->records.clear();
        try {
            c.raise();
            // Reached only when raise() returns normally.
            FAIL() << c.what;
        } catch (const std::exception &e) {
            EXPECT_STREQ(e.what(), "Cannot connect to the server") << c.what;
        }
        const auto got = records();
        ASSERT_EQ(got.size(), 1u) << c.what;
        // Only the low three bits are compared, so higher bits in the value do not matter.
        EXPECT_EQ(got[0].first & 7, 7) << c.what;
        // The directories are cut from the path: /src/vrt/vrttlsd/HttpClient/TcpClient.cpp is
        // logged as TcpClient.cpp.
        EXPECT_EQ(got[0].second, "TcpClient.cpp:\tconnect:\t42:\tthrow exception: Cannot connect to the server")
            << c.what;
    }
}

TEST_F(LogExceptionTest, SystemErrorLogsMessageAndPaddedHexValue)
{
    // 104 is 0x68, which the log pads to eight hex digits: 0x00000068.
    const std::error_code reset(104, std::system_category());
    try {
        throw utils::LogException<std::system_error>("/a/b/Socket.cpp", "wait", 7, reset);
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code(), reset);
        EXPECT_NE(std::string(e.what()).find(reset.message()), std::string::npos);
    }
    const auto got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, "Socket.cpp:\twait:\t7:\tthrow system error: " + reset.message() + " (0x00000068)");
}

TEST_F(LogExceptionTest, FileWithoutDirectoryIsLoggedAsIs)
{
    // Built but never thrown: the record comes from the constructor, not from a throw or a catch.
    utils::LogException<std::runtime_error> e("Plain.cpp", "f", 1, "x");
    const auto got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, "Plain.cpp:\tf:\t1:\tthrow exception: x");
}

TEST_F(LogExceptionTest, NotificationIsCaughtByItsBases)
{
    auto raise = [] { throw utils::NotificationException("f.cpp", "g", 3, "shown to the user"); };
    EXPECT_THROW(raise(), utils::LogException<std::runtime_error>);
    EXPECT_THROW(raise(), std::runtime_error);
    EXPECT_THROW(raise(), std::exception);
}

class State : public utils::BaseEnumString {
public:
    using utils::BaseEnumString::BaseEnumString;
};

TEST(BaseEnumString, ComparesWholeTexts)
{
    const State valid("valid");
    EXPECT_TRUE(valid == "valid");
    EXPECT_FALSE(valid != "valid");
    EXPECT_FALSE(valid == "valid ");
    EXPECT_TRUE(valid != "valid ");
    EXPECT_FALSE(valid == "vali");
    EXPECT_FALSE(valid == "");
    EXPECT_TRUE(valid.isOneOf({"expired", "valid"}));
    EXPECT_FALSE(valid.isOneOf({"expired", "revoked"}));
    // An empty list matches nothing, and the last check of this test shows the same for an empty
    // text.
    EXPECT_FALSE(valid.isOneOf({}));
    EXPECT_EQ(valid.toString(), "valid");
    const State empty("");
    EXPECT_TRUE(empty == "");
    EXPECT_FALSE(empty.isOneOf({}));
}

} // namespace

} // namespace exceptions_test
