// Texts for the user with arguments filled in.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace utils {

namespace detail {

inline std::string formatArg(const std::string &text)
{
    return text;
}
inline std::string formatArg(const char *text)
{
    return text ? text : "";
}
template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
std::string formatArg(T value)
{
    if constexpr (std::is_same_v<T, bool>)
        return value ? "true" : "false";
    else if constexpr (std::is_same_v<T, char>)
        return std::string(1, value);
    else
        return std::to_string(value);
}

// Fills the positional fields of `pattern` with `args` in order.
std::string formatTexts(const std::string &pattern, const std::vector<std::string> &args);

} // namespace detail

// `pattern` with its "%s" and "%u" fields filled in order. A pattern that
// does not fit its arguments is logged and comes back unchanged: a message
// for the user is better shown raw than lost.
template <class... Args>
std::string Format(const std::string &pattern, Args &&...args)
{
    return detail::formatTexts(pattern, {detail::formatArg(std::forward<Args>(args))...});
}

} // namespace utils
