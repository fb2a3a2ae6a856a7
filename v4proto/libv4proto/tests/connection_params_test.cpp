// The settings record's log text: every field in its fixed order, the proxy
// password only as its length.
#include "v4proto_types.h"

#include <gtest/gtest.h>

TEST(ConnectionParams, DefaultsAndText)
{
    // The defaults are not all zero: an unset proxy port prints as -1, while the server port
    // prints as 0.
    v4proto::ConnectionParams p;
    EXPECT_EQ(p.toString(), "serverIp \nserverPort 0\nreconnectCount 0\nreconnectDelaySec 0\npersistentConnect 0\n"
                            "inactiveTimeoutSec 0\nneedCrl 0\nuseProxy 0\nproxyIp \nproxyPort -1\nproxyLogin \n"
                            "proxyPassword len 0\nauthType NoAuth\n");
    p.serverIp = "vpn.example.test";
    p.serverPort = 443;
    p.useProxy = true;
    p.authType = 2;
    p.proxyIp = "10.0.0.1";
    p.proxyPort = 3128;
    p.proxyLogin = "DOM\\user";
    // The printed length counts bytes, not characters: six Cyrillic letters at two bytes each in
    // UTF-8 plus one digit give 13.
    p.proxyPassword = "Секрет1";
    p.reconnectCount = 3;
    p.reconnectDelaySec = 7;
    p.persistentConnect = true;
    p.inactiveTimeoutSec = -1;
    p.needCrl = true;
    const std::string text = p.toString();
    EXPECT_EQ(text, "serverIp vpn.example.test\nserverPort 443\nreconnectCount 3\nreconnectDelaySec 7\n"
                    "persistentConnect 1\ninactiveTimeoutSec -1\nneedCrl 1\nuseProxy 1\nproxyIp 10.0.0.1\n"
                    "proxyPort 3128\nproxyLogin DOM\\user\nproxyPassword len 13\nauthType NTLMAuth\n");
    // Searches for the letters without the digit, so even a partly printed password would be
    // found.
    EXPECT_EQ(text.find("Секрет"), std::string::npos);
}

TEST(ConnectionParams, AuthTypeNames)
{
    // Numbers without a name print as an empty string, leaving "authType " and the line break.
    const std::pair<int32_t, const char *> cases[] = {{0, "NoAuth"}, {1, "BasicAuth"}, {2, "NTLMAuth"}, {3, ""}, {-1, ""}};
    for (const auto &c : cases) {
        v4proto::ConnectionParams p;
        p.authType = c.first;
        const std::string text = p.toString();
        // Cutting from the last "authType" to the end also requires that this field closes the
        // text.
        EXPECT_EQ(text.substr(text.rfind("authType")), std::string("authType ") + c.second + "\n") << c.first;
    }
}
