#include "fake_clock.h"

#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <utility>

namespace vrt::test {

namespace {

constexpr char kLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The sanitizer runtime this program (built as the programs it starts are)
// has loaded, or "". AddressSanitizer refuses to start when a preloaded
// library comes before its runtime, and ThreadSanitizer must see the
// calls first.
std::string sanitizerRuntime()
{
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            for (const char *runtime : {"/libasan.so", "/libtsan.so"})
                if (name.find(runtime) != std::string::npos) {
                    *static_cast<std::string *>(data) = name;
                    return 1;
                }
            return 0;
        },
        &found);
    return found;
}

} // namespace

FakeClock::FakeClock(std::string path) : file(std::move(path))
{
    set(std::time(nullptr));
}

bool FakeClock::available()
{
    return access(kLibrary, R_OK) == 0;
}

std::vector<std::string> FakeClock::environment() const
{
    const std::string runtime = sanitizerRuntime();
    return {"LD_PRELOAD=" + (runtime.empty() ? std::string() : runtime + ":") + kLibrary,
            "FAKETIME_TIMESTAMP_FILE=" + file, "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "NO_FAKE_STAT=1"};
}

bool FakeClock::set(std::time_t time) const
{
    // An offset from the real time ("+N" or "-N" seconds): the clock runs
    // on from `time` at the real pace.
    const long long offset = static_cast<long long>(time) - static_cast<long long>(std::time(nullptr));
    const std::string next = file + ".next";
    {
        std::ofstream out(next, std::ios::trunc);
        out << (offset < 0 ? "" : "+") << offset << "\n";
        if (!out.flush())
            return false;
    }
    return std::rename(next.c_str(), file.c_str()) == 0;
}

} // namespace vrt::test
