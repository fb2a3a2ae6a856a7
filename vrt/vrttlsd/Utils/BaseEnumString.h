// The base of the service's enumerations whose values are their name texts,
// so they go into logs and JSON unchanged.
#pragma once

#include <set>
#include <string>

namespace utils {

class BaseEnumString {
public:
    explicit BaseEnumString(const std::string &value);
    virtual ~BaseEnumString();

    bool operator==(const std::string &text) const { return _value == text; }
    bool operator!=(const std::string &text) const { return !(*this == text); }
    bool isOneOf(const std::set<std::string> &texts) const { return texts.count(_value) != 0; }
    std::string toString() const { return _value; }

private:
    std::string _value;
};

} // namespace utils
