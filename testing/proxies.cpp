/*
 * Runs the HTTP proxies and servers that tests talk to on this machine, and stops them when their
 * owners are destroyed. A proxy start takes a reserved port, writes a configuration into a
 * temporary folder, launches the program and polls until it accepts a connection; a failure on the
 * way gives a null pointer. FileServer lets the system pick the port and reads it from the
 * program's output. StallingServer serves from a thread of the test process, leaving clients
 * waiting, answering late or dripping single bytes, and counts its connections in memory shared
 * with forked processes.
 */
#include "proxies.h"

#include "process_lines.h"

#include <atomic>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <net/if.h>
#include <pwd.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace vrt::test {

namespace {

const char squidProgram[] = "/usr/sbin/squid";
const char squidHelpers[] = "/usr/lib/squid"; // the package's own helper folder
const char squidUser[] = "proxy";             // its cache_effective_user
const char tinyproxyProgram[] = "/usr/bin/tinyproxy";

bool executable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

bool writeText(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

// A file that cannot be opened reads as "", which HttpProxy::log() relies on, as tinyproxy is not
// told to write the logs that squid does.
std::string readText(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The probe is a real connection, closed without a byte sent, so the proxy may log it.
bool accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

} // namespace

std::string squidMissing()
{
    if (!executable(squidProgram))
        return "squid is not installed";
    for (const char *helper : {"basic_ncsa_auth", "ntlm_fake_auth"})
        if (!executable(std::string(squidHelpers) + "/" + helper))
            return std::string("squid's helper ") + helper + " is missing";
    // Root is needed both for squid's change of user and for the chown calls in startSquid.
    if (geteuid() != 0)
        return "squid runs as its own user and must be started as root";
    if (!getpwnam(squidUser))
        return std::string("the user ") + squidUser + " is missing";
    return std::string();
}

std::string tinyproxyMissing() { return executable(tinyproxyProgram) ? std::string() : "tinyproxy is not installed"; }

// port_ is read from reserved_ and the log's path from dir_, so the class must declare those two
// before the members that use them: members are initialised in declaration order, whatever the
// order here. Neither pointer may be null.
HttpProxy::HttpProxy(const std::vector<std::string> &argv, std::unique_ptr<TempDir> dir,
                     std::unique_ptr<ReservedPort> port)
    : dir_(std::move(dir)), reserved_(std::move(port)), port_(reserved_->port()),
      process_(std::make_unique<BackgroundProcess>(argv, dir_->file("output.log")))
{
}

HttpProxy::~HttpProxy() { process_.reset(); } // stops it before its folder goes

bool HttpProxy::waitUntilAccepting(int seconds) const
{
    // Fifty tries a second, 20 ms apart: 10 seconds make 500 tries. A program that exits, say over
    // a bad configuration, ends the wait at once.
    for (int i = 0; i < seconds * 50 && process_->running(); ++i) {
        if (accepts(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string HttpProxy::log() const
{
    std::string text = process_->output();
    for (const char *name : {"cache.log", "access.log"})
        text += readText(dir_->file(name));
    return text;
}

namespace {

std::unique_ptr<HttpProxy> startProxy(const std::vector<std::string> &argv, std::unique_ptr<TempDir> dir,
                                      std::unique_ptr<ReservedPort> port, int seconds)
{
    auto proxy = std::make_unique<HttpProxy>(argv, std::move(dir), std::move(port));
    if (proxy->waitUntilAccepting(seconds))
        return proxy;
    // The logs are printed while `proxy` still owns the folder they lie in.
    std::fprintf(stderr, "%s did not start:\n%s\n", argv[0].c_str(), proxy->log().c_str());
    return nullptr;
}

bool giveTo(const std::string &path, const passwd *user) { return chown(path.c_str(), user->pw_uid, user->pw_gid) == 0; }

} // namespace

std::unique_ptr<HttpProxy> startTinyproxy(int seconds)
{
    // An empty login leaves the BasicAuth line out, so the proxy asks for no credentials.
    return startTinyproxy({}, {}, seconds);
}

std::unique_ptr<HttpProxy> startTinyproxy(const std::string &login, const std::string &password, int seconds)
{
    auto dir = std::make_unique<TempDir>();
    auto reserved = std::make_unique<ReservedPort>();
    const int port = reserved->port();
    // No ConnectPort and no Allow lines: CONNECT to any port, from anyone
    // (the proxy listens on 127.0.0.1 only).
    std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n"
                       "LogLevel Info\nPidFile \"" + dir->file("tinyproxy.pid") + "\"\n";
    // Only root can switch to another user, so the lines are left out otherwise.
    if (geteuid() == 0)
        conf += "User nobody\nGroup nogroup\n";
    if (!login.empty())
        conf += "BasicAuth " + login + " " + password + "\n";
    // Port 0 means that none could be reserved.
    if (!port || !writeText(dir->file("tinyproxy.conf"), conf))
        return nullptr;
    // tinyproxy drops to its user after binding; its folder stays readable.
    chmod(dir->path().c_str(), 0755);
    // -d keeps tinyproxy in the foreground, so the process watched and stopped is the proxy
    // itself. The arguments are built before `dir` is moved away, as it is null afterwards.
    std::vector<std::string> argv = {tinyproxyProgram, "-d", "-c", dir->file("tinyproxy.conf")};
    return startProxy(argv, std::move(dir), std::move(reserved), seconds);
}

std::unique_ptr<HttpProxy> startSquid(ProxyAuth auth, const std::string &login, const std::string &password,
                                      int seconds)
{
    if (!squidMissing().empty())
        return nullptr;
    // Not null, since squidMissing() has just looked the user up. The entry lies in the C
    // library's static storage, so another getpwnam before the last giveTo would overwrite it.
    const passwd *user = getpwnam(squidUser);
    auto dir = std::make_unique<TempDir>();
    auto reserved = std::make_unique<ReservedPort>();
    const int port = reserved->port();
    if (!port)
        return nullptr;
    const std::string helpers = squidHelpers;
    // With "cache deny all" the answers come from the origin server and not from an earlier
    // request, and a shutdown lifetime of 0 lets squid stop without waiting for open connections.
    std::string conf = "http_port 127.0.0.1:" + std::to_string(port) + "\n" +
                       "cache_effective_user " + squidUser + "\n" +
                       "pid_filename " + dir->file("squid.pid") + "\n" +
                       "cache_log " + dir->file("cache.log") + "\n" +
                       "access_log stdio:" + dir->file("access.log") + "\n" +
                       "coredump_dir " + dir->path() + "\n" +
                       "netdb_filename none\n"
                       "cache deny all\n"
                       "cache_mem 8 MB\n"
                       "shutdown_lifetime 0 seconds\n"
                       "pinger_enable off\n"
                       "visible_hostname vrt-test-proxy\n";
    switch (auth) {
    case ProxyAuth::None:
        conf += "http_access allow all\n";
        break;
    case ProxyAuth::Basic: {
        CommandResult hash = runCommand({"openssl", "passwd", "-apr1", password});
        // The command's output brings the newline that ends the "login:hash" line.
        if (hash.status != 0 || !writeText(dir->file("passwd"), login + ":" + hash.output))
            return nullptr;
        // The helper reads this file as squid's user, not as root.
        if (!giveTo(dir->file("passwd"), user))
            return nullptr;
        // squid takes the first http_access rule that matches, so "allow authenticated" has to
        // stand before "deny all".
        conf += "auth_param basic program " + helpers + "/basic_ncsa_auth " + dir->file("passwd") + "\n" +
                "auth_param basic children 2\nauth_param basic realm vrt-test\n"
                "acl authenticated proxy_auth REQUIRED\nhttp_access allow authenticated\nhttp_access deny all\n";
        break;
    }
    case ProxyAuth::Ntlm:
        // `login` and `password` play no part in this mode; the helper is started without them.
        conf += "auth_param ntlm program " + helpers + "/ntlm_fake_auth\nauth_param ntlm children 2\n"
                "acl authenticated proxy_auth REQUIRED\nhttp_access allow authenticated\nhttp_access deny all\n";
        break;
    }
    if (!writeText(dir->file("squid.conf"), conf))
        return nullptr;
    // squid drops to its user before it writes its logs and pid file.
    if (!giveTo(dir->path(), user) || !giveTo(dir->file("squid.conf"), user))
        return nullptr;
    // A service name of its own: squid names its shared memory segments
    // after it, so squids of other test runs on the machine do not collide.
    static std::atomic<unsigned> started{0};
    // The process id separates test programs and the counter separates proxies within one:
    // "vrt1234n0", then "vrt1234n1". squid accepts only letters and digits here.
    const std::string service = "vrt" + std::to_string(getpid()) + "n" + std::to_string(started++);
    // -N keeps squid in the foreground as a single process, so that stopping it stops the proxy.
    std::vector<std::string> argv = {squidProgram, "-N", "-n", service, "-f", dir->file("squid.conf")};
    return startProxy(argv, std::move(dir), std::move(reserved), seconds);
}

void bringLoopbackUp()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && !(ifr.ifr_flags & IFF_UP)) {
        // SIOCSIFFLAGS sets all the flags at once, so the current ones are read first and kept.
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        ioctl(s, SIOCSIFFLAGS, &ifr);
    }
    close(s);
}

FileServer::FileServer()
{
    bringLoopbackUp();
    // Debian's interpreter: another python3 may come first on PATH.
    const std::string python = ::access("/usr/bin/python3.11", X_OK) == 0 ? "/usr/bin/python3.11" : "python3";
    // Port 0: the server binds a port the system picks and names it.
    process = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{python, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                 files.path(), "0"},
        log.file("server.log"));
    // The -u above stops Python from buffering its output, which would hold this line back while
    // the log is a file. After 30 seconds without it the port is 0, and ready() is false.
    port = waitForPortAfter(*process, "Serving HTTP on 127.0.0.1 port ", 30);
}

bool FileServer::ready() const
{
    return port != 0;
}

std::string FileServer::url(const std::string &name) const
{
    return "http://127.0.0.1:" + std::to_string(port) + "/" + name;
}

void FileServer::put(const std::string &name, const std::vector<char> &bytes) const
{
    std::ofstream(files.file(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Drip mode: with no answer set, serve() sends `head` once the client has spoken and then one "x"
// every `drip`. A `drip` of zero never sends anything.
StallingServer::StallingServer(std::chrono::milliseconds drip, std::string head) : drip_(drip), head_(std::move(head))
{
    start();
}

// Late mode: the whole answer goes out `drip` after the client's first bytes, and the connection
// is then closed.
StallingServer::StallingServer(std::chrono::milliseconds drip, std::string answer, const std::string &host)
    : drip_(drip), answer_(std::move(answer)), host_(host)
{
    start();
}

// Any failure returns early with no thread running and port_ not assigned; the destructor copes
// with each such half-built state.
void StallingServer::start()
{
    bringLoopbackUp();
    // An atomic that is not lock-free may keep its lock in one process's own memory, where another
    // process would not see it.
    static_assert(std::atomic<int>::is_always_lock_free, "a counter shared between processes");
    // A shared anonymous mapping stays common to parent and child after fork, so connections
    // counted on one side are seen on the other. Only processes forked after this point share it.
    void *shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return;
    connections_ = new (shared) std::atomic<int>(0);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    // The address still has port 0 at bind, so the system picks one; getsockname then overwrites
    // it with the port chosen.
    if (listener_ < 0 || inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1 ||
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener_, 128) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

StallingServer::~StallingServer()
{
    // The order matters: the thread uses the listener and the counter until it has ended, so both
    // are released only after the join.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
    if (connections_)
        munmap(connections_, sizeof(std::atomic<int>));
}

std::string StallingServer::url(const std::string &name) const
{
    return "http://" + host_ + ":" + std::to_string(port_) + "/" + name;
}

void StallingServer::serve()
{
    using Clock = std::chrono::steady_clock;
    // Each open connection with the time of its next byte, once the client
    // has spoken (a server answers a request, and a proxy's tunnel to it
    // is made before any byte of the server's).
    std::map<int, std::optional<Clock::time_point>> open;
    const auto drop = [&](int fd) {
        close(fd);
        open.erase(fd);
    };
    while (!stop_) {
        // Rebuilt every round from the open connections; entry 0 is the listener, which is why the
        // loop over clients starts at 1.
        std::vector<pollfd> watched{{listener_, POLLIN, 0}};
        for (const auto &entry : open)
            watched.push_back({entry.first, POLLIN, 0});
        // The 10 ms limit lets the loop notice stop_ and due bytes without any traffic. It also
        // bounds the pace: a drip of 1 ms goes out about every 10 ms on an idle server.
        poll(watched.data(), watched.size(), 10);
        // The listener does not block, so this empties the queue and ends when accept4 has no more
        // to give.
        for (;;) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                break;
            ++*connections_;
            open[fd] = std::nullopt;
        }
        // Accepting is done before this loop closes anything, so a descriptor number freed here
        // cannot already belong to a new connection in the same round.
        for (size_t i = 1; i < watched.size(); ++i) {
            if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int fd = watched[i].fd;
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // Zero means that the client closed its side; EAGAIN only means that there is nothing
            // to read now. What the client sent is thrown away unread.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                drop(fd);
                continue;
            }
            // Only the first bytes start the clock, so more data from the client does not postpone
            // the answer.
            if (n > 0 && drip_.count() > 0 && !open[fd]) {
                // A late answer waits its whole `drip`; the drip's first
                // byte goes at once.
                open[fd] = Clock::now() + (answer_.empty() ? Clock::duration() : drip_);
                if (!head_.empty())
                    send(fd, head_.data(), head_.size(), MSG_NOSIGNAL);
            }
        }
        const Clock::time_point now = Clock::now();
        // Collected first, because drop() erases from the map that the loop below is walking.
        std::vector<int> gone;
        for (auto &[fd, next] : open) {
            if (!next || now < *next)
                continue;
            *next = now + drip_;
            if (!answer_.empty()) {
                // Small enough for the socket's buffer: it goes in one send.
                send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                gone.push_back(fd);
                continue;
            }
            // A full socket buffer, from a client that does not read, merely loses this byte and
            // keeps the connection; other errors end it.
            if (send(fd, "x", 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                gone.push_back(fd);
        }
        for (int fd : gone)
            drop(fd);
    }
    // Closes the connections still waiting when the server is stopped.
    for (const auto &entry : open)
        close(entry.first);
}

} // namespace vrt::test
