// A view of text that some other object owns: the fields of a parsed HTTP
// message point into the bytes the message keeps.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace http {

class StringRef {
public:
    StringRef() = default;
    StringRef(const char *data, std::uint64_t length) : _data(data), _length(length) {}
    // NUL-terminated text; null gives the empty view.
    StringRef(const char *text) : _data(text), _length(text ? std::strlen(text) : 0) {}
    StringRef(const std::string &text) : _data(text.data()), _length(text.size()) {}
    StringRef(const char *begin, const char *end) : _data(begin), _length(static_cast<std::uint64_t>(end - begin)) {}

    const char *data() const { return _data; }
    const char *end() const { return _data + _length; }
    std::uint64_t size() const { return _length; }
    bool empty() const { return _length == 0; }
    std::string toString() const { return _length ? std::string(_data, _length) : std::string(); }

    friend bool operator==(const StringRef &a, const StringRef &b)
    {
        return a._length == b._length && (a._length == 0 || std::memcmp(a._data, b._data, a._length) == 0);
    }
    friend bool operator!=(const StringRef &a, const StringRef &b) { return !(a == b); }

private:
    const char *_data = nullptr;
    std::uint64_t _length = 0;
};

} // namespace http
