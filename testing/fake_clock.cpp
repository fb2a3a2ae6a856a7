#include "fake_clock.h"

#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace vrt::test {

namespace {

constexpr char kLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The sanitizer runtime this program (built as the programs it starts are)
// has loaded, or "". ThreadSanitizer must see the calls first, so its
// runtime is preloaded ahead of the library. AddressSanitizer's is not:
// preloaded, it would also go into every program the service starts
// (iptables), where libfaketime's first look-ups deadlock in its
// allocator; the service is told instead to accept a library ahead of its
// runtime.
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
    std::vector<std::string> environment = {"FAKETIME_TIMESTAMP_FILE=" + file, "FAKETIME_NO_CACHE=1",
                                            "FAKETIME_DONT_FAKE_MONOTONIC=1", "NO_FAKE_STAT=1"};
    if (runtime.find("/libtsan.so") != std::string::npos) {
        environment.push_back("LD_PRELOAD=" + runtime + ":" + kLibrary);
    } else {
        environment.push_back(std::string("LD_PRELOAD=") + kLibrary);
        if (!runtime.empty()) {
            const char *options = std::getenv("ASAN_OPTIONS");
            environment.push_back(std::string("ASAN_OPTIONS=") + (options && *options ? std::string(options) + ":" : "") +
                                  "verify_asan_link_order=0");
        }
    }
    return environment;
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
