// The machine's records of who is logged in, as a sandbox test writes them
// into its own /run (runSandboxed, or runIsolated with "/run"): the session
// records of utmp, and logind's records as sd-login reads them under
// /run/systemd. The services read them to learn which accounts have a
// session and who sits at the machine.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace vrt::test {

// Session records (utmp) of a live session of each of `users`, and of
// nobody else.
void writeSessions(const std::vector<std::string> &users);

// A session in logind's records. A session without a seat (ssh) is active,
// as logind calls it; one on a seat is active when its seat shows it. A
// closing one has ended while processes of it still run.
struct LogindSession {
    std::string id;
    uid_t uid;
    std::string user;
    std::string seat; // "" for none
    bool remote = false;
    bool closing = false;
};
struct Logind {
    std::vector<LogindSession> sessions;
    // Each seat with the session it shows ("" for none: a greeter).
    std::map<std::string, std::string> seats;
    // Accounts that linger without a session: their record says so.
    std::map<uid_t, std::string> lingering = {};
};
// A machine booted with systemd whose logind keeps these records.
void writeLogind(const Logind &records);
// A machine without logind: booted with systemd whose logind does not run
// (`booted`), or booted without systemd.
void clearLogind(bool booted);

} // namespace vrt::test
