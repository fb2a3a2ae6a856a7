/*
 * Stores the text that the header's comparisons, set lookup and toString read.
 */
#include "Utils/BaseEnumString.h"

namespace utils {

BaseEnumString::BaseEnumString(const std::string &value) : _value(value) {}

BaseEnumString::~BaseEnumString() = default;

} // namespace utils
