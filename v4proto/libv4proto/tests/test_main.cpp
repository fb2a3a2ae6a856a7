#include "crypto/osslwrap.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // As the library's start-up does: GOST engine and the system's identifiers.
    osslwrap::initOpenssl();
    return RUN_ALL_TESTS();
}
