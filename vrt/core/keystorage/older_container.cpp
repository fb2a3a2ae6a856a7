/*
 * Validates the image and runs the inherited decryption first, then picks the description out of
 * container at a fixed offset and keeps it as a member until the destructor wipes it.
 */
#include "keystorage/older_container.h"

#include "log/log.h"

#include <hlcrypt/hlc_instance.h>

namespace {

constexpr size_t kDescriptionOffset = 184;
constexpr size_t kDescriptionUnits = 64;

} // namespace

VarmondeKeyContainerDecryptImpl::VarmondeKeyContainerDecryptImpl(const std::string &image, std::string password,
                                                                 std::string second)
    : VarmondeKeyConteynerConvertImpl(image, std::move(password), std::move(second))
{
}

VarmondeKeyContainerDecryptImpl::~VarmondeKeyContainerDecryptImpl()
{
    if (!description.empty())
        hlc_memreset_s(&description[0], static_cast<int64_t>(description.size()));
}

std::string VarmondeKeyContainerDecryptImpl::getDescription()
{
    if (!Validate()) {
        vrt::log::error("VarmondeKeyConteynerConvertImpl::conver: Validate err");
        status = NotValid;
        return {};
    }
    DecryptPU();
    description.clear();
    // The last of the 64 units starts at 184 + 2 * 63 = 310, so 184 + 128 = 312 bytes must be
    // there; a shorter container gives an empty description.
    if (container.size() >= kDescriptionOffset + 2 * kDescriptionUnits) {
        for (size_t i = 0; i < kDescriptionUnits; ++i) {
            const char c = static_cast<char>(container[kDescriptionOffset + 2 * i]);
            if (c == 0)
                break;
            description.push_back(c);
        }
    }
    return description;
}
