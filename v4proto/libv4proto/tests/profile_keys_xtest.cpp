// A top-secret key file written from libv4proto's side opens with
// libcipherkit's old-format converter: both read the same files.
#include "auth/keyconvert.h"
#include "profile_writers.h"

#include <gtest/gtest.h>

namespace profile_keys_xtest {

namespace {

TEST(ProfileKeysShared, TopSecretFileOpensWithTheOldFormatConverter)
{
    vrt::test::Bytes key = vrt::test::randomBytes(32, 9);
    vrt::test::Bytes file = v4test::topSecretFile(key, "shared password", 1600000000);
    std::string seed(40, '\x11');
    VarmondeKeyConteynerConvertImpl converter(std::string(file.begin(), file.end()), "shared password", seed);
    ASSERT_TRUE(converter.convert()) << converter.status;
    EXPECT_EQ(converter.key, std::string(key.begin(), key.end()));
    EXPECT_EQ(converter.result.size(), 120u);
}

} // namespace

} // namespace profile_keys_xtest
