// The shared library exports its interface, hides its internals and carries its soname.
#include <gtest/gtest.h>

#include <sstream>

#include "test_util.h"

namespace symbols_test {

namespace {

// Reads the dynamic symbol table, limited to symbols the library defines itself, so functions it
// merely imports do not count as exports. If nm fails, the EXPECT marks the calling test as
// failed, even one that only looks for absent names.
std::string definedDynamicSymbols()
{
    auto r = vrt::test::runCommand({"nm", "-D", "--defined-only", HLC_LIBRARY_FILE});
    EXPECT_EQ(r.status, 0);
    return r.output;
}

// The symbol name is the text after the last space of an nm line. It is compared whole, so
// mont_mul_512 does not pass for mul_512.
bool exports(const std::string &nm, const std::string &name)
{
    std::istringstream in(nm);
    std::string line;
    while (std::getline(in, line)) {
        auto pos = line.rfind(' ');
        if (pos != std::string::npos && line.substr(pos + 1) == name)
            return true;
    }
    return false;
}

TEST(Symbols, InterfaceIsExported)
{
    std::string nm = definedDynamicSymbols();
    // C++ variables are listed by their mangled names, as nm prints them here:
    // _ZN3hlc5flags15supported_buildE is hlc::flags::supported_build.
    for (const char *name : {"hlcpInstance", "hlcInit", "hlcCleanup", "hlcStatus", "hlcGetVersion",
                             "hlcpGetVersionStr", "hlc_memset_s", "hlc_memreset_s", "hlcpArchInit",
                             "hlcpPlatformInit", "hlcpCryptoInit", "hlcpMemResetRandomInit",
                             "add256", "__add512", "cmp256", "shr512_1", "sub512_mod", "__xor256",
                             "binstr_alloc", "__binstr_init", "hlcpVectorExpand", "stack_depth_check",
                             "fixed_point_log2", "genkey_alloc", "genkey_unmask_to", "genkey_pair_free",
                             "time_in_seconds", "__get_cpuid", "_custom_rand",
                             "_ZN3hlc5flags15supported_buildE", "_ZN3hlc5flags13supported_asmE",
                             "add_256", "sub_1024", "mul_512", "sqr_256", "muls_512", "shl_1024", "shr_256",
                             "inv_512", "div_1024", "mont_mul_256", "mont_mul_512", "sar_256",
                             "hlcSignerInit", "hlcSignerSign", "hlcSignerVerify", "hlcSignerCreatePublicKey",
                             "hlcSignerImportSecretKey", "hlcSignerImportPublicKey", "hlcSignerExportPublicKey",
                             "hlcSignerGenerateVKO", "hlcSignerRelease", "hlcpSignerInit", "hlcpSignerRelease",
                             "_ZN3hlc5flags12precomp_signE", "_ZN3hlc5flags14precomp_verifyE"})
        EXPECT_TRUE(exports(nm, name)) << name;
}

TEST(Symbols, InternalsAreHidden)
{
    std::string nm = definedDynamicSymbols();
    // Visibility is set per symbol, not per namespace: hlc::flags::adx must be hidden while its
    // neighbour supported_build is exported. A name that no longer exists also counts as hidden,
    // so a renamed internal has to be renamed here too.
    for (const char *name : {"hlcp_wipe_source_draw", "hlcp_wipe_draw_hook", "hlcp_startup_locked",
                             "_ZN3hlc20check_implementationEi", "elliptic_cxx_init", "_ZN3hlc5flags3adxE",
                             "hlcp_mul_512_adx", "hlcp_sqr_512_adx", "hlcp_pseudo_mersenne_mul_256_adx",
                             "hlcp_pseudo_mersenne_sqr_256_adx", "hlcp_pm256_dbl_adx", "hlcp_pm256_madd_adx",
                             "hlcp_pm256_add_adx"})
        EXPECT_FALSE(exports(nm, name)) << name;
}

TEST(Symbols, SonameIsVersioned)
{
    auto r = vrt::test::runCommand({"readelf", "-d", HLC_LIBRARY_FILE});
    ASSERT_EQ(r.status, 0);
    // The closing bracket is part of the match, so a soname ending in .so.10 would not be taken
    // for .so.1.
    EXPECT_NE(r.output.find("Library soname: [libhlcrypt.so.1]"), std::string::npos) << r.output;
}

TEST(Symbols, OwnFunctionsBindInsideTheLibrary)
{
    // Calls between the library's own functions must not go through the PLT,
    // where a neighbour's add256 or hlc_memreset_s could take their place.
    auto r = vrt::test::runCommand({"readelf", "-rW", HLC_LIBRARY_FILE});
    // The W option stops readelf from shortening long symbol names, which the exact comparison
    // below relies on.
    ASSERT_EQ(r.status, 0);
    for (const char *name : {"hlc_memreset_s", "add256", "genkey_free", "binstr_alloc", "add_256", "mul_512",
                             "div_1024", "inv_256", "mont_mul_256", "muls_256", "shr_512"}) {
        // Each name needs a new stream, because the search before it has read its own to the end.
        std::istringstream in(r.output);
        std::string line;
        while (std::getline(in, line))
            if (line.find("JUMP_SLOT") != std::string::npos) {
                // A relocation line holds several columns, so it is split at white space and each
                // field is compared whole. A slot for mont_mul_256 is thus reported under that
                // name only.
                std::istringstream fields(line);
                std::string f, last;
                while (fields >> f)
                    if (f == name)
                        ADD_FAILURE() << name << " is called through the PLT: " << line;
            }
    }
}

} // namespace

} // namespace symbols_test
