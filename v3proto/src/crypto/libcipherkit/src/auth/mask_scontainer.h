// Masked secret containers: the value is kept XOR-masked with a random mask
// drawn once per object, and leaves the container only through body(out).
#pragma once

#include "auth/scontainer.h"

#include <boost/noncopyable.hpp>

#include <hlcrypt/hlc_instance.h>

enum RandomUseMode : int32_t { RandomUseWeak = 0, RandomUseStrong = 1 };

template <int Size>
class MaskedSecContainer : boost::noncopyable, public BaseSecContainer<Size> {
public:
    MaskedSecContainer() : mode(RandomUseStrong)
    {
        this->buf.resize(Size);
        generateMask();
    }
    explicit MaskedSecContainer(RandomUseMode m) : mode(m)
    {
        this->buf.resize(Size);
        generateMask();
    }
    explicit MaskedSecContainer(const uint8_t *src) : mode(RandomUseStrong)
    {
        this->buf.resize(Size);
        generateMask();
        assign(src, Size);
    }
    ~MaskedSecContainer() override { hlc_memset_s(mask, Size, 0, Size); }

    void assign(const uint8_t *src, size_t len) override
    {
        CK_CHECK_TEXT(BaseSecContainer<Size>::buf.size() == len, "BaseSecContainer<Size>::buf.size() == size");
        this->buf.assign(src, len);
        for (int i = 0; i < Size; ++i)
            this->buf[i] ^= mask[i];
    }

    void assign(const SecContainer &other) override
    {
        CK_CHECK_TEXT(BaseSecContainer<Size>::buf.size() == other.size(),
                      "BaseSecContainer<Size>::buf.size() == other.size()");
        assign(other.data(), other.size());
    }

    // The source must give its bytes through data(): a masked source stops
    // the process.
    void assign(const BaseSecContainer<Size> &other) override
    {
        CK_CHECK_TEXT(BaseSecContainer<Size>::buf.size() == other.size(),
                      "BaseSecContainer<Size>::buf.size() == other.size()");
        assign(other.data(), static_cast<size_t>(Size));
    }

    // The plain value into out (its previous content wiped). The stored bytes
    // are never unmasked in place: reading leaves the container untouched.
    void body(SecContainer &out) const override
    {
        out.clear();
        out.resize(Size);
        for (int i = 0; i < Size; ++i)
            out[i] = this->buf[i] ^ mask[i];
    }
    void body(SecContainer &out) { static_cast<const MaskedSecContainer &>(*this).body(out); }

    const uint8_t *data() const override { notImplemented(1); }
    uint8_t *data() override
    {
        Log::err("not implement");
        ckAssertFail("false", __FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
    void data(uint8_t *, size_t len) const override
    {
        CK_CHECK_TEXT(BaseSecContainer<Size>::buf.size() == len, "BaseSecContainer<Size>::buf.size() == len");
        notImplemented(2);
    }
    const SecContainer &body() const override { notImplemented(3); }

    RandomUseMode getMode() const { return mode; }

private:
    uint8_t mask[Size];
    RandomUseMode mode;

    void generateMask()
    {
        CK_CHECK(mode == RandomUseWeak || mode == RandomUseStrong);
        Crypto::fill_mask_weak(mask, Size);
    }

    [[noreturn]] static void notImplemented(int site)
    {
        Log::err("not implement %d", site);
        ckAssertFail("false", __FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
};
