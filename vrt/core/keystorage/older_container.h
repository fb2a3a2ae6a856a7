// Key containers of the maker's older client products ("topsecretkeys"):
// the description under which a container is offered for import, read
// before anything is converted. Validation and decryption are the crypto
// facade's converter's.
#pragma once

#include "vrtcore_export.h"

#include <auth/keyconvert.h>

#include <string>

class VRTCORE_API VarmondeKeyContainerDecryptImpl : public VarmondeKeyConteynerConvertImpl {
public:
    // Bytes of a container image that the description needs.
    static constexpr size_t kImageSize = containerSize;

    VarmondeKeyContainerDecryptImpl(const std::string &image, std::string password, std::string second);
    ~VarmondeKeyContainerDecryptImpl() override;

    // The description of a valid image (the low byte of each of up to 64
    // 16-bit units, up to the first zero); empty, with an error line, for an
    // image that is not an older container.
    std::string getDescription();

    std::string description;
};
