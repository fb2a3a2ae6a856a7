/*
 * Prints log records through C stdio, by length and without formatting.
 */
#include "ConsoleTarget.h"

#include <cstdio>

namespace vrt::log::targets {

std::string Console::id() const { return "console"; }

void Console::write(int, const std::string &text, const std::string &header)
{
    std::fwrite(header.data(), 1, header.size(), stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed per record, so piped output does not wait in the buffer.
    std::fflush(stdout);
}

} // namespace vrt::log::targets
