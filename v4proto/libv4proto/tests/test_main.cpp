#include "crypto/hlcrypt_random.h"
#include "crypto/osslwrap.h"
#include "crypto/system_random.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // As the library's start-up does: GOST engine, the system's identifiers
    // and the random bridge.
    osslwrap::initOpenssl();
    // OpenSSL now draws from the connection random source, which, as in the
    // product, gives nothing until a seed is installed.
    V4SecContainer seed, next;
    seed.bytes.resize(crypto::gost_seed_len);
    crypto::systemRandom(seed.bytes.data(), seed.bytes.size());
    if (!crypto::getConnectionRandom(false)->setCustomSeed(seed, next))
        std::fprintf(stderr, "test set-up: the connection random source refused its seed\n");
    return RUN_ALL_TESTS();
}
