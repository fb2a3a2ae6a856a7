// The runtime's process links libv4proto (through libvrtcore), so OpenSSL
// draws from the GOST connection random source: as the service does before
// it opens a connection, the tests install a seed first.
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
