/*
 * Matches whole texts against a regular expression and provides a reference-counted byte buffer.
 * Matcher keeps two independent expressions: Process() decodes UTF-8 and compares wide characters,
 * while ProcessOriginal() compares raw bytes. Copies of shared_membuf share the bytes and the
 * counter, but each has its own length and offset.
 */
#include "regexp/matcher.h"

#include "cli/utf8.h"

#include <boost/regex.hpp>

#include <cstring>
#include <exception>

namespace RegExp {

Matcher::Matcher(const std::string &expression)
{
    setExpr(expression);
}

void Matcher::setExpr(const std::string &expression)
{
    if (expression.empty())
        return;
    try {
        setExpr(cli::Utf8::decode(expression));
    } catch (const std::exception &) {
        // The previous expression stays.
    }
}

void Matcher::setExpr(const std::wstring &expression)
{
    if (!expression.empty())
        expr_ = expression;
}

void Matcher::setOriginalExpr(const std::string &expression)
{
    if (!expression.empty())
        narrowExpr_ = expression;
}

std::string Matcher::getExpr() const
{
    try {
        return cli::Utf8::encode(expr_);
    } catch (const std::exception &e) {
        return e.what();
    }
}

// Returns 1 for a match, 0 for none and -1 when decoding, compiling or matching throws, so compare
// the result with 1 instead of testing it for non-zero. An unset expression matches everything.
int Matcher::Process(const std::string &text) const
{
    if (expr_.empty())
        return 1;
    try {
        const std::wstring wide = cli::Utf8::decode(text);
        const boost::wregex re(expr_);
        return boost::regex_match(wide, re, boost::match_any) ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

int Matcher::ProcessOriginal(const std::string &text) const
{
    if (narrowExpr_.empty())
        return 1;
    try {
        const boost::regex re(narrowExpr_);
        return boost::regex_match(text, re, boost::match_any) ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

} // namespace RegExp

shared_membuf::shared_membuf(const uint8_t *bytes, size_t len)
    : data_(new uint8_t[len ? len : 1]), owner_(nullptr), length_(len)
{
    // The destructor does not run for a half-built object, so the bytes must be freed by hand.
    try {
        owner_ = new Owner;
    } catch (...) {
        delete[] data_;
        throw;
    }
    if (len)
        std::memcpy(data_, bytes, len);
}

shared_membuf::shared_membuf(const shared_membuf &other)
    : data_(other.data_), owner_(other.owner_), length_(other.length_), offset_(other.offset_)
{
    owner_->count.fetch_add(1, std::memory_order_relaxed);
}

shared_membuf &shared_membuf::operator=(const shared_membuf &other)
{
    // Equal owners mean the same bytes, self-assignment included, so only the length and offset
    // need copying.
    if (owner_ != other.owner_) {
        other.owner_->count.fetch_add(1, std::memory_order_relaxed);
        release();
        data_ = other.data_;
        owner_ = other.owner_;
    }
    length_ = other.length_;
    offset_ = other.offset_;
    return *this;
}

shared_membuf::~shared_membuf()
{
    release();
}

void shared_membuf::release()
{
    // fetch_sub returns the count before the decrement, so 1 marks the last holder.
    if (owner_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete[] data_;
        delete owner_;
    }
}
