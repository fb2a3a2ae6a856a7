// The system clock of a program of ours, moved from outside it while it
// runs: Debian's libfaketime (package faketime) preloaded into the program,
// which reads its offset from the real time in a file that set() rewrites.
//
//   FakeClock clock("/run/vrt-fake-clock");
//   clock.set(monday1658);                      // before or after the start
//   spawnProgram(..., clock.environment(), ...);
//   ...
//   clock.set(monday1700);                      // the program sees it now
//
// Only the system clock moves (time(), gettimeofday, CLOCK_REALTIME: the
// local calendar, the log's time stamps, certificate validity). The
// monotonic clock stays real, so that the program's timed waits on it end
// on time: libfaketime does not translate those waits, and a moved
// monotonic clock would leave them waiting for days. File times stay real.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace vrt::test {

class FakeClock {
public:
    // The offset file at `file` (rewritten by renaming, so that a program
    // reading it never sees half of it); the real time until set() is
    // called.
    explicit FakeClock(std::string file);

    // Whether libfaketime is installed.
    static bool available();

    // What the program's environment needs (NAME=value): the library
    // preloaded, behind the sanitizer runtime in a sanitizer build, and
    // the offset file read at every look at the clock.
    std::vector<std::string> environment() const;

    // From now on the program's system clock shows `time` and runs on
    // from there. False when the file could not be written.
    bool set(std::time_t time) const;

private:
    std::string file;
};

} // namespace vrt::test
