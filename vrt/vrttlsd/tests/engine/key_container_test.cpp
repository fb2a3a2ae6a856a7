// Key containers of both formats, made by libcipherkit's record writer and
// libv4proto's PKCS#15 writer around known key bytes: the size that picks the
// format (904 and 905 bytes), the older MAC form's cut to 905 bytes, wrong
// passwords that leave the output alone, and reading containers from a
// folder storage and from a token that is not there.
#include "CryptoUtils/KeyContainer.h"
#include "cmd_handler_double.h"
#include "key_container_fixtures.h"
#include "log/log.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace key_container_test {

namespace {

using vrt::test::Bytes;

using keytest::pkcs15Container;
using keytest::sec;

Bytes bytesOf(const SecContainer &s)
{
    return Bytes(s.begin(), s.end());
}

// A 120-byte stored private-key record of `key`, padded with zero bytes.
Bytes recordContainer(const Bytes &key, const std::string &password, size_t padding = 0)
{
    Bytes out = keytest::recordContainer(key, password);
    out.resize(out.size() + padding, 0);
    return out;
}

struct DecryptCase {
    const char *what;
    Bytes container;
    const char *password;
    int status;
};

class DecryptPrivateKey : public ::testing::Test {
protected:
    // libcipherkit's line logger relays into the service's log.
    // The record writer draws its salt from libhlcrypt's generator, which
    // the service seeds before it uses keys.
    static void SetUpTestSuite()
    {
        vrt::log::reset_external_logger();
        keytest::seedGenerator();
    }

    const Bytes key = vrt::test::randomBytes(32, 1);
    const Bytes earlier = vrt::test::randomBytes(32, 2);
};

TEST_F(DecryptPrivateKey, FormatBySizeAndPassword)
{
    const Bytes p15 = pkcs15Container(key, "secret");
    ASSERT_EQ(p15.size(), crypto_utils::kOldMacContainerSize);
    Bytes p15Tail = p15;
    // Bytes after the first 905 of an older-MAC container are dropped: a
    // 1000-byte container would not load.
    p15Tail.resize(1000, 0x5a);
    const Bytes record = recordContainer(key, "secret");
    const std::vector<DecryptCase> cases{
        {"record alone", record, "secret", 0},
        {"record in 904 bytes", recordContainer(key, "secret", 904 - 120), "secret", 0},
        {"record in 905 bytes is read as PKCS#15", recordContainer(key, "secret", 905 - 120), "secret", -1085},
        {"PKCS#15", p15, "secret", 0},
        {"PKCS#15 with a tail after the older MAC", p15Tail, "secret", 0},
        {"record, wrong password", recordContainer(key, "secret"), "Secret", -1086},
        {"record in 904 bytes, wrong password", recordContainer(key, "secret", 904 - 120), "", -1086},
        {"PKCS#15, wrong password", p15, "secreT", -1086},
        {"short record", Bytes(record.begin(), record.begin() + 60), "secret", -1086},
        {"empty container", Bytes{}, "secret", -1086},
        {"garbage PKCS#15 of a loadable size", vrt::test::randomBytes(1045, 3), "secret", -1085},
    };
    for (const DecryptCase &c : cases) {
        SCOPED_TRACE(c.what);
        SecContainer out = sec(earlier);
        EXPECT_EQ(crypto_utils::decryptPrivateKey(sec(c.container), sec(std::string(c.password)), out), c.status);
        EXPECT_EQ(bytesOf(out), c.status == 0 ? key : earlier);
    }
}

class LoadKeyContainer : public ::testing::Test {
protected:
    void SetUp() override { vrt::test::setFrontendUserName("root"); }
    void TearDown() override { vrt::test::setFrontendUserName(""); }

    vrt::test::TempDir base;
    KeyStorage::key_param params() const
    {
        KeyStorage::key_param p;
        p.storage_path = base.path();
        return p;
    }
    int store(const Bytes &container)
    {
        Context context("root");
        PContext pcontext(context);
        std::unique_ptr<KeyStorage> storage(KeyStorage::Open(pcontext, base.path(), "", DEVICE_PATH));
        EXPECT_TRUE(storage);
        SecContainer c = sec(container);
        return storage ? storage->Add(c) : -1;
    }
};

TEST_F(LoadKeyContainer, FolderStorageReadsTheIndexOfTheAddress)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the folder storage is the frontend user's: root here";
    const Bytes first = vrt::test::randomBytes(120, 4), second = vrt::test::randomBytes(905, 5);
    const int a = store(first), b = store(second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_NE(a, b);
    for (const std::string &address : {std::to_string(b), std::to_string(b) + "abc", " +" + std::to_string(b)}) {
        SCOPED_TRACE(address);
        SecContainer out;
        EXPECT_GE(crypto_utils::loadKeyContainer(params(), DEVICE_PATH, "", address, out), 0);
        EXPECT_EQ(bytesOf(out), second);
    }
    SecContainer out;
    EXPECT_THROW(crypto_utils::loadKeyContainer(params(), DEVICE_PATH, "", "abc", out), std::invalid_argument);
    EXPECT_THROW(crypto_utils::loadKeyContainer(params(), DEVICE_PATH, "", "99999999999", out), std::out_of_range);
    // The storage was closed on the throws: it opens and reads again.
    EXPECT_GE(crypto_utils::loadKeyContainer(params(), DEVICE_PATH, "", std::to_string(a), out), 0);
    EXPECT_EQ(bytesOf(out), first);
}

TEST_F(LoadKeyContainer, StorageThatDoesNotOpenOrTokenThatIsNotThere)
{
    SecContainer out;
    KeyStorage::key_param token = params();
    token.storage_path = "no-such-device";
    EXPECT_EQ(crypto_utils::loadKeyContainer(token, DEVICE_PKCS11, "", "cont", out), -1085);
    vrt::test::setFrontendUserName("no-such-user-of-this-machine");
    EXPECT_EQ(crypto_utils::loadKeyContainer(params(), DEVICE_PATH, "", "0", out), -1087);
    EXPECT_TRUE(out.empty());
}

} // namespace

} // namespace key_container_test
