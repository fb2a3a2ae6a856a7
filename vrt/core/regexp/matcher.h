// Whole-text matching against a regular expression (Perl syntax), by
// characters (`Process`) or by bytes (`ProcessOriginal`).
#pragma once

#include "vrtcore_export.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace RegExp {

class VRTCORE_API Matcher {
public:
    explicit Matcher(const std::string &expression);

    // An empty expression changes nothing, nor does one that is not UTF-8.
    void setExpr(const std::string &expression);
    void setExpr(const std::wstring &expression);
    void setOriginalExpr(const std::string &expression);
    std::string getExpr() const;

    // 1 when the whole text matches (or no expression is set), 0 when it
    // does not, -1 when the expression is invalid or the text is not UTF-8.
    int Process(const std::string &text) const;
    int ProcessOriginal(const std::string &text) const;

private:
    std::wstring expr_;
    std::string narrowExpr_;
};

} // namespace RegExp

// The protocol library's certificate code has a global buffer type of the
// same name and a different layout: a namespace of its own (inline, so the
// name is still written plainly) keeps the two classes, and their inline
// members, from being taken for one by the linker in a program that has both.
inline namespace regexp_buffer {

// A view of a heap byte buffer shared by its copies; the last copy frees it.
class VRTCORE_API shared_membuf {
public:
    // A copy of bytes[0..len).
    shared_membuf(const uint8_t *bytes, size_t len);
    shared_membuf(const shared_membuf &other);
    shared_membuf &operator=(const shared_membuf &other);
    ~shared_membuf();

    const uint8_t *data() const { return data_ + offset_; }
    size_t size() const { return length_; }

private:
    struct Owner {
        std::atomic<long> count{1};
    };
    void release();

    uint8_t *data_;
    Owner *owner_;
    size_t length_;
    size_t offset_ = 0;
};

} // namespace regexp_buffer
