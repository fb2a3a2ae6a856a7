// Secret byte buffers: wiped before their storage is given up, and the
// long-lived ones XOR-masked in memory under a per-object random mask.
#pragma once

#include "vrtcore_export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A plain secret: its bytes are overwritten whenever they are replaced or
// released.
class VRTCORE_API VrtSecContainer : public std::vector<uint8_t> {
public:
    VrtSecContainer() = default;
    explicit VrtSecContainer(size_t n) : std::vector<uint8_t>(n) {}
    VrtSecContainer(const VrtSecContainer &) = default;
    VrtSecContainer &operator=(const VrtSecContainer &other);
    virtual ~VrtSecContainer();

    // Wipes the current bytes, then holds an exactly sized copy of these.
    void assign(const uint8_t *bytes, size_t len);
    // Overwrites every byte held (the size stays).
    void wipeBytes();
};

template <size_t Size>
class VrtBaseSecContainer {
public:
    // `buf` wipes its bytes when it is destroyed.
    virtual ~VrtBaseSecContainer() = default;
    virtual void assign(const uint8_t *bytes, size_t len) = 0;
    virtual void assign(const VrtBaseSecContainer<Size> &other) = 0;
    virtual void assign(const VrtSecContainer &other) = 0;
    virtual const uint8_t *data() const = 0;
    virtual uint8_t *data() = 0;
    virtual void data(uint8_t *out, size_t len) const = 0;
    virtual void body(VrtSecContainer &out) = 0;
    virtual const VrtSecContainer &body() const = 0;

    VrtSecContainer buf;
};

// Holds exactly Size bytes, each XORed with the object's own random mask;
// the plain value exists only in the caller's container that `body` fills.
// The accessors that would hand out the storage itself are refused.
template <size_t Size>
class VrtMaskedSecContainer : public VrtBaseSecContainer<Size> {
public:
    VrtMaskedSecContainer();
    VrtMaskedSecContainer(const VrtMaskedSecContainer &) = delete;
    VrtMaskedSecContainer &operator=(const VrtMaskedSecContainer &) = delete;
    ~VrtMaskedSecContainer() override;

    void assign(const uint8_t *bytes, size_t len) override;
    void assign(const VrtBaseSecContainer<Size> &other) override;
    void assign(const VrtSecContainer &other) override;
    const uint8_t *data() const override;
    uint8_t *data() override;
    void data(uint8_t *out, size_t len) const override;
    void body(VrtSecContainer &out) override;
    void body(VrtSecContainer &out) const;
    const VrtSecContainer &body() const override;

private:
    void toggle() const;

    // The random area, then the mask, drawn in one read of the random device
    // together with the value's first stored bytes, which the area's first
    // Size bytes repeat (random filler, never read again).
    static constexpr size_t kArea = Size + 4096;
    uint8_t drawn_[kArea + Size];
    uint8_t *mask() { return drawn_ + kArea; }
    const uint8_t *mask() const { return drawn_ + kArea; }
};

extern template class VRTCORE_API VrtMaskedSecContainer<65>;

// A password or PIN of at most kCapacity bytes, kept masked.
class VRTCORE_API VrtPasswd {
public:
    static constexpr size_t kCapacity = 65;

    VrtPasswd();
    VrtPasswd(const VrtPasswd &other);
    VrtPasswd &operator=(const VrtPasswd &other);

    // Refuses (returns false, keeps the old password) more than kCapacity bytes.
    bool assign(const uint8_t *bytes, size_t len);
    bool assign(const VrtSecContainer &value);
    void getPasswdContainer(VrtSecContainer &out) const;
    // The password under the shared password-mask key: the same in every
    // object and process; `applyMask` with that key gives the password back.
    void getConstMaskedPasswdContainer(VrtSecContainer &out) const;
    void wipe();
    size_t size() const { return len_; }

    // The stored (masked) bytes, for tests that check two objects differ.
    const VrtMaskedSecContainer<kCapacity> &masked() const { return value_; }

private:
    VrtMaskedSecContainer<kCapacity> value_;
    size_t len_ = 0;
};

// XOR of value with the key that keyText gives as base64, the key cycled.
// A key text that decodes to no bytes leaves the value unchanged.
VRTCORE_API std::string applyMask(const std::string &value, const std::string &keyText);
VRTCORE_API VrtSecContainer applyMask(const VrtSecContainer &value, const std::string &keyText);
