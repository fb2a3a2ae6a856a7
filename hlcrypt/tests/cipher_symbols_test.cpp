// The cipher modules export their interface and keep their helpers hidden.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "test_util.h"

namespace cipher_symbols_test {

namespace {

// Collects the names in the library's dynamic symbol table, which is what a program linking
// against it can see. Static functions and symbols with hidden visibility do not appear there.
std::set<std::string> exportedNames()
{
    // With --defined-only, symbols the library merely imports are left out, so using a name does
    // not count as exporting it.
    auto r = vrt::test::runCommand({"nm", "-D", "--defined-only", HLC_LIBRARY_FILE});
    // This check matters most to the hidden-helper test: if nm failed and printed nothing, the
    // empty set would otherwise satisfy it.
    EXPECT_EQ(r.status, 0);
    std::set<std::string> names;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        // A line looks like "0000000000001234 T name", and the text after its last space is the
        // name. Address and kind letter are dropped, so functions and data count alike.
        auto pos = line.rfind(' ');
        if (pos != std::string::npos)
            names.insert(line.substr(pos + 1));
    }
    return names;
}

// Names are compared exactly as the linker sees them. A function that lost its C linkage would be
// listed under a mangled name and fail here.
TEST(CipherSymbols, InterfaceIsExported)
{
    auto names = exportedNames();
    // EXPECT rather than ASSERT lets one run report each missing name, not just the first.
    for (const char *name :
         {"hlcpGost89SboxPointer", "hlcpGost89SboxInitialized", "hlcGost89SboxInit", "hlcpGost89SboxInit",
          "hlcGost89SboxFree", "hlcpGost89SboxFree", "hlcpGost89Sboxtc26_gost_28147_param_Z",
          "hlcpGost89SboxGostR3411_94_TestParamSet", "hlcpGost89SboxGostR3411_94_CryptoProParamSet",
          "hlcpGost89SboxGost28147_89_TestParamSet", "hlcpGost89SboxGost28147_89_CryptoPro_A_ParamSet",
          "hlcpGost89SboxGost28147_89_CryptoPro_B_ParamSet", "hlcpGost89SboxGost28147_89_CryptoPro_C_ParamSet",
          "hlcpGost89SboxGost28147_89_CryptoPro_D_ParamSet", "gost89_encrypt_block", "gost89_decrypt_block",
          "gost89_mac_block", "gost89_xor_block", "gost89_copy_block", "__gost89alu_encrypt_block",
          "__gost89alu_decrypt_block", "__gost89alu_mac_block", "__gost89alu_xor_block", "__gost89alu_copy_block",
          "gost89_encrypt_block8", "gost89_mac_block8", "hlcpGost89AlgG1", "hlcpGost89AlgG8", "hlcpGost89AlgG1ptr",
          "hlcpGost89AlgG8ptr", "hlcpGost15AlgKZN", "hlcpGost15AlgMagma", "gost15KZN_encrypt_block",
          "gost15KZN_mac_block", "gost15Magma_decrypt_block", "kuznechik_arch_schedule_encrypt",
          "kuznechik_sse_decrypt_block", "Pi", "InversedPi", "s_box", "precomputedLSTable",
          "precomputedInversedLSTableRight", "roundConstants", "bitmask", "exponentialTable", "logarithmicTable",
          "LTransformationMatrix", "inversedLTransformationMatrix", "hlcGost15CtxAlloc", "hlcGost15CtxInit",
          "hlcpGost15CtxInit", "hlcGost15CtxAllocInitialized", "hlcGost15CtxFree", "hlcpGost15FreeIVStorage",
          "hlcGost15SetMode", "hlcpGost15SetMode", "hlcGost15SetState", "hlcpGost15SetStateSimple",
          "hlcGost15ForGenerator", "hlcGost15Encrypt", "hlcGost15DecryptSimple", "hlcGost15EncryptUpdate",
          "hlcpGost15DecryptUpdate", "hlcGost15EncryptFinal", "hlcpGost15DecryptFinal", "CTR15",
          "gost15_ecb_encrypt", "gost15_ofb_crypt", "gost15_vio_fetch", "gost15_vio_store", "gost15_iv_fetch",
          "gost15_iv_fetch_final", "gost15_save", "gost15_encrypt_final", "gost15_decrypt_final", "hlcGost15MAC",
          "hlcGost15MACSimple", "hlcGost15MACUpdate", "hlcGost15MACGetValue", "hlcGost15SetParametersACPKM",
          "hlcGost15SaveState", "hlcpGost15RestoreState", "hlcGost15MACSaveState", "hlcGost15MACRestoreState",
          "gost15_encrypt_example", "gost15_decrypt_example", "gost15_mac_entire_example", "gost15_mac",
          "gost15_mac_final", "gost15_ctr_acpkm_crypt", "gost15_omac_acpkm", "gost15_key_conversion_ACPKM",
          "gost15_key_prepare_ctr_acpkm", "gost15_self_test"})
        EXPECT_TRUE(names.count(name)) << name;
}

// Absence is all that is tested, so a helper that is renamed or removed passes without being
// checked. After a rename, the new name has to be entered in this list.
TEST(CipherSymbols, HelpersAreHidden)
{
    auto names = exportedNames();
    for (const char *name : {"gost89_sbox_init", "gost89_arch_init", "gost89_init", "hlcpGost89AlgG1alu",
                             "gost15_run_call", "gost15_kzn_bulk", "gost15_magma_bulk", "gost15_process"})
        EXPECT_FALSE(names.count(name)) << name;
}

} // namespace

} // namespace cipher_symbols_test
