/*
 * Checks the Linux platform helpers in small independent cases: IPv4 header validation, UTF-8 and
 * wide string conversion, socket options, random bytes and the clock. The cases share no state, so
 * their order does not matter. Most results are compared directly; the packet case also reads
 * refusal texts from a LogCapture created ahead of the calls, and the socket case reads its
 * settings back from the kernel.
 */
#include "crypto/system_random.h"
#include "pki_fixtures.h"
#include "platform/linux/platform.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace platform_test {

TEST(Platform, IpPacketCheck)
{
    v4test::LogCapture capture;
    std::vector<char> packet(20, 0);
    uint32_t dst = 0;
    EXPECT_FALSE(isIpPacketValidPlatform(packet.data(), 19, &dst));
    EXPECT_TRUE(capture.contains("isIpPacketValid,  wrong header size"));

    // 0x45 holds version 4 and a header length of five 32-bit words, which is exactly the 20 bytes
    // of the buffer.
    packet[0] = 0x45;
    const unsigned char address[] = {10, 1, 2, 3};
    std::memcpy(packet.data() + 16, address, 4);
    EXPECT_TRUE(isIpPacketValidPlatform(packet.data(), packet.size(), &dst));
    EXPECT_EQ(dst, 0x0A010203u);
    // The output pointer is optional: null still validates the packet.
    EXPECT_TRUE(isIpPacketValidPlatform(packet.data(), packet.size(), nullptr));

    packet[0] = 0x60;
    EXPECT_FALSE(isIpPacketValidPlatform(packet.data(), packet.size(), &dst));
    EXPECT_TRUE(capture.contains("isIpPacketValid,  wrong ip version: 6"));
    EXPECT_FALSE(isIpPacketValidPlatform(nullptr, 40, &dst));
}

TEST(Platform, Utf8Counting)
{
    const std::string text = "a\xD0\xB1";  // "a" and Cyrillic "be"
    EXPECT_EQ(utf8_strlen(text.c_str()), 2u);
    struct {
        int n;
        // Counted in bytes while n counts characters: two characters end at byte 3. A count past
        // the end stops there, and a negative one gives 0.
        size_t offset;
    } cases[] = {{0, 0}, {1, 1}, {2, 3}, {5, 3}, {-1, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(utf8_string_offset(text, c.n), c.offset) << c.n;
    // An embedded NUL ends the text.
    EXPECT_EQ(utf8_string_offset(std::string("ab\0cd", 5), 4), 2u);
}

TEST(Platform, WideStringRoundTrip)
{
    const std::string text = "Tест \xE2\x82\xAC";
    std::wstring wide = toWideChar(text.c_str());
    EXPECT_EQ(wide.size(), 6u);
    EXPECT_EQ(fromWideChar(wide.c_str()), text);
    EXPECT_EQ(platform::fromWideStringPlatform(platform::toWideStringPlatform(text)), text);
    EXPECT_TRUE(toWideChar(nullptr).empty());
}

TEST(Platform, SocketTimeoutAndKeepAlive)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    // 1500 milliseconds must split into 1 second and 500000 microseconds.
    EXPECT_EQ(platform::setSockTimeout(s, 1500), 0);
    for (int opt : {SO_SNDTIMEO, SO_RCVTIMEO}) {
        timeval tv{};
        socklen_t len = sizeof tv;
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, opt, &tv, &len), 0);
        EXPECT_EQ(tv.tv_sec, 1);
        EXPECT_EQ(tv.tv_usec, 500000);
    }
    EXPECT_TRUE(platform::setupKeepAlive(s));
    EXPECT_GE(platform::getByteSndSockQ(s), 0);
    close(s);
    EXPECT_FALSE(platform::setupKeepAlive(-1));
    EXPECT_LT(platform::getByteSndSockQ(-1), 0);
}

TEST(Platform, SystemRandomFillsLargeBuffers)
{
    std::vector<uint8_t> a(100000, 0), b(100000, 0);
    crypto::systemRandom(a.data(), a.size());
    crypto::systemRandom(b.data(), b.size());
    EXPECT_NE(a, b);
    // No long run of untouched zero bytes at the end (a short read would leave one).
    EXPECT_NE(std::vector<uint8_t>(a.end() - 32, a.end()), std::vector<uint8_t>(32, 0));
}

TEST(Platform, TimeIsWholeSeconds)
{
    auto t = platform::time();
    EXPECT_FALSE(t.is_not_a_date_time());
    EXPECT_EQ(t.time_of_day().fractional_seconds(), 0);
}

} // namespace platform_test
