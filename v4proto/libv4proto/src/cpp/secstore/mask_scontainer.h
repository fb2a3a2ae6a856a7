// Secret containers of libv4proto. Every byte string they give up is first
// overwritten; the masked container keeps its value XOR-masked in memory so
// that the plain value exists only while a caller holds a copy.
#pragma once

#include "crypto/system_random.h"
#include "logger.h"
#include "v4proto_export.h"

#include <hlcrypt/hlc_instance.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// A plain secret byte string; wiped before it is released or replaced.
class V4PROTO_API V4SecContainer {
public:
    std::vector<uint8_t> bytes;

    V4SecContainer() = default;
    V4SecContainer(const V4SecContainer &o) : bytes(o.bytes) {}
    V4SecContainer(V4SecContainer &&o) noexcept : bytes(std::move(o.bytes)) {}
    V4SecContainer &operator=(const V4SecContainer &o)
    {
        if (this != &o) {
            // Copy into a fresh buffer so the old one can be wiped before release.
            std::vector<uint8_t> copy(o.bytes);
            wipe();
            bytes.swap(copy);
        }
        return *this;
    }
    V4SecContainer &operator=(V4SecContainer &&o) noexcept
    {
        if (this != &o) {
            wipe();
            bytes = std::move(o.bytes);
            o.bytes.clear();
        }
        return *this;
    }
    virtual ~V4SecContainer() { wipe(); }

    // Overwrites every byte; the size stays.
    void wipe()
    {
        if (!bytes.empty())
            hlc_memreset_s(bytes.data(), static_cast<int64_t>(bytes.size()));
    }

    // Holds a copy of p[0..n) in a new buffer of exactly n bytes.
    void assign(const uint8_t *p, size_t n)
    {
        std::vector<uint8_t> fresh(p, p + (p ? n : 0));
        wipe();
        bytes.swap(fresh);
    }
};

// The common face of the secret containers; `stored` holds the bytes as kept.
class V4PROTO_API V4BaseSecContainer {
public:
    V4SecContainer stored;

    virtual bool assign(const uint8_t *p, size_t n) = 0;
    virtual bool assign(const V4BaseSecContainer &other) = 0;
    virtual bool assign(const V4SecContainer &other) = 0;
    virtual const uint8_t *data() const = 0;
    virtual uint8_t *data() = 0;
    virtual void data(uint8_t *out, size_t n) const = 0;
    virtual void body(V4SecContainer &out) const = 0;
    virtual const V4SecContainer &body() const = 0;
    virtual ~V4BaseSecContainer() = default;
};

// A secret of at most 64 bytes kept XOR-masked with a random 64-byte mask.
class V4PROTO_API V4MaskedSecContainer : public V4BaseSecContainer {
public:
    static constexpr size_t maskSize = 64;

    V4MaskedSecContainer() { newMask(); }

    // n stored zero bytes: the plain value is n random mask bytes until assigned.
    explicit V4MaskedSecContainer(size_t n)
    {
        newMask();
        if (refuseLength(n))
            return;
        stored.bytes.assign(n, 0);
    }

    V4MaskedSecContainer(const uint8_t *p, size_t n)
    {
        newMask();
        assign(p, n);
    }

    V4MaskedSecContainer(const V4MaskedSecContainer &o) : V4BaseSecContainer(o)
    {
        for (size_t i = 0; i < maskSize; ++i)
            mask[i] = o.mask[i];
    }
    V4MaskedSecContainer &operator=(const V4MaskedSecContainer &o)
    {
        if (this != &o) {
            stored = o.stored;
            for (size_t i = 0; i < maskSize; ++i)
                mask[i] = o.mask[i];
        }
        return *this;
    }

    ~V4MaskedSecContainer() override
    {
        hlc_memset_s(mask, maskSize, 0, maskSize);
        // `stored` wipes itself.
    }

    // Replaces the value; a value longer than the mask is refused: the
    // container is then emptied and false returned.
    bool assign(const uint8_t *p, size_t n) override
    {
        if (!p)
            n = 0;
        if (refuseLength(n)) {
            stored.wipe();
            stored.bytes.clear();
            return false;
        }
        stored.assign(p, n);
        for (size_t i = 0; i < n; ++i)
            stored.bytes[i] ^= mask[i];
        return true;
    }

    bool assign(const V4SecContainer &c) override { return assign(c.bytes.data(), c.bytes.size()); }

    // Only a source whose data() works can be copied from; a masked source
    // stops the process.
    bool assign(const V4BaseSecContainer &o) override
    {
        const uint8_t *p = o.data();
        return assign(p, o.stored.bytes.size());
    }

    const uint8_t *data() const override { unsupported(); }
    uint8_t *data() override { unsupported(); }
    void data(uint8_t *, size_t) const override { unsupported(); }
    const V4SecContainer &body() const override { unsupported(); }

    // Gives the plain value into out. The stored bytes are never unmasked in
    // place, so reading does not change the container.
    void body(V4SecContainer &out) const override
    {
        std::vector<uint8_t> plain(stored.bytes.size());
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = stored.bytes[i] ^ mask[i];
        out.wipe();
        out.bytes.swap(plain);
        if (!plain.empty())
            hlc_memreset_s(plain.data(), static_cast<int64_t>(plain.size()));
    }

private:
    uint8_t mask[maskSize];

    void newMask() { crypto::systemRandom(mask, maskSize); }

    static bool refuseLength(size_t n)
    {
        if (n <= maskSize)
            return false;
        v4proto::logger()->error("V4MaskedSecContainer: value of {} bytes refused, at most {} fit", n,
                                 maskSize);
        return true;
    }

    [[noreturn]] static void unsupported()
    {
        v4proto::logger()->error("V4MaskedSecContainer: plain access is not supported, use body(out)");
        std::abort();
    }
};

using V4PKey = V4MaskedSecContainer;
using V4PSeed = V4MaskedSecContainer;

namespace crypto {
using V4PSeed = ::V4PSeed;
}
