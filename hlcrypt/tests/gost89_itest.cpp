// Start-up and clean-up of the GOST 28147-89 module (white-box).
#include <gtest/gtest.h>

#include "cipher/gost89_internal.h"

namespace gost89_itest {

namespace {

TEST(Gost89Module, NullArgumentsAreRefused)
{
    EXPECT_EQ(gost89_init(nullptr), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(gost89_arch_init(nullptr), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(gost89_arch_init_sbox(nullptr), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(gost89_arch_init_sbox(&hlcpGost89Sboxtc26_gost_28147_param_Z), HLC_STATUS_OK);
}

TEST(Gost89Module, StartUpSelectsTheRegisterResidentSetAndKeepsIt)
{
    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    EXPECT_EQ(hlcpGost89AlgG1ptr, &hlcpGost89AlgG1alu);
    hlcCleanup();
    // Clean-up keeps the set and the expanded built-in objects.
    EXPECT_EQ(hlcpGost89AlgG1ptr, &hlcpGost89AlgG1alu);
    EXPECT_TRUE(hlcpGost89SboxInitialized(hlcpGost89SboxPointer(0x01010109)));
    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    EXPECT_TRUE(hlcpGost89SboxInitialized(hlcpGost89SboxPointer(0x0101010B)));
    EXPECT_EQ(hlcpGost89AlgG8ptr, &hlcpGost89AlgG8);
}

} // namespace

} // namespace gost89_itest
