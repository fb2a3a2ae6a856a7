// The command frame as the wire carries it: header layout, payloads built
// by Add, and Clone keeping the whole request under another code.
#include "hui/codes.h"
#include "hui/message.h"
#include "hui/user_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace message_test {

namespace {

using UserInterface::Message;

std::string bytes(const Message &m)
{
    return std::string(reinterpret_cast<const char *>(m.data()), m.size());
}

TEST(Message, HeaderIsCodeThenLengthInHostOrder)
{
    Message m(REPLY_ERROR_TYPE);
    EXPECT_EQ(bytes(m), std::string("\xff\xff\xff\xff\0\0\0\0", 8));
    m.Add("ab", 2);
    m.Add("c\0", 2);
    EXPECT_EQ(bytes(m), std::string("\xff\xff\xff\xff\x04\0\0\0abc\0", 12));
    EXPECT_EQ(m.code(), -1);
    EXPECT_EQ(m.length(), 4u);
    EXPECT_EQ(m.payloadSize(), 4u);
}

// The cancel and the answers during a connect carry the pending request.
TEST(Message, CloneKeepsLengthAndPayload)
{
    Message connect(COMMAND_CONNECT_TYPE);
    const std::string request(200, 'r');
    connect.Add(request.data(), static_cast<unsigned>(request.size()));
    for (int code : {COMMAND_DISCONNECT_TYPE, COMMAND_ACCEPT_SERVER_TYPE, COMMAND_REJECT_SERVER_TYPE,
                     COMMAND_KEY_PASSWORD_DECLINED_TYPE, COMMAND_ENTROPY_DECLINED_TYPE,
                     COMMAND_USER_PASSWORD_DECLINED_TYPE, COMMAND_STORAGE_PIN_DECLINED_TYPE}) {
        Message clone = connect.Clone(code);
        EXPECT_EQ(clone.code(), code);
        EXPECT_EQ(bytes(clone).substr(4), bytes(connect).substr(4));
    }
    EXPECT_EQ(connect.code(), COMMAND_CONNECT_TYPE);
}

TEST(Message, FinishFrameIsTwelveBytes)
{
    int32_t result = 1035;
    Message finish(REPLY_FINISH_TYPE, &result, sizeof result);
    EXPECT_EQ(finish.size(), 12u);
    EXPECT_EQ(bytes(finish), std::string("\x07\0\0\0\x04\0\0\0\x0b\x04\0\0", 12));
}

// The user record of a disconnect: the name at offset 69, cut to 65 bytes.
TEST(UserParams, NameSitsAtItsWireOffset)
{
    _user_params user;
    const std::string name(70, 'n');
    std::memcpy(user.userName, name.data(), sizeof user.userName);
    const auto *raw = reinterpret_cast<const unsigned char *>(&user);
    for (size_t i = 0; i < sizeof user; ++i)
        EXPECT_EQ(raw[i], i >= 69 && i < 134 ? 'n' : 0) << i;
}

} // namespace

} // namespace message_test
