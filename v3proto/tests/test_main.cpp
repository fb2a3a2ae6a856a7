// The test program attaches the shared logger once, with a sink that keeps
// its lines, since the stream readers log their drops.
#include "v3_test_util.h"

#include <hlcrypt/hlc_instance.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    hlcInit();
    attachLog("v3proto-tests.txt", [](Log &l) { l.m_sink = v3test::captureSink; });
    int rc = RUN_ALL_TESTS();
    detachLog();
    return rc;
}
