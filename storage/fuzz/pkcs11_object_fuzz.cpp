// Data objects and certificates on a PKCS#11 token are written by whatever
// program last held it: the key that names a container (a label or an
// object identifier), its information block and its certificate are read
// as the token hands them over. Input layout: byte 0 bit 0 picks the format
// (set: own format, keyed by object identifier); then a 16-bit big-endian
// key length and the key, a 16-bit length and the information block, and
// the rest is the certificate.
#include "Container.h"
#include "DevicePKCS11.h"

#include <cstdint>
#include <cstring>

namespace {

unsigned char *Copy(const uint8_t *data, size_t length)
{
    // A heap copy of exactly the bytes, so that any read beyond is caught.
    auto *copy = new unsigned char[length ? length : 1];
    memcpy(copy, data, length);
    return copy;
}

bool Take(const uint8_t *&data, size_t &size, size_t &length)
{
    if (size < 2)
        return false;
    length = static_cast<size_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    if (length > size)
        length = size;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 0x100000)
        return 0;
    bool own = data[0] & 1;
    ++data;
    --size;
    size_t keyLength = 0, infoLength = 0;
    if (!Take(data, size, keyLength))
        return 0;
    unsigned char *key = Copy(data, keyLength);
    data += keyLength;
    size -= keyLength;
    CStringA name;
    bool usable = CDevicePKCS11::ObjectName(own, key, keyLength, name);
    delete[] key;
    // A refused key names nothing.
    if (usable == name.IsEmpty())
        __builtin_trap();
    if (!usable || !Take(data, size, infoLength))
        return 0;
    CContainer container(own ? CContainer::TypeVQR : CContainer::TypePKCS15, 0);
    container.SetID(name);
    if (!own && infoLength)
        container.SetInfo(Copy(data, infoLength), static_cast<unsigned int>(infoLength));
    data += infoLength;
    size -= infoLength;
    if (size)
        container.InitExtDataPKCS15(Copy(data, size), static_cast<unsigned int>(size));
    CDevicePKCS11::CompleteContainer(container, 0);
    // A block built from the certificate must read back, its key inside it.
    if (own && size && container.GetInfo()) {
        CContainer::SInfo info;
        if (!CContainer::ParseContainerInfo(container.GetInfo(), container.GetInfoLength(), info))
            __builtin_trap();
        if (info.publicKey && (info.publicKey < container.GetInfo() ||
                               info.publicKey + info.publicKeyLength > container.GetInfo() + container.GetInfoLength()))
            __builtin_trap();
    }
    return 0;
}
