// The filters' regular expressions. A file of its own: the matcher's header
// and libcipherkit's certificate header each name a global byte-buffer type.
#include "certs/cert_processor_match.h"

#include "regexp/matcher.h"

namespace UserInterface::detail {

int matchWhole(const std::string &expression, const std::string &text)
{
    RegExp::Matcher matcher(expression);
    matcher.setOriginalExpr(expression);
    return matcher.ProcessOriginal(text);
}

} // namespace UserInterface::detail
