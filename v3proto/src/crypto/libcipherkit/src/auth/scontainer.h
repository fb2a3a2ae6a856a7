// Secret byte containers. Every byte string of this family is overwritten
// with fresh random bytes before it is released, shrunk away or replaced.
// Header-only: every deliverable that includes it compiles this one
// definition.
#pragma once

#include "ck_assert.h"
#include "random/random.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// One growable byte string. Copies are independent: no storage is shared.
class SecContainer {
public:
    typedef unsigned char value_type;
    typedef size_t size_type;
    typedef unsigned char *iterator;
    typedef const unsigned char *const_iterator;

    SecContainer() = default;
    explicit SecContainer(size_t n) { resize(n); }
    SecContainer(const unsigned char *first, const unsigned char *last)
    {
        append(first, static_cast<size_t>(last - first));
    }
    SecContainer(const SecContainer &o) { append(o.m_data, o.m_size); }
    SecContainer(SecContainer &&o) noexcept : m_data(o.m_data), m_size(o.m_size), m_cap(o.m_cap)
    {
        o.m_data = nullptr;
        o.m_size = o.m_cap = 0;
    }
    SecContainer &operator=(const SecContainer &o)
    {
        if (this != &o)
            assign(o.m_data, o.m_size);
        return *this;
    }
    SecContainer &operator=(SecContainer &&o) noexcept
    {
        if (this != &o) {
            release();
            std::swap(m_data, o.m_data);
            std::swap(m_size, o.m_size);
            std::swap(m_cap, o.m_cap);
        }
        return *this;
    }
    virtual ~SecContainer() { release(); }

    size_t size() const { return m_size; }
    size_t length() const { return m_size; }
    size_t capacity() const { return m_cap; }
    bool empty() const { return m_size == 0; }
    unsigned char *data() { return m_data; }
    const unsigned char *data() const { return m_data; }
    unsigned char &operator[](size_t i) { return m_data[i]; }
    const unsigned char &operator[](size_t i) const { return m_data[i]; }
    iterator begin() { return m_data; }
    iterator end() { return m_data + m_size; }
    const_iterator begin() const { return m_data; }
    const_iterator end() const { return m_data + m_size; }
    bool operator==(const SecContainer &o) const
    {
        return m_size == o.m_size && (m_size == 0 || std::memcmp(m_data, o.m_data, m_size) == 0);
    }
    bool operator!=(const SecContainer &o) const { return !(*this == o); }

    // Wipes the current content, then holds a copy of len bytes.
    void assign(const uint8_t *src, size_t len)
    {
        if (len && src >= m_data && src < m_data + m_cap) {
            // A piece of this very string: copy it out before the wipe.
            SecContainer piece(src, src + len);
            assign(piece.m_data, len);
            return;
        }
        if (len > m_cap) {
            SecContainer fresh;
            fresh.append(src, len);
            *this = std::move(fresh);
            return;
        }
        wipe();
        if (len)
            std::memmove(m_data, src, len);
        m_size = len;
    }

    void clear()
    {
        wipe();
        m_size = 0;
    }

    void append(const SecContainer &o)
    {
        if (this == &o) {
            SecContainer copy(o);
            append(copy.m_data, copy.m_size);
        } else {
            append(o.m_data, o.m_size);
        }
    }
    void append(const uint8_t *src, size_t len)
    {
        if (len == 0)
            return;
        reserve(m_size + len);
        std::memcpy(m_data + m_size, src, len);
        m_size += len;
    }
    void push_back(unsigned char c) { append(&c, 1); }

    // Grows with zero bytes or drops the tail (the dropped bytes are wiped).
    void resize(size_t n)
    {
        if (n < m_size) {
            system_random(m_data + n, m_size - n);
        } else if (n > m_size) {
            reserve(n);
            std::memset(m_data + m_size, 0, n - m_size);
        }
        m_size = n;
    }

    // A growth moves the bytes to new storage and wipes the old storage, so
    // no copy of the content is left behind.
    void reserve(size_t n)
    {
        if (n <= m_cap)
            return;
        size_t cap = m_cap ? m_cap : 16;
        while (cap < n)
            cap *= 2;
        unsigned char *fresh = new unsigned char[cap];
        if (m_size)
            std::memcpy(fresh, m_data, m_size);
        size_t size = m_size;
        release();
        m_data = fresh;
        m_size = size;
        m_cap = cap;
    }

    // Overwrites every byte of the content with random bytes; the length stays.
    void wipe()
    {
        if (m_size)
            system_random(m_data, m_size);
    }

private:
    unsigned char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_cap = 0;

    void release()
    {
        wipe();
        delete[] m_data;
        m_data = nullptr;
        m_size = m_cap = 0;
    }
};

inline void wipeByteString(SecContainer &s) { s.wipe(); }

// The common face of the fixed-size and masked containers; buf always holds
// Size bytes.
template <int Size>
class BaseSecContainer {
public:
    SecContainer buf;

    size_t size() const { return buf.size(); }

    virtual void assign(const uint8_t *src, size_t len) = 0;
    virtual void assign(const BaseSecContainer<Size> &other) = 0;
    virtual void assign(const SecContainer &other) = 0;
    virtual const uint8_t *data() const = 0;
    virtual uint8_t *data() = 0;
    virtual void data(uint8_t *dst, size_t len) const = 0;
    virtual void body(SecContainer &out) const = 0;
    virtual const SecContainer &body() const = 0;
    virtual ~BaseSecContainer() = default;
};

// A secret of Size bytes held in the clear.
template <int Size>
class FixedSecContainer : public BaseSecContainer<Size> {
public:
    FixedSecContainer() { this->buf.resize(Size); }
    FixedSecContainer(const FixedSecContainer &o) : BaseSecContainer<Size>(o) {}
    FixedSecContainer &operator=(const FixedSecContainer &o)
    {
        if (this != &o)
            this->buf.assign(o.buf.data(), o.buf.size());
        return *this;
    }

    const uint8_t *data() const override { return this->buf.data(); }
    uint8_t *data() override { return this->buf.data(); }
    const SecContainer &body() const override { return this->buf; }

    void data(uint8_t *dst, size_t len) const override
    {
        CK_ASSERT_TEXT(BaseSecContainer<Size>::buf.size() == len, "BaseSecContainer<Size>::buf.size() == len",
                       "MaskedSecContainer: could not assign at different size");
        std::memcpy(dst, this->buf.data(), len);
    }

    void assign(const uint8_t *src, size_t size) override
    {
        CK_ASSERT_TEXT(BaseSecContainer<Size>::buf.size() == size, "BaseSecContainer<Size>::buf.size() == size",
                       "FixedSecContainer: could not assign at different size");
        this->buf.assign(src, size);
    }

    void assign(const SecContainer &other) override
    {
        CK_ASSERT_TEXT(BaseSecContainer<Size>::buf.size() == other.size(),
                       "BaseSecContainer<Size>::buf.size() == other.size()",
                       "FixedSecContainer: could not assign at different size");
        this->buf.assign(other.data(), other.size());
    }

    void assign(const BaseSecContainer<Size> &other) override
    {
        const SecContainer &src = other.body();
        CK_ASSERT_TEXT(BaseSecContainer<Size>::buf.size() == src.size(),
                       "BaseSecContainer<Size>::buf.size() == other.size()",
                       "FixedSecContainer: could not assign at different size");
        if (&src != &this->buf)
            this->buf.assign(src.data(), src.size());
    }

    void body(SecContainer &out) const override
    {
        if (&out == &this->buf)
            return;
        out.assign(this->buf.data(), this->buf.size());
    }
};

// The 144 bytes of key material of the older protocol's mutual
// authentication.
class MutualKeyInfo : public FixedSecContainer<144> {
};
