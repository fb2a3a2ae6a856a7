// What key storages read from slots and from "topsecretkeys": the key blob
// split into record and name, and the description of an older container
// image. The first byte picks: 0 the blob split, 1 the image as given,
// 2 the image behind the container format's signature (so that the fuzzer
// reaches the decryption).
#include "keystorage/key_blob.h"
#include "keystorage/older_container.h"
#include "log/log.h"

#include <cipherkit_settings.h>
#include <crypto/pkey_container.h>
#include <hlcrypt/hlc_instance.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    hlcInit();
    vrt::log::reset_external_logger();
    vrt::log::options().threshold = 0; // quiet
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t pick = data[0] % 3;
    ++data;
    --size;
    if (pick == 0) {
        const auto parts = vrt::keystorage::splitKeyBlob(data, size);
        if (parts.recordSize != 0 && parts.recordSize != 120 && parts.recordSize != 905 &&
            parts.recordSize != crypto::storedContainerLength(data, size))
            __builtin_trap();
        if (parts.recordSize > size)
            __builtin_trap();
        if (parts.recordSize ? parts.recordSize + parts.name.size() != size : !parts.name.empty())
            __builtin_trap();
        if (parts.recordSize && std::memcmp(parts.name.data(), data + parts.recordSize, parts.name.size()) != 0)
            __builtin_trap();
        return 0;
    }
    std::string image(reinterpret_cast<const char *>(data), size);
    if (pick == 2) {
        if (image.size() < 64)
            image.resize(64);
        std::memcpy(&image[0], CipherkitSettings::oldContainerMagic, 64);
    }
    VarmondeKeyContainerDecryptImpl decryptor(image, std::string(), std::string());
    const std::string description = decryptor.getDescription();
    if (description.size() > 64 || description.find('\0') != std::string::npos)
        __builtin_trap();
    if (image.size() < VarmondeKeyContainerDecryptImpl::kImageSize && !description.empty())
        __builtin_trap();
    return 0;
}
