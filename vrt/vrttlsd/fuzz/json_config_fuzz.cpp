// parse_json_config over arbitrary file content, and the write-back of what
// it accepts.
#include "Utils/FileUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

const std::string &folder()
{
    static const std::string path = [] {
        // Every run writes and syncs two files: TMPDIR=/dev/shm keeps that fast.
        const char *base = std::getenv("TMPDIR");
        std::string name = std::string(base && *base ? base : "/tmp") + "/json-config-fuzz.XXXXXX";
        if (!::mkdtemp(name.data()))
            std::abort();
        return name;
    }();
    return path;
}

bool allDigits(const std::string &text)
{
    return text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input = folder() + "/input.json";
    const int fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);

    nlohmann::json value;
    try {
        value = parse_json_config(input);
    } catch (const std::invalid_argument &) {
        return 0;
    } catch (const nlohmann::json::exception &) {
        return 0;
    }

    const std::string output = folder() + "/output.json";
    if (!write_json_file(output, value))
        std::abort();
    // A lone number is written as digits, which the reader refuses on purpose.
    if (allDigits(value.dump(4)))
        return 0;
    if (parse_json_config(output) != value)
        std::abort();
    return 0;
}
