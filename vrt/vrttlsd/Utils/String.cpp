/*
 * Turns a pattern and already converted argument texts into one message through boost::format.
 */
#include "Utils/String.h"

#include "Utils/Log.h"

#include <boost/format.hpp>

namespace utils::detail {

std::string formatTexts(const std::string &pattern, const std::vector<std::string> &args)
{
    try {
        boost::format format(pattern);
        // Since each argument is text by now, "%u" takes it just as "%s" does.
        for (const std::string &arg : args)
            format % arg;
        // Throws if fields remain unfilled: "%s %s" with one argument ends in the catch.
        return format.str();
    } catch (const std::exception &e) {
        vrt::log::warning("%s:\t%s:\t%u:\tFailed to format \"%s\": %s") % __FILE_NAME__ % "Format" %
            static_cast<unsigned>(__LINE__) % pattern % e.what();
        return pattern;
    }
}

} // namespace utils::detail
