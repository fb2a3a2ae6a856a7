// Container-information blocks and certificates come from key folders and
// USB drives: ".p15info" files are read as they stand, and certificates
// feed MakeContainerInfo. The first byte picks the reader: even bytes parse
// the rest as an information block; odd bytes take it as a certificate,
// build a block from it and read that block back.
#include "Container.h"

#include <cstdint>
#include <cstring>

namespace {

void parse(const unsigned char *data, unsigned int length)
{
    CContainer::SInfo info;
    if (!CContainer::ParseContainerInfo(data, length, info))
        return;
    // The key lies inside the block.
    if (info.publicKey && (info.publicKey < data || info.publicKey + info.publicKeyLength > data + length))
        __builtin_trap();
    if (info.algorithm > 4)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 0x100000)
        return 0;
    // A heap copy of exactly the input, so that any read beyond is caught.
    unsigned int length = static_cast<unsigned int>(size - 1);
    unsigned char *copy = new unsigned char[length ? length : 1];
    memcpy(copy, data + 1, length);
    if (data[0] & 1) {
        unsigned int blockLength = 0;
        unsigned char *block = CContainer::MakeContainerInfo("fuzz", copy, length, blockLength);
        if (block) {
            CContainer::SInfo info;
            if (!CContainer::ParseContainerInfo(block, blockLength, info) || !(info.name == "fuzz"))
                __builtin_trap();
            delete[] block;
        } else if (blockLength) {
            __builtin_trap();
        }
        // The same bytes held as a CryptoPro header or a PKCS#15 certificate.
        CContainer cpro(CContainer::TypeCryptoPro, 0);
        cpro.SetID("fuzz");
        cpro.UpdateExtData(copy, length);
        CContainer pkcs15(CContainer::TypePKCS15, 0);
        pkcs15.UpdateExtData(copy, length);
        // The import check reads only inside the bytes it is given.
        CContainer::IsCertificate(copy, length);
    } else {
        parse(copy, length);
    }
    delete[] copy;
    return 0;
}
