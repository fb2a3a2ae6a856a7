// The account configuration: the written form of accounts and parameters
// (goldens, with secrets checked against openssl's Magma), the reading rules,
// modify, delete and list, allowed servers with names taken from openssl-made
// certificates, saved key-container secrets, the system file.
#include "config/config.h"
#include "config/secret_text.h"
#include "crypt/hlcrypt_wrapper.h"
#include "datagram_peer.h"
#include "settings_test_util.h"
#include "test_util.h"
#include "vrtcore_settings.h"
#include "write_limit.h"

#include <auth/cert.h>
#include <hlcrypt/hlc_instance.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace config_test {

using vrt::test::Bytes;
using vrt::test::readText;
using vrt::test::TempDir;
using vrt::test::writeText;
using Bit = _Account::Bit;

namespace {

// Copies the characters without a terminator, because the size is passed along with the data.
VrtSecContainer sec(const std::string &text)
{
    VrtSecContainer c;
    c.assign(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return c;
}

// The reverse of sec(): it uses the whole range, so a zero byte would not cut the text short.
std::string str(const VrtSecContainer &c)
{
    return std::string(c.begin(), c.end());
}

// Reads a stored password back as plain text, so the tests can compare it with an ordinary string.
std::string secret(const VrtPasswd &p)
{
    VrtSecContainer c;
    p.getPasswdContainer(c);
    return str(c);
}

VrtPasswd passwd(const std::string &text)
{
    VrtPasswd p;
    p.assign(sec(text));
    return p;
}

// The stored form of a secret as openssl computes it: Magma in CFB mode with
// the 16-byte shift register, each keystream block being the encryption of
// the register's first half (one-block CBC with a zero vector gives the bare
// block cipher). Empty when openssl has no GOST.
std::string opensslStoredForm(const std::string &plain, const TempDir &dir)
{
    // An empty result tells the caller that no reference value is available, so it can skip the
    // check.
    if (!vrt::test::opensslHasGost())
        return {};
    const Bytes key(vrt::settings::kPasswdCipherKey, vrt::settings::kPasswdCipherKey + 32);
    // The register starts as the 16-byte initial vector and holds two 8-byte cipher blocks.
    Bytes reg(vrt::settings::kPasswdCipherIv, vrt::settings::kPasswdCipherIv + 16);
    Bytes out;
    // One round handles 8 bytes, the block size of Magma. A 20-byte secret takes three rounds, the
    // last with 4 bytes.
    for (size_t at = 0; at < plain.size(); at += 8) {
        const std::string in = dir.file("block"), enc = dir.file("block.enc");
        vrt::test::writeFile(in, Bytes(reg.begin(), reg.begin() + 8));
        // Padding has to be off: with it a full 8-byte block would encrypt to 16 bytes.
        const auto r = vrt::test::runOpenssl({"enc", "-magma-cbc", "-nopad", "-K", vrt::test::toHex(key), "-iv",
                                              "0000000000000000", "-in", in, "-out", enc});
        if (r.status != 0)
            return {};
        const Bytes gamma = vrt::test::readFile(enc);
        Bytes block;
        // The second condition shortens the last block, so the output is exactly as long as the
        // plain text.
        for (size_t i = 0; i < 8 && at + i < plain.size(); ++i)
            block.push_back(static_cast<uint8_t>(plain[at + i]) ^ gamma[i]);
        out.insert(out.end(), block.begin(), block.end());
        // The register moves on by one block and takes the new cipher text at its end. That block
        // reaches the first half, and so the cipher, two rounds later. A short last block leaves
        // the register under 16 bytes, which does not matter because the loop ends there.
        reg.erase(reg.begin(), reg.begin() + 8);
        reg.insert(reg.end(), block.begin(), block.end());
    }
    return vrt::config::base64Encode(out.data(), out.size());
}

// Lines of a written file: each (depth, text) pair becomes tabs and text.
std::string lines(const std::vector<std::pair<int, std::string>> &parts)
{
    std::string out;
    // The line (3, "<NAME>a</NAME>") becomes three tabs, the text and a newline. The last line
    // gets its newline too, as the goldens expect.
    for (const auto &[depth, text] : parts)
        out += std::string(static_cast<size_t>(depth), '\t') + text + "\n";
    return out;
}

// Gives each test its own directory with an empty account file and a template. No system file is
// written: constructing a Config makes it from the template.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeText(templatePath, "<CONFIG>\n</CONFIG>\n");
        writeText(path, "<CONFIG>\n</CONFIG>\n");
    }
    // A new object for every call means that a check after a change reads what actually reached
    // the file and not something an earlier object still held.
    Config config() { return Config(path, systemPath, templatePath); }
    // A file of accounts under a PARAMETERS element that moves two defaults.
    void writeAccounts(const std::string &accounts)
    {
        // Port 5555 and LOG_TRAFFIC 1 differ from the built-in 4433 and 0, so a test can tell a
        // value taken from the global parameters from a default.
        writeText(path, "<CONFIG><PARAMETERS><SERVER_PORT>5555</SERVER_PORT><LOG_TRAFFIC>1</LOG_TRAFFIC>"
                        "</PARAMETERS><ACCOUNTS>" +
                            accounts + "</ACCOUNTS></CONFIG>");
    }

    // Must stay ahead of the three paths: members are initialised in the order of declaration, and
    // the paths are built from this one.
    TempDir dir;
    std::string path = dir.file("cfg");
    std::string systemPath = dir.file("system-cfg");
    std::string templatePath = dir.file("defconfig");
};

TEST(ConfigBase64, Rfc4648VectorsAndTolerantDecoding)
{
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (const auto &[plain, text] : vectors) {
        // The length comes from strlen(), so the terminator is not encoded and the empty vector
        // really passes no bytes.
        EXPECT_EQ(vrt::config::base64Encode(reinterpret_cast<const uint8_t *>(plain), strlen(plain)), text);
        EXPECT_EQ(str(vrt::config::base64Decode(text)), plain);
    }
    // Decoding needs no padding and stops at the first character outside the alphabet, '=' and a
    // space included, so "Zm8=Zm9v" gives only "fo". Leftover bits that fill no byte are dropped:
    // "Zm9vY" holds 30 bits, which make the three bytes of "foo".
    const std::pair<const char *, const char *> tolerant[] = {
        {"Zm9vYg", "foob"}, {"Zm9vYmE", "fooba"}, {"Zm9vY", "foo"}, {"Zm8=Zm9v", "fo"}, {"Zm9v YmFy", "foo"},
        {"!Zm9v", ""}};
    for (const auto &[text, plain] : tolerant)
        EXPECT_EQ(str(vrt::config::base64Decode(text)), plain) << text;
}

TEST_F(ConfigFile, ParametersWrittenAndRead)
{
    VrtParamsStruct p;
    strcpy(p.serverAddress, "gw.example");
    // The highest byte is the first number of the address, so 0x0A000001 is written as 10.0.0.1.
    p.localAddress = 0x0A000001;
    // Port 0 is written like any other number here, whereas an account's ports read 0 as no value.
    p.serverPort = 0;
    p.mtu = 1400;
    p.def_account = "office";
    // SetParams writes the fields left untouched as well, with their defaults, such as LOCAL_PORT
    // 7500 and KEY RUTOKEN in the text below.
    config().SetParams(p);
    // The whole file is compared, so the order of the elements, the tabs and the final newline are
    // part of the check.
    EXPECT_EQ(readText(path),
              lines({{0, "<CONFIG>"},
                     {1, "<PARAMETERS>"},
                     {2, "<SERVER_ADDRESS>gw.example</SERVER_ADDRESS>"},
                     {2, "<SERVER_PORT>0</SERVER_PORT>"},
                     {2, "<LOCAL_ADDRESS>10.0.0.1</LOCAL_ADDRESS>"},
                     {2, "<LOCAL_PORT>7500</LOCAL_PORT>"},
                     {2, "<MTU>1400</MTU>"},
                     {2, "<LOG_TRAFFIC>0</LOG_TRAFFIC>"},
                     {2, "<CONNECT_TRY_COUNT>5</CONNECT_TRY_COUNT>"},
                     {2, "<CONNECT_TRY_INTERVAL>10</CONNECT_TRY_INTERVAL>"},
                     {2, "<RECONNECT_ON_LOSS>1</RECONNECT_ON_LOSS>"},
                     {2, "<DISCONNECT_ON_TIMEOUT>0</DISCONNECT_ON_TIMEOUT>"},
                     {2, "<DISABLE_UNPROTECTED>0</DISABLE_UNPROTECTED>"},
                     {2, "<DEF_ACCOUNT>office</DEF_ACCOUNT>"},
                     {2, "<KEY>RUTOKEN</KEY>"},
                     {1, "</PARAMETERS>"},
                     {0, "</CONFIG>"}}));
    VrtParamsStruct back;
    config().GetParams(back);
    // The casts select the plain base part, which can be compared as raw bytes. Strings such as
    // def_account and key hold pointers and have to be compared by value, as below.
    EXPECT_EQ(memcmp(static_cast<_session_params *>(&back), static_cast<_session_params *>(&p), 172), 0);
    EXPECT_EQ(back.def_account, "office");
    EXPECT_EQ(back.key, "RUTOKEN");
}

// Covers what GetParams does with values out of range, with trailing text and with repeated
// elements. Each row's text is placed inside one PARAMETERS element.
TEST_F(ConfigFile, ParameterRules)
{
    struct Case {
        // One row closes PARAMETERS and opens another to get two of them, and the later one wins.
        // The last row gives an address of 200 characters, which fills the 128-byte field and
        // leaves no terminator, so the check passes an explicit length.
        std::string elements;
        std::function<void(const VrtParamsStruct &)> check;
    } cases[] = {
        {"<SERVER_PORT>70000</SERVER_PORT><LOCAL_PORT>-1</LOCAL_PORT>",
         [](const VrtParamsStruct &p) { EXPECT_EQ(p.serverPort, 4433); EXPECT_EQ(p.localPort, 7500); }},
        {"<LOG_TRAFFIC>5</LOG_TRAFFIC><CONNECT_TRY_COUNT>99</CONNECT_TRY_COUNT><RECONNECT_ON_LOSS>2</RECONNECT_ON_LOSS>",
         [](const VrtParamsStruct &p) {
             // The field is set to 1 before the call, so 0 means that a refused LOG_TRAFFIC is
             // overwritten with 0 and not left alone.
             EXPECT_EQ(p.logTraffic, 0u);
             // 99 is refused and gives the default 5, while the 98 in the next row is still taken.
             EXPECT_EQ(p.connectTryCount, 5u);
             EXPECT_EQ(p.reconnectOnLoss, 1u);
         }},
        {"<CONNECT_TRY_COUNT>98</CONNECT_TRY_COUNT><MTU>1300 bytes</MTU><DISABLE_UNPROTECTED>-3</DISABLE_UNPROTECTED>",
         [](const VrtParamsStruct &p) {
             EXPECT_EQ(p.connectTryCount, 98u);
             // The number is read from the start of the text and the rest, " bytes", is ignored.
             EXPECT_EQ(p.mtu, 1300u);
             // Unlike LOG_TRAFFIC, a negative DISABLE_UNPROTECTED leaves the value the caller had
             // put in.
             EXPECT_EQ(p.disableUnprotected, 7u);
         }},
        {"<LOCAL_ADDRESS>*.*.*.*</LOCAL_ADDRESS>", [](const VrtParamsStruct &p) { EXPECT_EQ(p.localAddress, 9u); }},
        {"<LOCAL_ADDRESS>192.168.1.2</LOCAL_ADDRESS>",
         [](const VrtParamsStruct &p) { EXPECT_EQ(p.localAddress, 0xC0A80102u); }},
        {"<SERVER_PORT>1</SERVER_PORT></PARAMETERS><PARAMETERS><SERVER_PORT>2</SERVER_PORT>",
         [](const VrtParamsStruct &p) { EXPECT_EQ(p.serverPort, 2); }},
        {"<SERVER_ADDRESS>" + std::string(200, 'a') + "</SERVER_ADDRESS>",
         [](const VrtParamsStruct &p) { EXPECT_EQ(std::string(p.serverAddress, 128), std::string(128, 'a')); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.elements);
        writeText(path, "<CONFIG><PARAMETERS>" + c.elements + "</PARAMETERS></CONFIG>");
        VrtParamsStruct p;
        // These starting values differ from the defaults, so a field that was left alone can be
        // told from one that was reset.
        p.logTraffic = 1;
        p.localAddress = 9;
        p.disableUnprotected = 7;
        config().GetParams(p);
        c.check(p);
    }
}

// An account of the newer protocol with two connections, one over TCP without a proxy and one over
// UDP with a proxy of its own.
_Account officeAccount()
{
    _Account a("office");
    // The mask says which fields count as given. RasVersion is left out on purpose of the check
    // below, where the version is still written, and the server and login bits are set although
    // the newer form has no such elements at account level.
    a.presenceMask = Bit::Cert | Bit::User | Bit::LocalPort | Bit::Mtu | Bit::ProxyIp | Bit::ProxyPort |
                     Bit::KeyPassword | Bit::KeyPin | Bit::AuthType | Bit::KeyMeta | Bit::ServerAddress |
                     Bit::ServerPort | Bit::UserLogin;
    a.cert = "000a";
    a.user = "ivanov";
    a.params.localPort = 7501;
    a.params.mtu = 1400;
    a.params.proxyIp = "10.1.1.1";
    a.params.proxyPort = 3128;
    // The 20 characters are not a multiple of the 8-byte cipher block, so the stored form also
    // covers a partial last block.
    a.password = passwd("key password 20 byte");
    a.pin = passwd("1234");
    // Contains characters that are special in markup, which must be escaped in the file and come
    // back unchanged.
    a.keyMeta = "a<b&c";
    a.params.serverAddressText = "vpn.example";
    ConnectionConfigStruct c;
    c.name = "main";
    c.serverAddressText = "vpn.example";
    c.tcp = true;
    c.note = "note";
    // push_back stores a copy, so the same object can be refilled for the second connection.
    a.connections.push_back(c);
    c.name = "spare";
    c.serverAddressText = "spare.example";
    c.tcp = false;
    // Without this the note of the first connection would carry over; the second is meant to show
    // how an empty note is written.
    c.note.clear();
    c.proxyIp = "10.2.2.2";
    c.proxyPort = 8080;
    c.proxyLogin = "proxy-user";
    c.proxyPassword = "proxy-pass";
    a.connections.push_back(c);
    return a;
}

TEST_F(ConfigFile, NewerProtocolAccountWrittenForm)
{
    // The expected secrets come from openssl and not from the project's own cipher, so an error
    // shared by writing and reading would still show.
    const std::string password = opensslStoredForm("key password 20 byte", dir);
    const std::string pin = opensslStoredForm("1234", dir);
    if (password.empty())
        GTEST_SKIP() << "openssl without GOST";
    _Account a = officeAccount();
    ASSERT_EQ(config().AddAccount(a), 0);
    // The server address, port and login of the account do not appear at account level in this
    // form, though their bits are set. The proxy elements are written only for the connection that
    // has a proxy.
    EXPECT_EQ(readText(path), lines({{0, "<CONFIG>"},
                                     {1, "<ACCOUNTS>"},
                                     {2, "<ACCOUNT>"},
                                     {3, "<NAME>office</NAME>"},
                                     {3, "<RAS_VERSION>4</RAS_VERSION>"},
                                     {3, "<CERT>000a</CERT>"},
                                     {3, "<USER>ivanov</USER>"},
                                     {3, "<LOCAL_PORT>7501</LOCAL_PORT>"},
                                     {3, "<MTU>1400</MTU>"},
                                     {3, "<PROXY_IP>10.1.1.1</PROXY_IP>"},
                                     {3, "<PROXY_PORT>3128</PROXY_PORT>"},
                                     {3, "<KEY_PASSWORD>" + password + "</KEY_PASSWORD>"},
                                     {3, "<KEY_PIN>" + pin + "</KEY_PIN>"},
                                     {3, "<AUTH_TYPE>0</AUTH_TYPE>"},
                                     {3, "<KEY_META>a&lt;b&amp;c</KEY_META>"},
                                     {3, "<CONNECTIONS>"},
                                     {4, "<CONNECTION>"},
                                     {5, "<NAME>main</NAME>"},
                                     {5, "<SERVER_ADDRESS>vpn.example</SERVER_ADDRESS>"},
                                     {5, "<TCP_PORT>443</TCP_PORT>"},
                                     {5, "<UDP_PORT>4433</UDP_PORT>"},
                                     {5, "<CONNECTION_TYPE>TCP</CONNECTION_TYPE>"},
                                     {5, "<NOTE>note</NOTE>"},
                                     {4, "</CONNECTION>"},
                                     {4, "<CONNECTION>"},
                                     {5, "<NAME>spare</NAME>"},
                                     {5, "<SERVER_ADDRESS>spare.example</SERVER_ADDRESS>"},
                                     {5, "<TCP_PORT>443</TCP_PORT>"},
                                     {5, "<UDP_PORT>4433</UDP_PORT>"},
                                     {5, "<CONNECTION_TYPE>UDP</CONNECTION_TYPE>"},
                                     {5, "<NOTE></NOTE>"},
                                     {5, "<PROXY_IP>10.2.2.2</PROXY_IP>"},
                                     {5, "<PROXY_PORT>8080</PROXY_PORT>"},
                                     {5, "<PROXY_AUTH>noauth</PROXY_AUTH>"},
                                     {5, "<PROXY_LOGIN>proxy-user</PROXY_LOGIN>"},
                                     {5, "<PROXY_PASSWORD>proxy-pass</PROXY_PASSWORD>"},
                                     {4, "</CONNECTION>"},
                                     {3, "</CONNECTIONS>"},
                                     {2, "</ACCOUNT>"},
                                     {1, "</ACCOUNTS>"},
                                     {0, "</CONFIG>"}}));

    // Read back: the account's own values over the global parameters.
    _Account back("office");
    ASSERT_EQ(config().GetAccount(back), 0);
    EXPECT_EQ(back.params.rasVersion, 4u);
    EXPECT_EQ(back.cert, "000a");
    EXPECT_EQ(back.user, "ivanov");
    EXPECT_EQ(back.params.localPort, 7501);
    // No SERVER_PORT was written, so this is the default and not a value from the account.
    EXPECT_EQ(back.params.serverPort, 4433);
    EXPECT_EQ(secret(back.password), "key password 20 byte");
    EXPECT_EQ(secret(back.pin), "1234");
    EXPECT_EQ(back.keyMeta, "a<b&c");
    // After reading, the mask tells which elements were found. RasVersion has joined, while
    // ServerAddress, ServerPort and UserLogin are gone because nothing was written for them.
    EXPECT_EQ(back.presenceMask, Bit::RasVersion | Bit::Cert | Bit::User | Bit::LocalPort | Bit::Mtu |
                                     Bit::ProxyIp | Bit::ProxyPort | Bit::KeyPassword | Bit::KeyPin |
                                     Bit::AuthType | Bit::KeyMeta);
    // Stops the test here if the count is wrong, since the lines below index the list.
    ASSERT_EQ(back.connections.size(), 2u);
    EXPECT_TRUE(back.connections[0].tcp);
    EXPECT_EQ(back.connections[0].note, "note");
    // A connection has no version element of its own and takes the account's.
    EXPECT_EQ(back.connections[0].rasVersion, 4u);
    EXPECT_EQ(back.connections[1].serverAddressText, "spare.example");
    EXPECT_EQ(back.connections[1].proxyPassword, "proxy-pass");
    EXPECT_EQ(back.connections[1].note, "");
}

// Version 3 keeps the server address, port and connection type in the account itself, where
// version 4 puts them into the connections.
TEST_F(ConfigFile, OlderProtocolAccountWrittenForm)
{
    _Account a("legacy");
    a.presenceMask = Bit::RasVersion | Bit::ServerAddress | Bit::ServerPort | Bit::ConnectionType |
                     Bit::LocalAddress | Bit::UserPassword | Bit::Cert;
    // Cert is in both masks, and clearing wins: the golden has no CERT element although a.cert is
    // set.
    a.clearMask = Bit::Cert;
    a.cert = "0001";
    a.params.rasVersion = 3;
    a.params.serverAddressText = "gw.example";
    a.params.serverPort = 5000;
    a.params.tcp = true;
    // Address 0 stands for any address and is written as "*.*.*.*".
    a.params.localAddress = 0;
    // The text below has AUTH_TYPE although its bit is not set, and an empty connection list still
    // gives both tags, the closing one without tabs.
    ASSERT_EQ(config().AddAccount(a), 0);
    // Password of length 0: neither secret element.
    EXPECT_EQ(readText(path), lines({{0, "<CONFIG>"},
                                     {1, "<ACCOUNTS>"},
                                     {2, "<ACCOUNT>"},
                                     {3, "<NAME>legacy</NAME>"},
                                     {3, "<RAS_VERSION>3</RAS_VERSION>"},
                                     {3, "<SERVER_ADDRESS>gw.example</SERVER_ADDRESS>"},
                                     {3, "<SERVER_PORT>5000</SERVER_PORT>"},
                                     {3, "<CONNECTION_TYPE>TCP</CONNECTION_TYPE>"},
                                     {3, "<LOCAL_ADDRESS>*.*.*.*</LOCAL_ADDRESS>"},
                                     {3, "<AUTH_TYPE>0</AUTH_TYPE>"},
                                     {3, "<CONNECTIONS>"},
                                     {0, "</CONNECTIONS>"},
                                     {2, "</ACCOUNT>"},
                                     {1, "</ACCOUNTS>"},
                                     {0, "</CONFIG>"}}));
    // Without the type bit the type is UDP whatever `tcp` says.
    _Account udp("udp");
    udp.presenceMask = Bit::RasVersion;
    udp.params.rasVersion = 3;
    udp.params.tcp = true;
    ASSERT_EQ(config().AddAccount(udp), 0);
    _Account back("udp");
    ASSERT_EQ(config().GetAccount(back), 0);
    EXPECT_FALSE(back.params.tcp);
    // The type was written as UDP even though its bit was not set, so reading finds the element
    // and sets the bit.
    EXPECT_TRUE(back.presenceMask & Bit::ConnectionType);
    _Account legacy("legacy");
    ASSERT_EQ(config().GetAccount(legacy), 0);
    EXPECT_EQ(legacy.params.serverAddressText, "gw.example");
    EXPECT_STREQ(legacy.params.serverAddress, "gw.example");
    // The any-address text was written but is not taken when read, so the bit stays off and the
    // round trip does not restore it.
    EXPECT_FALSE(legacy.presenceMask & Bit::LocalAddress);
}

TEST_F(ConfigFile, AddRefusesATakenName)
{
    // The file has no ACCOUNTS element yet, so the first add has to create it.
    writeText(path, "<CONFIG><OTHER>x</OTHER></CONFIG>");
    _Account a("office");
    ASSERT_EQ(config().AddAccount(a), 0);
    const std::string once = readText(path);
    EXPECT_NE(once.find("<ACCOUNTS>"), std::string::npos);
    EXPECT_EQ(config().AddAccount(a), vrt::config::kAlreadyExists);
    // A refused add leaves the file byte for byte as it was.
    EXPECT_EQ(readText(path), once);
}

// Each row is read as an account under the global parameters of writeAccounts(). The presence mask
// shows whether a value came from the account or was inherited.
TEST_F(ConfigFile, AccountReadingRules)
{
    struct Case {
        const char *what;
        std::string elements;
        std::function<void(const _Account &)> check;
    } cases[] = {
        {"no RAS_VERSION reads as the older protocol", "",
         [](const _Account &a) {
             // A fresh _Account starts with version 4, so the 3 is set by reading an account that
             // names no version. The empty mask below shows that it does not count as given.
             EXPECT_EQ(a.params.rasVersion, 3u);
             EXPECT_EQ(a.presenceMask, 0u);
             EXPECT_TRUE(a.connections.empty());
         }},
        {"ports 0 and 70000 keep the global value",
         "<SERVER_PORT>0</SERVER_PORT><LOCAL_PORT>70000</LOCAL_PORT><PROXY_PORT>70000</PROXY_PORT>",
         [](const _Account &a) {
             // 5555 comes from the PARAMETERS element; LOCAL_PORT is not set there, so the next
             // line expects the built-in 7500.
             EXPECT_EQ(a.params.serverPort, 5555);
             EXPECT_EQ(a.params.localPort, 7500);
             EXPECT_EQ(a.params.proxyPort, 0);
             EXPECT_EQ(a.presenceMask, 0u);
         }},
        {"LOG_TRAFFIC 5 and the any-address text are refused",
         "<LOG_TRAFFIC>5</LOG_TRAFFIC><LOCAL_ADDRESS>*.*.*.*</LOCAL_ADDRESS><CONNECT_TRY_COUNT>99</CONNECT_TRY_COUNT>",
         [](const _Account &a) {
             // The refused 5 leaves the global 1 in place, where the same text in PARAMETERS gives
             // 0.
             EXPECT_EQ(a.params.logTraffic, 1u);
             EXPECT_EQ(a.params.localAddress, 0u);
             EXPECT_EQ(a.params.connectTryCount, 5u);
             EXPECT_EQ(a.presenceMask, 0u);
         }},
        {"values in range are taken, the first of a name wins",
         "<RAS_VERSION>4</RAS_VERSION><MTU>1300</MTU><MTU>1200</MTU><AUTH_TYPE>1</AUTH_TYPE>"
         "<CONNECTION_TYPE>3.7 tcp</CONNECTION_TYPE><LOCAL_ADDRESS>10.0.0.2</LOCAL_ADDRESS>",
         [](const _Account &a) {
             EXPECT_EQ(a.params.rasVersion, 4u);
             // The first of two equal elements wins inside an account, while of two PARAMETERS
             // elements the later one does.
             EXPECT_EQ(a.params.mtu, 1300u);
             EXPECT_EQ(a.authType, 1);
             EXPECT_TRUE(a.params.tcp);
             EXPECT_EQ(a.params.localAddress, 0x0A000002u);
             EXPECT_EQ(a.presenceMask, Bit::RasVersion | Bit::Mtu | Bit::AuthType | Bit::ConnectionType |
                                           Bit::LocalAddress);
         }},
        {"a long server address fills the fixed field without terminator",
         "<SERVER_ADDRESS>" + std::string(130, 's') + "</SERVER_ADDRESS><AUTH_TYPE>-1</AUTH_TYPE>",
         [](const _Account &a) {
             // The string keeps all 130 characters. Only the fixed field is cut to 128, and it has
             // to be read with an explicit length.
             EXPECT_EQ(a.params.serverAddressText, std::string(130, 's'));
             EXPECT_EQ(std::string(a.params.serverAddress, 128), std::string(128, 's'));
             // AUTH_TYPE -1 is refused: the type stays 0 and its bit is missing from the mask
             // below.
             EXPECT_EQ(a.authType, 0);
             EXPECT_EQ(a.presenceMask, Bit::ServerAddress);
         }},
        {"connections start from their defaults and take the account's version",
         "<RAS_VERSION>4</RAS_VERSION><CONNECTIONS><CONNECTION><NAME>a</NAME><TCP_PORT>0</TCP_PORT>"
         "<UDP_PORT>9000</UDP_PORT></CONNECTION></CONNECTIONS><CONNECTIONS><CONNECTION><NAME>b</NAME>"
         "<CONNECTION_TYPE>tcp</CONNECTION_TYPE></CONNECTION></CONNECTIONS>",
         [](const _Account &a) {
             // Connections from both CONNECTIONS elements end up in one list, in file order.
             ASSERT_EQ(a.connections.size(), 2u);
             EXPECT_EQ(a.connections[0].name, "a");
             EXPECT_EQ(a.connections[0].tcpPort, 443);
             EXPECT_EQ(a.connections[0].udpPort, 9000);
             EXPECT_EQ(a.connections[0].proxyAuth, "noauth");
             // The global port 5555 does not reach the connections; they start from their own
             // defaults.
             EXPECT_EQ(a.connections[0].serverPort, 4433);
             EXPECT_EQ(a.connections[0].rasVersion, 4u);
             EXPECT_TRUE(a.connections[1].tcp);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeAccounts("<ACCOUNT><NAME>a</NAME>" + c.elements + "</ACCOUNT>");
        _Account a("a");
        ASSERT_EQ(config().GetAccount(a), 0);
        c.check(a);
    }
}

TEST_F(ConfigFile, AccountLookup)
{
    _Account missing("nobody");
    // A file without accounts gives a different code from a file in which the name is not found,
    // as the second lookup shows.
    EXPECT_EQ(config().GetAccount(missing), vrt::config::kNoAccounts);
    writeAccounts("<ACCOUNT><NAME>only</NAME><USER>u</USER></ACCOUNT>");
    EXPECT_EQ(config().GetAccount(missing), vrt::config::kNoSuchAccount);
    // Without a name, the one account there is.
    _Account unnamed;
    ASSERT_EQ(config().GetAccount(unnamed), 0);
    // The lookup fills in the account's values but does not tell the caller which name it had.
    EXPECT_EQ(unnamed.name, "");
    EXPECT_EQ(unnamed.user, "u");
    // Any NAME of an account matches.
    writeAccounts("<ACCOUNT><NAME>first</NAME><NAME>alias</NAME></ACCOUNT><ACCOUNT><NAME>b</NAME></ACCOUNT>");
    _Account alias("alias");
    EXPECT_EQ(config().GetAccount(alias), 0);
    // With two accounts an empty name no longer picks one, so the call fails instead of taking the
    // first.
    EXPECT_EQ(config().GetAccount(unnamed), vrt::config::kNoSuchAccount);
}

TEST_F(ConfigFile, SecretsReadBack)
{
    // Encrypts with the project's own cipher, so this test also runs without openssl. The check
    // inside is an EXPECT because ASSERT cannot be used in a function that returns a value.
    auto stored = [](const std::string &plain) {
        VrtSecContainer cipher;
        EXPECT_EQ(HLCryptWrapper::gost15_encrypt_cfb_simple(sec(plain), cipher), 0);
        return vrt::config::base64Encode(cipher.data(), cipher.size());
    };
    // The 66 characters are more than the password holder accepts.
    const std::string userPw = stored("user-pw"), keyPw = stored("key-pw"), longPw = stored(std::string(66, 'x'));
    writeAccounts("<ACCOUNT><NAME>a</NAME><USER_PASSWORD>" + userPw + "</USER_PASSWORD><KEY_PASSWORD>" + keyPw +
                  "</KEY_PASSWORD><KEY_PIN>" + longPw + "</KEY_PIN></ACCOUNT>");
    _Account a("a");
    // The old PIN is put in first, so the test can see that a refused secret does not wipe what
    // was there.
    a.pin = passwd("old");
    ASSERT_EQ(config().GetAccount(a), 0);
    // Both password elements fill the one password, the key password last.
    EXPECT_EQ(secret(a.password), "key-pw");
    // A secret too long for its holder is refused; its bit still tells it was there.
    EXPECT_EQ(secret(a.pin), "old");
    EXPECT_EQ(a.presenceMask, Bit::UserPassword | Bit::KeyPassword | Bit::KeyPin);
}

// A change is laid over the stored account: fields in presenceMask are replaced, fields in
// clearMask are removed, and the others are carried over.
TEST_F(ConfigFile, ModifyCarriesOverAndClears)
{
    _Account a = officeAccount();
    ASSERT_EQ(config().AddAccount(a), 0);

    _Account change("office");
    change.presenceMask = Bit::User;
    change.user = "petrov";
    change.clearMask = Bit::KeyPin;
    // The empty second argument keeps the name. The true makes the connection list in change
    // replace the stored one, so the two old connections go.
    ASSERT_EQ(config().ModifyAccount(change, "", true), 0);
    _Account back("office");
    ASSERT_EQ(config().GetAccount(back), 0);
    EXPECT_EQ(back.user, "petrov");
    EXPECT_EQ(back.cert, "000a");
    EXPECT_EQ(back.params.mtu, 1400u);
    EXPECT_EQ(back.keyMeta, "a<b&c");
    EXPECT_EQ(secret(back.password), "key password 20 byte");
    // Clearing removes the element, so both the secret and its presence bit are gone after
    // reading.
    EXPECT_EQ(back.pin.size(), 0u);
    EXPECT_FALSE(back.presenceMask & Bit::KeyPin);
    // The list given is stored exactly: none here.
    EXPECT_TRUE(back.connections.empty());

    _Account renamed("office");
    // Both masks are empty, so only the name changes; the old one is no longer found and the user
    // set above comes along.
    ASSERT_EQ(config().ModifyAccount(renamed, "home", true), 0);
    _Account old("office"), moved("home");
    EXPECT_EQ(config().GetAccount(old), vrt::config::kNoSuchAccount);
    ASSERT_EQ(config().GetAccount(moved), 0);
    EXPECT_EQ(moved.user, "petrov");
}

TEST_F(ConfigFile, ModifyRefusals)
{
    _Account a("a"), b("b");
    ASSERT_EQ(config().AddAccount(a), 0);
    ASSERT_EQ(config().AddAccount(b), 0);
    const std::string before = readText(path);
    _Account change("a");
    EXPECT_EQ(config().ModifyAccount(change, "b", false), vrt::config::kAlreadyExists);
    // The account's own name counts as taken too, so a caller that wants to keep the name passes
    // an empty string.
    EXPECT_EQ(config().ModifyAccount(change, "a", false), vrt::config::kAlreadyExists);
    _Account ghost("ghost");
    EXPECT_EQ(config().ModifyAccount(ghost, "", false), vrt::config::kNoSuchAccount);
    // None of the three refusals may touch the file.
    EXPECT_EQ(readText(path), before);
}

// With false as the last argument the stored connections stay, and the server address in the
// change is added as a new connection unless one already has it.
TEST_F(ConfigFile, ModifyAddsTheServerAsAConnection)
{
    _Account a("office");
    a.presenceMask = Bit::RasVersion;
    a.params.rasVersion = 4;
    ConnectionConfigStruct c;
    c.name = "main";
    c.serverAddressText = "vpn.example";
    a.connections.push_back(c);
    ASSERT_EQ(config().AddAccount(a), 0);

    struct Case {
        const char *address;
        const char *paramsName;
        // The rows build on each other, because each one changes the file the previous one left.
        // The name of an added connection is params.name or, if that is empty, "ras_" followed by
        // the address.
        std::vector<std::string> names;
    } cases[] = {
        {"vpn.example", "", {"main"}},
        {"new.example", "", {"main", "ras_new.example"}},
        {"other.example", "chosen", {"main", "ras_new.example", "chosen"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.address);
        _Account change("office");
        // Only the address is marked as given; the version and the connections come from the
        // stored account.
        change.presenceMask = Bit::ServerAddress;
        change.params.serverAddressText = k.address;
        change.params.name = k.paramsName;
        ASSERT_EQ(config().ModifyAccount(change, "", false), 0);
        _Account back("office");
        ASSERT_EQ(config().GetAccount(back), 0);
        std::vector<std::string> names;
        for (const auto &conn : back.connections)
            names.push_back(conn.name);
        EXPECT_EQ(names, k.names);
    }
}

// The store that replaces the account fails (the file-size limit cuts the
// write): the old account is still there, whole.
TEST_F(ConfigFile, FailedModifyKeepsTheAccount)
{
    _Account a("office");
    a.presenceMask = Bit::User;
    a.user = "ivanov";
    ASSERT_EQ(config().AddAccount(a), 0);
    const std::string before = readText(path);
    // The limit leaves 8 bytes more than the old file needs, so the old text would fit but the new
    // one, with a 500-character KEY_META, cannot be written in full.
    const std::string error = vrt::test::errorUnderWriteLimit(before.size() + 8, [&] {
        _Account change("office");
        change.presenceMask = Bit::KeyMeta;
        change.keyMeta = std::string(500, 'm');
        Config(path, systemPath, templatePath).ModifyAccount(change, "", true);
    });
    EXPECT_EQ(error, "write failed");
    EXPECT_EQ(readText(path), before);
}

TEST_F(ConfigFile, DeleteAndList)
{
    // The data has an account without a name, the name "a" twice and a second ACCOUNTS element, to
    // cover all of them in one listing.
    writeText(path, "<CONFIG><ACCOUNTS><ACCOUNT><NAME>a</NAME><CERT>0003</CERT></ACCOUNT>"
                    "<ACCOUNT><USER>nameless</USER></ACCOUNT><ACCOUNT><NAME>b</NAME></ACCOUNT>"
                    "<ACCOUNT><NAME>a</NAME><USER>second a</USER></ACCOUNT></ACCOUNTS>"
                    "<ACCOUNTS><ACCOUNT><NAME>ras_gw</NAME></ACCOUNT></ACCOUNTS></CONFIG>");
    // The list starts with one element that is missing from the result below, so ListAccounts
    // replaces the contents and does not append.
    std::vector<_Account> list(1);
    config().ListAccounts(list);
    std::vector<std::string> names;
    for (const _Account &a : list)
        names.push_back(a.name + "/" + a.cert);
    // An account without NAME is left out; a repeated name reads the first.
    EXPECT_EQ(names, (std::vector<std::string>{"a/0003", "b/", "a/0003", "ras_gw/"}));

    _Account ghost("ghost");
    // Nothing matches, so no account is removed.
    EXPECT_EQ(config().DelAccount(ghost), vrt::config::kNoSuchAccount);
    // The file is rewritten even so.
    EXPECT_EQ(readText(path).rfind("<CONFIG>\n", 0), 0u);

    _Account a("a");
    ASSERT_EQ(config().DelAccount(a), 0);
    // DelAccount hands the values of the removed account back in its argument.
    EXPECT_EQ(a.cert, "0003");
    EXPECT_TRUE(a.presenceMask & Bit::Cert);
    config().ListAccounts(list);
    names.clear();
    for (const _Account &x : list)
        names.push_back(x.name + "/" + x.user);
    // Only the first "a" was removed. The second one, hidden behind it before, is now what the
    // name reads.
    EXPECT_EQ(names, (std::vector<std::string>{"b/", "a/second a", "ras_gw/"}));
}

// Each listed account reads as GetAccount reads its (first) name: a name
// that an earlier account also carries, as its second NAME, reads that
// account; an empty NAME is no name, so its account is left out. The
// listing with the parameters gives the same list.
TEST_F(ConfigFile, ListingReadsEachNameAsLookupDoes)
{
    // The first account answers to both x and y, and the second is also called y, so its name
    // leads to the first account.
    writeText(path, "<CONFIG><PARAMETERS><DEF_ACCOUNT>y</DEF_ACCOUNT><MTU>1300</MTU></PARAMETERS>"
                    "<ACCOUNTS><ACCOUNT><NAME>x</NAME><NAME>y</NAME><USER>u1</USER></ACCOUNT>"
                    "<ACCOUNT><NAME>y</NAME><USER>u2</USER></ACCOUNT>"
                    "<ACCOUNT><NAME></NAME><USER>e1</USER></ACCOUNT></ACCOUNTS>"
                    "<ACCOUNTS><ACCOUNT><NAME></NAME><USER>e2</USER></ACCOUNT></ACCOUNTS></CONFIG>");
    // The MTU is part of the summary because no account sets it: 1300 shows that the global
    // parameters reached each listed account.
    auto summary = [](const std::vector<_Account> &list) {
        std::vector<std::string> out;
        for (const _Account &a : list)
            out.push_back(a.name + "/" + a.user + "/" + std::to_string(a.params.mtu));
        return out;
    };
    // The second entry has the name y but the user u1, as a lookup of y finds the first account.
    const std::vector<std::string> expected{"x/u1/1300", "y/u1/1300"};
    std::vector<_Account> list;
    config().ListAccounts(list);
    EXPECT_EQ(summary(list), expected);
    for (const _Account &listed : list) {
        // Repeats the lookup for each listed name and compares the user and the mask, so the
        // listing and GetAccount cannot drift apart.
        _Account alone(listed.name);
        ASSERT_EQ(config().GetAccount(alone), 0);
        EXPECT_EQ(alone.user, listed.user) << listed.name;
        EXPECT_EQ(alone.presenceMask, listed.presenceMask) << listed.name;
    }
    VrtParamsStruct params;
    // This form also returns the global parameters. The list still holds the earlier result and
    // must come out the same, not doubled.
    config().ListAccounts(list, params);
    EXPECT_EQ(summary(list), expected);
    EXPECT_EQ(params.def_account, "y");
    EXPECT_EQ(params.mtu, 1300u);
}

TEST(ConfigStructs, ConnectionTypeAndCopy)
{
    // Case does not matter and "3.7 tcp" counts as TCP, but a leading space makes the text UDP, as
    // does an empty one.
    const std::pair<const char *, bool> types[] = {{"tcp", true}, {"3.7 tcp", true}, {"TCP", true},
                                                   {"udp", false}, {" tcp", false}, {"", false}};
    for (const auto &[text, tcp] : types) {
        ConnectionConfigStruct c;
        // The function changes its argument, so it needs a string variable and cannot take the
        // literal.
        std::string t = text;
        EXPECT_EQ(c.setConnTypeFromStr(t), tcp) << text;
        EXPECT_EQ(c.tcp, tcp);
    }
    std::string lower = "3.7 tcp";
    ConnectionConfigStruct c;
    c.setConnTypeFromStr(lower);
    // The caller's own string is turned to upper case as a side effect.
    EXPECT_EQ(lower, "3.7 TCP");

    // The fixed field is copied up to its first zero byte.
    ConnectionConfigStruct src;
    // Copies ten bytes: "ab", a zero and the seven letters of "garbage", without the terminator of
    // the literal.
    memcpy(src.serverAddress, "ab\0garbage", 10);
    ConnectionConfigStruct copy(src), assigned;
    assigned = src;
    // The length 10 is given so that the string does not end at the first zero. It shows that the
    // letters after that zero were not copied but are zeros in the new object.
    EXPECT_EQ(std::string(copy.serverAddress, 10), std::string("ab\0\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(std::string(assigned.serverAddress, 10), std::string("ab\0\0\0\0\0\0\0\0", 10));

    _Account account;
    EXPECT_EQ(account.params.proxyAuth, "noauth");
    EXPECT_EQ(account.params.tcpPort, 443);
    EXPECT_EQ(account.params.udpPort, 4433);
    EXPECT_EQ(account.params.rasVersion, 4u);
    EXPECT_EQ(account.authType, 0);
}

// Has openssl make a self-signed certificate with the given subject and returns that subject as
// the certificate parser reads it. The result is empty if openssl or the parser fails, which the
// caller's check of commonName then reports.
DistinguishedName certificateName(const TempDir &dir, const std::string &subject)
{
    const std::string der = dir.file("cert.der");
    const auto r = vrt::test::runOpenssl({"req", "-x509", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A",
                                          "-nodes", "-keyout", dir.file("key.pem"), "-subj", subject, "-days", "30",
                                          "-outform", "DER", "-out", der});
    if (r.status != 0)
        return {};
    const Bytes bytes = vrt::test::readFile(der);
    // The container is built from a start and an end pointer, not from a pointer and a length.
    SecContainer blob(bytes.data(), bytes.data() + bytes.size());
    Cert cert(blob);
    return cert.state == PkiProperties::Parsed ? cert.props.subject : DistinguishedName{};
}

TEST_F(ConfigFile, AllowedServers)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    ASSERT_EQ(hlcInit(), 0);
    DistinguishedName full =
        certificateName(dir, "/CN=Access Server/C=RU/ST=Moscow/L=Moscow/street=Tverskaya 1/O=Varmonde/OU=Gateways");
    DistinguishedName bare = certificateName(dir, "/CN=Bare Server");
    ASSERT_EQ(full.commonName, "Access Server");
    ASSERT_EQ(full.street, "Tverskaya 1");
    // The name identifies the entry in the configuration and does not come from the certificate's
    // subject.
    full.name = "gateway-1";
    bare.name = "gateway-2";
    // The written form has no element for the surname, so it has to be missing from the file and
    // empty in the listing.
    full.surname = "not stored";

    ASSERT_EQ(config().AddServer(full), 0);
    ASSERT_EQ(config().AddServer(bare), 0);
    const std::string stored = readText(path);
    // The elements have a fixed order that differs from the order in the subject, and empty fields
    // are left out, so the second server has only its name and CN.
    EXPECT_NE(stored.find(lines({{2, "<SERVER>"},
                                 {3, "<NAME>gateway-1</NAME>"},
                                 {3, "<CN>Access Server</CN>"},
                                 {3, "<C>RU</C>"},
                                 {3, "<O>Varmonde</O>"},
                                 {3, "<OU>Gateways</OU>"},
                                 {3, "<L>Moscow</L>"},
                                 {3, "<ST>Moscow</ST>"},
                                 {3, "<STREET>Tverskaya 1</STREET>"},
                                 {2, "</SERVER>"},
                                 {2, "<SERVER>"},
                                 {3, "<NAME>gateway-2</NAME>"},
                                 {3, "<CN>Bare Server</CN>"},
                                 {2, "</SERVER>"}})),
              std::string::npos)
        << stored;

    DistinguishedName again = bare, unnamed = bare;
    unnamed.name.clear();
    EXPECT_EQ(config().AddServer(again), vrt::config::kAlreadyExists);
    // A server without a name is refused with another code than a repeated one.
    EXPECT_EQ(config().AddServer(unnamed), vrt::config::kUnknownError);
    DistinguishedName ghost;
    ghost.name = "ghost";
    EXPECT_EQ(config().DelServer(ghost), vrt::config::kEntryNotFound);
    // The refused adds and the failed delete leave the file as it was.
    EXPECT_EQ(readText(path), stored);

    std::vector<DistinguishedName> list(1);
    // ListServers appends to the list it is given, where ListAccounts replaces it; the entry put
    // in here must survive.
    list[0].name = "kept";
    config().ListServers(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "kept");
    EXPECT_EQ(list[1].name, "gateway-1");
    EXPECT_EQ(list[1].organizationalUnit, "Gateways");
    EXPECT_EQ(list[1].stateOrProvince, "Moscow");
    EXPECT_EQ(list[1].surname, "");
    EXPECT_EQ(list[2].commonName, "Bare Server");
    EXPECT_EQ(list[2].country, "");

    EXPECT_EQ(config().DelServer(full), 0);
    // Needed because listing appends: without it the old three entries would still be there.
    list.clear();
    config().ListServers(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "gateway-2");
}

// Secrets are kept by slot number, passwords and PINs apart from each other; the last argument of
// each call is true for the PIN.
TEST_F(ConfigFile, SavedSecrets)
{
    // This may be empty without GOST support. Only the comparison with the written text is skipped
    // then, and the rest of the test still runs.
    const std::string expected = opensslStoredForm("slot secret", dir);
    Config c = config();
    ASSERT_TRUE(c.SaveKeyContainerPassword(10, sec("first"), false));
    // Saving to the same slot again replaces the first secret, which is why two entries are
    // counted below and not three.
    ASSERT_TRUE(c.SaveKeyContainerPassword(10, sec("slot secret"), false));
    ASSERT_TRUE(c.SaveKeyContainerPassword(10, sec("pin"), true));
    ASSERT_TRUE(c.SaveKeyContainerPassword(11, sec("eleven"), false));
    const std::string text = readText(path);
    // One entry per slot, the last secret saved.
    size_t entries = 0;
    // The closing bracket in the search text keeps longer tag names that begin the same way from
    // being counted.
    for (size_t at = text.find("<SAVED_PASSWORD>"); at != std::string::npos; at = text.find("<SAVED_PASSWORD>", at + 1))
        ++entries;
    EXPECT_EQ(entries, 2u);
    if (!expected.empty()) {
        // The slot number is written as four lower-case hexadecimal digits, so slot 10 becomes
        // 000a.
        EXPECT_NE(text.find(lines({{2, "<SAVED_PASSWORD>"},
                                   {3, "<CERT>000a</CERT>"},
                                   {3, "<KEY_PASSWORD>" + expected + "</KEY_PASSWORD>"},
                                   {2, "</SAVED_PASSWORD>"}})),
                  std::string::npos)
            << text;
    }
    EXPECT_NE(text.find("<SAVED_PINS>"), std::string::npos);

    VrtSecContainer out = sec("untouched");
    ASSERT_TRUE(c.GetKeyContainerPassword(10, out, false));
    EXPECT_EQ(str(out), "slot secret");
    ASSERT_TRUE(c.GetKeyContainerPassword(10, out, true));
    EXPECT_EQ(str(out), "pin");
    // Set again because the calls above filled it; the failing calls below must leave it alone.
    out = sec("untouched");
    // Slot 12 was never used, slot 11 has a password but no PIN, and a negative slot is refused
    // for saving as well as reading.
    EXPECT_FALSE(c.GetKeyContainerPassword(12, out, false));
    EXPECT_FALSE(c.GetKeyContainerPassword(11, out, true));
    EXPECT_FALSE(c.SaveKeyContainerPassword(-1, sec("x"), false));
    EXPECT_FALSE(c.GetKeyContainerPassword(-1, out, false));
    EXPECT_EQ(str(out), "untouched");

    // Deleting the PIN keeps the password; deleting the password takes the PIN.
    c.DeleteKeyContainerPassword(10, true);
    EXPECT_FALSE(c.GetKeyContainerPassword(10, out, true));
    EXPECT_TRUE(c.GetKeyContainerPassword(10, out, false));
    // The PIN is saved once more so that the next delete, of the password, has one to take along.
    ASSERT_TRUE(c.SaveKeyContainerPassword(10, sec("pin"), true));
    c.DeleteKeyContainerPassword(10, false);
    EXPECT_FALSE(c.GetKeyContainerPassword(10, out, false));
    EXPECT_FALSE(c.GetKeyContainerPassword(10, out, true));
    // Deleting from slot 10 must not affect slot 11.
    EXPECT_TRUE(c.GetKeyContainerPassword(11, out, false));

    c.DeleteKeyContainerPasswords();
    const std::string cleared = readText(path);
    // The common beginning of the tag names covers the entries and the elements around them, so
    // nothing of either may be left.
    EXPECT_EQ(cleared.find("SAVED_"), std::string::npos);
    // Nothing to remove: the file is not even rewritten.
    writeText(path, "<CONFIG><X>1</X></CONFIG>");
    c.DeleteKeyContainerPasswords();
    c.DeleteKeyContainerPassword(3, false);
    // The text is on one line, so a rewrite would show through the line breaks that writing adds.
    EXPECT_EQ(readText(path), "<CONFIG><X>1</X></CONFIG>");
}

TEST_F(ConfigFile, SystemFileAndRandomSource)
{
    // The template has to be in place before the Config is made, because the constructor copies it
    // to the system file.
    writeText(templatePath, "<CONFIG><RNG>TARNVIK</RNG></CONFIG>");
    Config c = config();
    // The copy is exact: the text is not parsed and laid out again.
    EXPECT_EQ(readText(systemPath), "<CONFIG><RNG>TARNVIK</RNG></CONFIG>");
    struct stat st {};
    ASSERT_EQ(stat(systemPath.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so none of those may be
    // set either.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The hardware module is never usable here: 0 whatever the text says.
    for (const char *text : {"<RNG>TARNVIK</RNG>", "<RNG>tarnvik</RNG>", "<RNG>BIO</RNG>", ""}) {
        // The same Config is used for all texts, so each call has to read the file anew.
        writeText(systemPath, std::string("<CONFIG>") + text + "</CONFIG>");
        EXPECT_EQ(c.GetRngType(), 0) << text;
    }
    // An existing file is never replaced.
    writeText(templatePath, "<CONFIG><RNG>BIO</RNG></CONFIG>");
    // Made only for what the constructor does. The system file still holds the text of the last
    // loop round, and the changed template must not replace it.
    Config again(path, systemPath, templatePath);
    EXPECT_EQ(readText(systemPath), "<CONFIG></CONFIG>");
    ASSERT_EQ(unlink(systemPath.c_str()), 0);
    ASSERT_EQ(unlink(templatePath.c_str()), 0);
    // Without a template the constructor still makes a system file, but an empty one.
    Config empty(path, systemPath, templatePath);
    EXPECT_EQ(readText(systemPath), "");
    // That unlink succeeds proves the empty file really existed. With it gone, reading the random
    // source throws.
    ASSERT_EQ(unlink(systemPath.c_str()), 0);
    EXPECT_THROW(empty.GetRngType(), std::runtime_error);
}

// Every program reads the system file, so any account may open it and hold
// its lock: the random source is read all the same.
TEST(SystemConfig, ALockAnotherAccountHoldsDecidesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a second account";
    constexpr uid_t kNobody = 65534;
    TempDir dir;
    // The second account has to be able to enter the directory to open and lock the file.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string systemPath = dir.file("cfg");
    writeText(dir.file("defconfig"), "<CONFIG><RNG>BIO</RNG></CONFIG>");
    // The constructor makes the system file from the template, so it has to run before the other
    // account tries to lock it.
    SystemConfig system(systemPath, dir.file("defconfig"));
    vrt::test::OtherAccountLock other(kNobody, kNobody, systemPath);
    ASSERT_TRUE(other.held());
    // Starts at a value the call is not expected to return, so the 0 below must come from
    // GetRngType.
    int rng = -1;
    EXPECT_NO_THROW(rng = system.GetRngType());
    EXPECT_EQ(rng, 0);
}

// Covers the constructor that takes only the account file and uses /etc/vrt/cfg with
// /etc/vrt/defconfig as its template. It runs isolated so that the real /etc/vrt is not touched.
TEST(SystemConfig, MadeUnderEtcVrt)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    ASSERT_EQ(0, vrt::test::runIsolated(
                     {"/etc/vrt"},
                     [] {
                         // With this mask a file created with 0644 would end up as 0600. The 0644
                         // expected below therefore shows that the mode does not depend on the
                         // caller's mask, which other accounts need to read the file.
                         umask(0077);
                         writeText("/etc/vrt/defconfig", "<CONFIG>\n</CONFIG>\n");
                         TempDir home;
                         writeText(home.file("cfg"), "<CONFIG>\n</CONFIG>\n");
                         Config c(home.file("cfg"));
                         EXPECT_EQ(readText("/etc/vrt/cfg"), "<CONFIG>\n</CONFIG>\n");
                         struct stat st {};
                         ASSERT_EQ(stat("/etc/vrt/cfg", &st), 0);
                         EXPECT_EQ(st.st_mode & 07777, 0644u);
                         EXPECT_EQ(c.GetRngType(), 0);
                     },
                     0755));
}

} // namespace

} // namespace config_test
