/*
 * Writes the files from which other programs learn who is logged in: utmp records for a plain list
 * of names, and a /run/systemd tree for a described set of sessions and seats. The tree is derived
 * from one Logind value: the sessions come first and fill a summary per account, from which the
 * user records follow, then the lingering accounts and the seats. The paths are the machine's own
 * and the old tree is deleted first, so callers need a private /run.
 */
#include "login_records.h"

#include <paths.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace vrt::test {

namespace {

constexpr char kSystemdRun[] = "/run/systemd";

// Written beside and renamed over, as logind writes its records: a reader
// never sees half a file.
void putRecord(const std::string &path, const std::string &text)
{
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the rename below.
    std::ofstream(path + ".new") << text;
    std::filesystem::rename(path + ".new", path);
}

std::string joined(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &item : items)
        out += (out.empty() ? "" : " ") + item;
    return out;
}

} // namespace

void writeSessions(const std::vector<std::string> &users)
{
    // Replaced whole, as a reader may look at any moment.
    const std::string path = _PATH_UTMP;
    std::ofstream file(path + ".new", std::ios::binary | std::ios::trunc);
    int line = 0;
    for (const std::string &user : users) {
        // A session that lives as long as the test does.
        utmp record{};
        record.ut_type = USER_PROCESS;
        record.ut_pid = getpid();
        std::strncpy(record.ut_user, user.c_str(), sizeof record.ut_user);
        std::strncpy(record.ut_line, ("pts/" + std::to_string(line++)).c_str(), sizeof record.ut_line);
        file.write(reinterpret_cast<const char *>(&record), sizeof record);
    }
    // The stream is still in scope here, so without this close the rename could publish a file
    // whose last records sit in the buffer.
    file.close();
    // Gives mode 0644 whatever the umask, and before the rename, so the published file is readable
    // by other accounts from the start.
    chmod((path + ".new").c_str(), 0644);
    std::filesystem::rename(path + ".new", path);
}

// sd_booted() looks for /run/systemd/system, so that one folder makes the difference between the
// two kinds of machine.
void clearLogind(bool booted)
{
    std::filesystem::remove_all(kSystemdRun);
    if (booted)
        std::filesystem::create_directories(std::string(kSystemdRun) + "/system");
}

void writeLogind(const Logind &records)
{
    clearLogind(true);
    const std::string run = kSystemdRun;
    for (const char *folder : {"/seats", "/sessions", "/users"})
        std::filesystem::create_directories(run + folder);
    // With seat0 showing c1, c1 is active and a c2 on seat0 only online; a session on a seat that
    // records.seats lacks is never active.
    const auto activeSession = [&](const LogindSession &session) {
        auto seat = records.seats.find(session.seat);
        return !session.closing &&
               (session.seat.empty() || (seat != records.seats.end() && seat->second == session.id));
    };
    struct User {
        std::string name;
        std::vector<std::string> sessions, online, active, seats, activeSeats;
    };
    std::map<uid_t, User> users;
    for (const LogindSession &session : records.sessions) {
        const bool active = activeSession(session);
        const std::string state = session.closing ? "closing" : active ? "active" : "online";
        putRecord(run + "/sessions/" + session.id,
                  "UID=" + std::to_string(session.uid) + "\nUSER=" + session.user + "\nACTIVE=" + (active ? "1" : "0") +
                      "\nIS_DISPLAY=0\nSTATE=" + state + "\nREMOTE=" + (session.remote ? "1" : "0") +
                      "\nTYPE=" + (session.seat.empty() ? "tty" : "x11") + "\nCLASS=user\nSCOPE=session-" +
                      session.id + ".scope\nSERVICE=" + (session.remote ? "sshd" : "lightdm") + "\n" +
                      (session.seat.empty() ? "" : "SEAT=" + session.seat + "\nVTNR=7\n") +
                      (session.remote ? "REMOTE_HOST=192.0.2.7\n" : ""));
        User &user = users[session.uid];
        user.name = session.user;
        user.sessions.push_back(session.id);
        // An active session counts as online too, while a closing one stays in SESSIONS alone: c1
        // active and c2 closing give "c1 c2" there and "c1" in ONLINE_SESSIONS.
        if (!session.closing)
            user.online.push_back(session.id);
        if (active)
            user.active.push_back(session.id);
        if (!session.seat.empty()) {
            user.seats.push_back(session.seat);
            if (active)
                user.activeSeats.push_back(session.seat);
        }
    }
    for (const auto &[uid, user] : users) {
        // The liveliest of the account's sessions decides: one active session outweighs the online
        // and closing ones.
        const std::string state = !user.active.empty() ? "active" : !user.online.empty() ? "online" : "closing";
        putRecord(run + "/users/" + std::to_string(uid),
                  "NAME=" + user.name + "\nSTATE=" + state + "\nRUNTIME=/run/user/" + std::to_string(uid) +
                      "\nSESSIONS=" + joined(user.sessions) + "\nSEATS=" + joined(user.seats) +
                      "\nACTIVE_SESSIONS=" + joined(user.active) + "\nONLINE_SESSIONS=" + joined(user.online) +
                      "\nACTIVE_SEATS=" + joined(user.activeSeats) + "\nONLINE_SEATS=" + joined(user.seats) + "\n");
    }
    // An account with a session already has its record, which a lingering one would overwrite.
    for (const auto &[uid, name] : records.lingering)
        if (!users.count(uid))
            putRecord(run + "/users/" + std::to_string(uid), "NAME=" + name + "\nSTATE=lingering\nRUNTIME=/run/user/" +
                                                                 std::to_string(uid) + "\n");
    for (const auto &[seat, shown] : records.seats) {
        std::string text = "IS_SEAT0=" + std::string(seat == "seat0" ? "1" : "0") +
                           "\nCAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\n";
        // Filled in step, so the nth uid belongs to the nth session; an account with two sessions
        // on the seat appears twice.
        std::vector<std::string> sessions;
        std::vector<std::string> uids;
        for (const LogindSession &session : records.sessions)
            if (session.seat == seat) {
                sessions.push_back(session.id);
                uids.push_back(std::to_string(session.uid));
                if (session.id == shown)
                    text += "ACTIVE=" + session.id + "\nACTIVE_UID=" + std::to_string(session.uid) + "\n";
            }
        putRecord(run + "/seats/" + seat, text + "SESSIONS=" + joined(sessions) + "\nUIDS=" + joined(uids) + "\n");
    }
}

} // namespace vrt::test
