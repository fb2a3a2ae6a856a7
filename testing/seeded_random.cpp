// A test program that loads libv4proto (directly or through libvrtcore) has
// OpenSSL draw from the GOST connection random source, which gives nothing
// until seeded: like the product's processes before they use OpenSSL, such a
// program installs a seed before its first test. Linking this object adds
// that step to a GoogleTest program.
#include "connection_random.h"

#include <gtest/gtest.h>

namespace {

class SeededRandom : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(vrt::test::seedConnectionRandom()) << "the connection random source refused its seed";
    }
};

const auto *const seeded = ::testing::AddGlobalTestEnvironment(new SeededRandom);

} // namespace
