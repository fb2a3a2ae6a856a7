// Whole-text matching of the certificate filters, apart from the model's
// header (see cert_processor_match.cpp).
#pragma once

#include <string>

namespace UserInterface::detail {

// 1 when the whole text matches the regular expression (or the expression is
// empty), 0 when it does not, -1 when the expression does not compile.
int matchWhole(const std::string &expression, const std::string &text);

} // namespace UserInterface::detail
