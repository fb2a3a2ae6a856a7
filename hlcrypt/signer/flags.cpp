// Switches of the optimised signer, set once per start-up.
#include "hlcrypt/hlc_signer_flags.h"
#include "kernel_ops.h"

extern "C" {
#include "../base/internal.h"
}

namespace hlc {
namespace flags {
HLC_API uint8_t supported_build = 0;
HLC_API uint8_t supported_asm = 0;
HLC_API uint8_t precomp_sign = 0;
HLC_API uint8_t precomp_verify = 0;
uint8_t adx = 0;
} // namespace flags
} // namespace hlc

extern "C" int elliptic_cxx_init(hlcpInstance_t *inst)
{
    hlc::flags::supported_build = 1;
    // The processor-specific big-integer kernels are built on BMI2.
    hlc::flags::supported_asm = (inst && (inst->features_in_use & HLC_CPU_BMI2)) ? 1 : 0;
    // ADX only beside BMI2: switching the kernels off switches it off too.
    hlc::flags::adx = hlc::flags::supported_asm && hlc::processor_has_adx() ? 1 : 0;
    hlc::flags::precomp_sign = 1;
    hlc::flags::precomp_verify = 1;
    return 0;
}
