// A system log of the test's own at /dev/log, for a test in a private /dev
// (runIsolated({"/dev"}, ...)): a datagram socket, as most systems have, or
// a stream one, as some syslog daemons are set to listen (lines ending with
// a zero byte). It reads only when asked, so between reads its queue fills
// as a stalled log's does.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace vrt::test {

class SystemLogListener {
public:
    explicit SystemLogListener(int type = SOCK_DGRAM) : type(type) { bindName(); }
    ~SystemLogListener() { closeName(); }
    SystemLogListener(const SystemLogListener &) = delete;
    SystemLogListener &operator=(const SystemLogListener &) = delete;

    bool ok() const { return fd >= 0; }

    // Gone, as a log's restart leaves it; `bindName` brings it back.
    void closeName()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        for (const int connection : connections)
            close(connection);
        connections.clear();
        received.clear();
        unlink(kPath);
    }

    void bindName()
    {
        closeName();
        fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, kPath);
        if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
                        (type == SOCK_STREAM && listen(fd, 16) != 0))) {
            close(fd);
            fd = -1;
        }
    }

    // The next line waiting, or "(none)".
    std::string next()
    {
        char buf[4096];
        if (type != SOCK_STREAM) {
            const ssize_t n = fd < 0 ? -1 : recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            return n < 0 ? std::string("(none)") : std::string(buf, static_cast<size_t>(n));
        }
        // A stream: the senders' connections in the order they came, each
        // read to its last whole line.
        for (int connection; fd >= 0 && (connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
            connections.push_back(connection);
        for (;;) {
            const size_t end = received.find('\0');
            if (end != std::string::npos) {
                const std::string line = received.substr(0, end);
                received.erase(0, end + 1);
                return line;
            }
            ssize_t n = -1;
            for (const int connection : connections)
                if ((n = recv(connection, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                    break;
            if (n <= 0)
                return "(none)";
            received.append(buf, static_cast<size_t>(n));
        }
    }

    // Every datagram waiting.
    std::vector<std::string> drain()
    {
        std::vector<std::string> lines;
        for (std::string line; (line = next()) != "(none)";)
            lines.push_back(line);
        return lines;
    }

    // A line's text, after its "name: ".
    static std::string text(const std::string &line)
    {
        const size_t colon = line.find(": ");
        return colon == std::string::npos ? line : line.substr(colon + 2);
    }

private:
    static constexpr char kPath[] = "/dev/log";
    const int type;
    int fd = -1;
    std::vector<int> connections;
    // Bytes of a stream read but not yet a whole line.
    std::string received;
};

// Writes `count` lines "line 0", "line 1", ... through `write` while
// `log` does not read, far more than its queue takes, then reads it: the
// lines taken came in order, and once it reads again, the next line is
// told after the count of those it could not take. Every line is sent as
// `name` ("name:" or "name[pid]:") would, its text as `asLogged` makes it.
inline ::testing::AssertionResult dropsAndCountsWhileTheLogDoesNotRead(
    SystemLogListener &log, const std::function<void(const std::string &)> &write, const std::string &name,
    const std::function<std::string(const std::string &)> &asLogged = [](const std::string &text) { return text; },
    int count = 3000)
{
    for (int i = 0; i < count; ++i)
        write("line " + std::to_string(i));
    const std::vector<std::string> taken = log.drain();
    if (taken.empty() || taken.size() >= static_cast<size_t>(count))
        return ::testing::AssertionFailure() << taken.size() << " of " << count << " lines were taken";
    const std::regex form("^<[0-9]+>[A-Z][a-z][a-z] [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] " + name +
                          "(\\[[0-9]+\\])?: (.*)$");
    for (size_t i = 0; i < taken.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(taken[i], m, form) || m[2] != asLogged("line " + std::to_string(i)))
            return ::testing::AssertionFailure() << "line " << i << " came as " << taken[i];
    }
    // A stream may hold the end of the last line it took: it comes first.
    write("after");
    std::vector<std::string> rest = log.drain();
    std::vector<std::string> all = taken;
    all.insert(all.end(), rest.begin(), rest.end());
    size_t kept = taken.size();
    while (kept < all.size() && std::regex_match(all[kept], form) &&
           SystemLogListener::text(all[kept]) == asLogged("line " + std::to_string(kept)))
        ++kept;
    const std::string expected =
        std::to_string(count - static_cast<int>(kept)) + " log lines were dropped while the system log did not read";
    if (all.size() != kept + 2 || SystemLogListener::text(all[kept]) != expected)
        return ::testing::AssertionFailure() << "after the stall came \"" << (all.size() > kept ? all[kept] : "")
                                             << "\", not \"" << expected << "\" (" << all.size() - kept
                                             << " lines after the stall)";
    if (SystemLogListener::text(all[kept + 1]) != asLogged("after"))
        return ::testing::AssertionFailure() << "then came \"" << all[kept + 1] << "\"";
    return ::testing::AssertionSuccess();
}

} // namespace vrt::test
