// The protocol library loader with the real older-protocol library.
#include "config/crypto_loader.h"

#include <hlcrypt/hlc_instance.h>

#include <gtest/gtest.h>

namespace crypto_loader_test {

namespace {

TEST(CryptoLoader, StartsAndStopsTheProtocolLibrary)
{
    ASSERT_NO_THROW(CryptoLoader::init());
    EXPECT_EQ(hlcStatus(), 0);
    EXPECT_NO_THROW(CryptoLoader::reinit());
    EXPECT_EQ(hlcStatus(), 0);
    EXPECT_NO_THROW(CryptoLoader::destroy());
}

} // namespace

} // namespace crypto_loader_test
