#include "secrets/sec_container.h"
#include "vrtcore_settings.h"
#include "config/secret_text.h" // the key texts are Base64

#include "crypto/system_random.h"

#include <hlcrypt/hlc_instance.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

VrtSecContainer &VrtSecContainer::operator=(const VrtSecContainer &other)
{
    if (this != &other)
        assign(other.std::vector<uint8_t>::data(), other.size());
    return *this;
}

VrtSecContainer::~VrtSecContainer()
{
    wipeBytes();
}

void VrtSecContainer::wipeBytes()
{
    if (!empty())
        hlc_memreset_s(std::vector<uint8_t>::data(), static_cast<int64_t>(size()));
}

void VrtSecContainer::assign(const uint8_t *bytes, size_t len)
{
    wipeBytes();
    // A growing vector would move the bytes and leave the old copy behind:
    // release the wiped storage and allocate the exact size instead.
    std::vector<uint8_t> fresh(bytes, bytes + len);
    swap(fresh);
}

namespace {

// A refused accessor is a programming error, never reached from input.
[[noreturn]] void refused(const char *what)
{
    std::fprintf(stderr, "VrtMaskedSecContainer::%s: the masked container never hands out its storage\n", what);
    std::abort();
}

} // namespace

template <size_t Size>
VrtMaskedSecContainer<Size>::VrtMaskedSecContainer()
{
    this->buf.resize(Size);
    try {
        // One draw for the value, the random area and the mask, in this
        // order: each draw opens the random device again.
        crypto::systemRandom(drawn_, sizeof drawn_);
        std::memcpy(this->buf.data(), drawn_, Size);
    } catch (...) {
        this->buf.wipeBytes();
        std::vector<uint8_t>().swap(this->buf);
        hlc_memreset_s(mask(), Size);
        throw;
    }
}

template <size_t Size>
VrtMaskedSecContainer<Size>::~VrtMaskedSecContainer()
{
    // The mask first; the stored bytes are wiped by `buf` itself, whose
    // destructor runs next (each wipe costs a run of the wiping generator).
    hlc_memreset_s(mask(), Size);
}

template <size_t Size>
void VrtMaskedSecContainer<Size>::toggle() const
{
    // The stored bytes are unmasked in place for the moment of a copy; the
    // object is not shared between threads, so const reads may do this.
    auto &stored = const_cast<VrtSecContainer &>(this->buf);
    for (size_t i = 0; i < Size; ++i)
        stored[i] ^= mask()[i];
}

template <size_t Size>
void VrtMaskedSecContainer<Size>::assign(const uint8_t *bytes, size_t len)
{
    if (len != Size) {
        std::fprintf(stderr, "VrtMaskedSecContainer::assign: len == Size fails (%zu != %zu)\n", len, Size);
        std::abort();
    }
    this->buf.assign(bytes, len);
    toggle();
}

template <size_t Size>
void VrtMaskedSecContainer<Size>::assign(const VrtSecContainer &other)
{
    assign(other.data(), other.size());
}

template <size_t Size>
void VrtMaskedSecContainer<Size>::assign(const VrtBaseSecContainer<Size> &other)
{
    if (other.buf.size() != Size) {
        std::fprintf(stderr, "VrtMaskedSecContainer::assign: other.buf.size() == Size fails\n");
        std::abort();
    }
    assign(other.data(), Size);
}

template <size_t Size>
const uint8_t *VrtMaskedSecContainer<Size>::data() const
{
    refused("data() const");
}

template <size_t Size>
uint8_t *VrtMaskedSecContainer<Size>::data()
{
    refused("data()");
}

template <size_t Size>
void VrtMaskedSecContainer<Size>::data(uint8_t *, size_t len) const
{
    refused(len == Size ? "data(out, len)" : "data(out, len) with len != Size");
}

template <size_t Size>
const VrtSecContainer &VrtMaskedSecContainer<Size>::body() const
{
    refused("body() const");
}

template <size_t Size>
void VrtMaskedSecContainer<Size>::body(VrtSecContainer &out) const
{
    toggle();
    out.assign(this->buf.data(), Size);
    toggle();
}

template <size_t Size>
void VrtMaskedSecContainer<Size>::body(VrtSecContainer &out)
{
    static_cast<const VrtMaskedSecContainer &>(*this).body(out);
}

template class VrtMaskedSecContainer<65>;

VrtPasswd::VrtPasswd() = default;

VrtPasswd::VrtPasswd(const VrtPasswd &other) : VrtPasswd()
{
    *this = other;
}

VrtPasswd &VrtPasswd::operator=(const VrtPasswd &other)
{
    if (this == &other)
        return *this;
    VrtSecContainer plain;
    other.value_.body(plain);
    assign(plain.data(), other.len_);
    return *this;
}

bool VrtPasswd::assign(const uint8_t *bytes, size_t len)
{
    if (len > kCapacity)
        return false;
    VrtSecContainer plain;
    value_.body(plain);
    if (len)
        std::memcpy(plain.data(), bytes, len);
    value_.assign(plain);
    len_ = len;
    return true;
}

bool VrtPasswd::assign(const VrtSecContainer &value)
{
    return assign(value.data(), value.size());
}

void VrtPasswd::getPasswdContainer(VrtSecContainer &out) const
{
    VrtSecContainer plain;
    value_.body(plain);
    out.assign(plain.data(), len_);
}

void VrtPasswd::getConstMaskedPasswdContainer(VrtSecContainer &out) const
{
    VrtSecContainer plain;
    getPasswdContainer(plain);
    VrtSecContainer masked = applyMask(plain, vrt::settings::kPasswdMaskKey);
    out.assign(masked.data(), masked.size());
}

void VrtPasswd::wipe()
{
    len_ = 0;
    value_.buf.wipeBytes();
}

namespace {

void xorWith(uint8_t *data, size_t len, const VrtSecContainer &key)
{
    if (key.empty())
        return;
    for (size_t k = 0; k < len; ++k)
        data[k] ^= key[k % key.size()];
}

} // namespace

std::string applyMask(const std::string &value, const std::string &keyText)
{
    const VrtSecContainer key = vrt::config::base64Decode(keyText);
    std::string out = value;
    xorWith(reinterpret_cast<uint8_t *>(out.data()), out.size(), key);
    return out;
}

VrtSecContainer applyMask(const VrtSecContainer &value, const std::string &keyText)
{
    const VrtSecContainer key = vrt::config::base64Decode(keyText);
    VrtSecContainer out(value);
    xorWith(out.data(), out.size(), key);
    return out;
}
