// The byte buffer in which a local datagram is built, masked and received.
// Its bytes are wiped before every resize and when it dies.
#pragma once

#include "vrtcore_export.h"

#include <cstddef>
#include <vector>

class VRTCORE_API Container {
public:
    Container() = default;
    Container(const Container &other) = default;
    Container &operator=(const Container &other);
    virtual ~Container();

    // Wipes the current bytes, then holds `len` zeros.
    void Init(unsigned len);
    // Wipes the current bytes, then holds a copy of `len` bytes at `src`; a
    // null `src` leaves the container empty.
    void Init(unsigned char *src, unsigned len);
    // Wipes the bytes; the size stays.
    void Destroy();
    // XORs byte k with key byte k mod 64; applying it twice restores the bytes.
    void mask();

    size_t size() const { return bytes.size(); }
    const unsigned char *data() const { return bytes.empty() ? nullptr : bytes.data(); }

    operator void *() { return bytes.empty() ? nullptr : bytes.data(); }
    operator char *() { return bytes.empty() ? nullptr : reinterpret_cast<char *>(bytes.data()); }
    operator unsigned char *() { return bytes.empty() ? nullptr : bytes.data(); }

private:
    std::vector<unsigned char> bytes;
};
