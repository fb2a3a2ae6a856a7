// Helpers of the libv3proto tests: the lines the shared logger received.
#pragma once

#include "log_impl.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace v3test {

inline std::mutex &capturedLock()
{
    static std::mutex m;
    return m;
}
inline std::vector<std::string> &capturedLines()
{
    static std::vector<std::string> lines;
    return lines;
}
inline void captureSink(const char *line)
{
    std::lock_guard<std::mutex> g(capturedLock());
    capturedLines().push_back(line);
}
inline void clearCaptured()
{
    std::lock_guard<std::mutex> g(capturedLock());
    capturedLines().clear();
}
// Whether a captured line contains the text.
inline bool logged(const std::string &text)
{
    std::lock_guard<std::mutex> g(capturedLock());
    for (const auto &l : capturedLines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// Assertion lines go to standard output; a death test looks at standard
// error, so its child sends both there.
inline void stdoutToStderr()
{
    std::fflush(stdout);
    dup2(2, 1);
}

} // namespace v3test

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <thread>

namespace v3test {

// A TCP peer on 127.0.0.1 that accepts one connection and runs a script on
// it in its own thread: a stand-in proxy or server whose every byte the test
// controls. The destructor waits for the script.
class ScriptedPeer {
public:
    using Script = std::function<void(int fd)>;
    explicit ScriptedPeer(Script script) : m_script(std::move(script))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t l = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &l);
        m_port = ntohs(a.sin_port);
        EXPECT_EQ(::listen(m_listen, 4), 0);
        m_thread = std::thread([this] {
            // Every test connects (a test whose client never did connects
            // itself to end this wait): the bound only keeps a broken test
            // from hanging, and a proxy on a loaded machine may take long.
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 120000) != 1)
                return;
            int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            m_script(fd);
            ::close(fd);
        });
    }
    ~ScriptedPeer()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }

    // Reads until the text holds `end` (or the stream ends); "" on failure.
    static std::string readUntil(int fd, const std::string &end, int timeoutMs = 5000)
    {
        std::string got;
        char c;
        while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) != 1 || ::read(fd, &c, 1) != 1)
                return got;
            got.push_back(c);
        }
        return got;
    }
    static void writeAll(int fd, const std::string &text)
    {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

private:
    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace v3test
