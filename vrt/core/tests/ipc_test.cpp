// The datagram transport: masking, abstract names, datagram boundaries,
// strings, time-outs and the senders' credentials. Socket tests run in a
// child with its own network namespace (its own abstract names) and a tmpfs
// over /tmp.
#include "ipc/unix_socket.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace ipc_test {

namespace {

using vrt::test::Bytes;
using vrt::test::fromHex;

const Bytes kKey = fromHex("96414600a2460ef176475ca2da5b7fbed455f69a8c82e28e4fdb86358fedc3e3"
                           "117eb110d1fa200945a580e633ebb98ae809bbec737beedc8c069dbd9fda4bdc");

Container containerOf(const Bytes &b)
{
    Container c;
    c.Init(const_cast<unsigned char *>(b.data()), static_cast<unsigned>(b.size()));
    return c;
}

Bytes bytesOf(const Container &c)
{
    return c.size() ? Bytes(c.data(), c.data() + c.size()) : Bytes();
}

// Entries of a folder, "." and ".." aside, and folders mounted there from
// elsewhere (a checkout under /tmp that the isolation keeps reachable).
int entries(const char *dir)
{
    struct stat folder {};
    DIR *d = opendir(dir);
    if (!d || stat(dir, &folder) != 0) {
        if (d)
            closedir(d);
        return -1;
    }
    int n = 0;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat entry {};
        if (fstatat(dirfd(d), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && entry.st_dev != folder.st_dev)
            continue;
        ++n;
    }
    closedir(d);
    return n;
}

// Runs `body` in a forked child of its own and expects it to succeed.
void inChild(const std::function<void()> &body)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed";
}

class IpcIsolated : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for mount and network namespaces";
    }
    static void run(const std::function<void()> &body) { ASSERT_EQ(vrt::test::runIsolated({"/tmp"}, body), 0); }
};

// A raw address of `length` bytes: the family, then `name` (zeros after it).
sockaddr_un rawAddress(const std::string &name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), std::min(name.size(), sizeof address.sun_path));
    return address;
}

socklen_t lengthOf(const std::string &name)
{
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
}

// A sender is named by its whole address: what the kernel tells apart, the
// name tells apart, and only the system's own form names anyone.
TEST(SenderName, TheWholeAddressOrNone)
{
    using namespace std::string_literals;
    const socklen_t whole = sizeof(sockaddr_un);
    const struct {
        const char *what;
        std::string bytes;
        socklen_t length;
        std::string name;
    } cases[] = {
        {"the system's form", "\0tmp/gui"s, whole, "/tmp/gui"},
        {"a zero byte and a tag after the name", "\0tmp/gui\0tag"s, whole, "/tmp/gui\0tag"s},
        {"a zero byte and a tag at the end", "\0tmp/gui"s + std::string(98, '\0') + "t"s, whole,
         "/tmp/gui"s + std::string(98, '\0') + "t"s},
        {"the same bytes, a shorter abstract name", "\0tmp/gui"s, lengthOf("\0tmp/gui"s), ""},
        {"a name one zero byte longer", "\0tmp/gui\0"s, lengthOf("\0tmp/gui\0"s), ""},
        {"a file of that path", "/tmp/gui", whole, ""},
        {"a file of that path, its own length", "/tmp/gui", lengthOf("/tmp/gui"), ""},
        {"an unbound sender", "", static_cast<socklen_t>(sizeof(sa_family_t)), ""},
        {"an automatic name", "\0"s "0001a"s, lengthOf("\0"s "0001a"s), ""},
        {"no address", "", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const sockaddr_un address = rawAddress(c.bytes);
        const std::string name = UnixSocket::senderName(address, c.length);
        EXPECT_EQ(name, c.name) << UnixSocket::printableName(name);
    }
    EXPECT_EQ(UnixSocket::printableName("/tmp/gui\0t\\"s), "/tmp/gui\\x00t\\x5c");
}

TEST(Container, MaskIsTheKeyRepeatedAndItsOwnInverse)
{
    Container zeros;
    zeros.Init(64);
    zeros.mask();
    EXPECT_EQ(bytesOf(zeros), kKey);

    Bytes plain = vrt::test::randomBytes(100, 7);
    Container c = containerOf(plain);
    c.mask();
    Bytes masked = bytesOf(c);
    EXPECT_EQ(masked[0] ^ plain[0], masked[64] ^ plain[64]);
    EXPECT_EQ(masked[0] ^ plain[0], kKey[0]);
    c.mask();
    EXPECT_EQ(bytesOf(c), plain);
}

TEST(Container, InitDestroyAndAddresses)
{
    Container c;
    EXPECT_EQ(static_cast<void *>(c), nullptr);
    c.Init(5);
    EXPECT_EQ(bytesOf(c), Bytes(5, 0));
    unsigned char src[3] = {1, 2, 3};
    c.Init(src, 3);
    EXPECT_EQ(bytesOf(c), (Bytes{1, 2, 3}));
    EXPECT_EQ(static_cast<unsigned char *>(c)[2], 3);
    // Overwritten with the library's wipe bytes; the size stays.
    c.Destroy();
    EXPECT_EQ(c.size(), 3u);
    EXPECT_NE(bytesOf(c), (Bytes{1, 2, 3}));
    c.Init(nullptr, 3);
    EXPECT_EQ(c.size(), 0u);
    EXPECT_EQ(static_cast<char *>(c), nullptr);
}

TEST_F(IpcIsolated, TwoProcessesExchangeOnAbstractNames)
{
    run([] {
        UnixSocket a("/tmp/a");
        inChild([] {
            UnixSocket b("/tmp/b");
            EXPECT_EQ(b.sendTo(containerOf({1, 2, 3}), "/tmp/a"), 3);
        });
        // The child has gone; its request waits in a's queue.
        Container got;
        got.Init(3);
        std::string from;
        ASSERT_EQ(a.receiveFrom(got, from), 3);
        EXPECT_EQ(bytesOf(got), (Bytes{1, 2, 3}));
        EXPECT_EQ(from, "/tmp/b");
        EXPECT_EQ(entries("/tmp"), 0);
    });
}

TEST_F(IpcIsolated, AnswerReachesALivePeer)
{
    run([] {
        UnixSocket a("/tmp/a");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            UnixSocket b("/tmp/b");
            b.setTimeout(5000);
            (void)!write(ready[1], "x", 1);
            Container c;
            c.Init(2);
            std::string from;
            int r = b.receiveFrom(c, from);
            _exit(r == 2 && bytesOf(c) == Bytes{9, 8} && from == "/tmp/a" ? 0 : 1);
        }
        char x;
        ASSERT_EQ(read(ready[0], &x, 1), 1);
        EXPECT_EQ(a.sendTo(containerOf({9, 8}), "/tmp/b"), 2);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    });
}

TEST_F(IpcIsolated, EmptyPathReservesAUniqueNameAndRemovesItsFile)
{
    run([] {
        UnixSocket server("/tmp/srv");
        UnixSocket client("");
        EXPECT_EQ(entries("/tmp"), 0);
        ASSERT_EQ(client.sendTo(containerOf({5}), "/tmp/srv"), 1);
        Container c;
        c.Init(1);
        std::string from;
        ASSERT_EQ(server.receiveFrom(c, from), 1);
        ASSERT_EQ(from.size(), std::strlen("/tmp/vrt_") + 6);
        EXPECT_EQ(from.compare(0, 9, "/tmp/vrt_"), 0);
        EXPECT_EQ(access(from.c_str(), F_OK), -1);
    });
}

TEST_F(IpcIsolated, OneContainerToThreePeers)
{
    run([] {
        UnixSocket p1("/tmp/p1"), p2("/tmp/p2"), p3("/tmp/p3"), sender("");
        Bytes plain = vrt::test::randomBytes(70, 3);
        Container c = containerOf(plain);
        for (const char *p : {"/tmp/p1", "/tmp/p2", "/tmp/p3"})
            EXPECT_EQ(sender.sendTo(c, p), 70);
        EXPECT_EQ(bytesOf(c), plain);
        for (UnixSocket *s : {&p1, &p2, &p3}) {
            Container got;
            got.Init(70);
            EXPECT_EQ(s->receive(got), 70);
            EXPECT_EQ(bytesOf(got), plain);
        }
    });
}

TEST_F(IpcIsolated, DatagramBoundaries)
{
    run([] {
        UnixSocket r("/tmp/r"), s("/tmp/s");
        // Two short datagrams of one sender fill one 8-byte receive; each
        // was masked from key byte 0 and is unmasked so.
        s.sendTo(containerOf({1, 2, 3, 4}), "/tmp/r");
        s.sendTo(containerOf({5, 6, 7, 8}), "/tmp/r");
        Container eight;
        eight.Init(8);
        ASSERT_EQ(r.receive(eight), 8);
        EXPECT_EQ(bytesOf(eight), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

        // A longer datagram is cut to the space and its tail is lost.
        Bytes twelve = vrt::test::randomBytes(12, 1);
        s.sendTo(containerOf(twelve), "/tmp/r");
        s.sendTo(containerOf({42}), "/tmp/r");
        ASSERT_EQ(r.receive(eight), 8);
        EXPECT_EQ(bytesOf(eight), Bytes(twelve.begin(), twelve.begin() + 8));
        Container one;
        one.Init(1);
        ASSERT_EQ(r.receive(one), 1);
        EXPECT_EQ(bytesOf(one), Bytes{42});

        // An empty container receives nothing and names "/".
        Container none;
        std::string from = "x";
        EXPECT_EQ(r.receiveFrom(none, from), 0);
        EXPECT_EQ(from, "/");
        EXPECT_EQ(s.sendTo(one, ""), -1);
    });
}

// A caller that receives into its own bytes: the datagram's start fills
// them, a longer one goes on into the spill, the whole unmasked as one run
// (the spill from the key byte where the first part ended); the result is
// the datagram's whole length.
TEST_F(IpcIsolated, DatagramIntoPlaceAndSpill)
{
    run([] {
        UnixSocket r("/tmp/r"), s("/tmp/s");
        struct Case {
            size_t sent, room, spill;
        };
        const Case cases[] = {{12, 5, 8}, {12, 12, 8}, {20, 5, 8}, {3, 5, 8}, {70, 60, 8}, {9, 5, 0}};
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.sent) + " into " + std::to_string(c.room) + "+" + std::to_string(c.spill));
            const Bytes plain = vrt::test::randomBytes(c.sent, static_cast<unsigned>(c.sent + c.room));
            ASSERT_EQ(s.sendBytes(plain.data(), plain.size(), "/tmp/r"), static_cast<int>(c.sent));
            Bytes place(c.room, 0xEE), spill(c.spill, 0xEE);
            UnixSocket::Credentials who;
            std::string from;
            ASSERT_EQ(r.receiveDatagram(place.data(), place.size(), spill.empty() ? nullptr : spill.data(),
                                        spill.size(), who, from),
                      static_cast<int>(c.sent));
            EXPECT_EQ(from, "/tmp/s");
            const size_t inPlace = std::min(c.sent, c.room);
            EXPECT_EQ(Bytes(place.begin(), place.begin() + inPlace), Bytes(plain.begin(), plain.begin() + inPlace));
            EXPECT_EQ(Bytes(place.begin() + inPlace, place.end()), Bytes(c.room - inPlace, 0xEE));
            const size_t spilled = std::min(c.sent - inPlace, c.spill);
            EXPECT_EQ(Bytes(spill.begin(), spill.begin() + spilled),
                      Bytes(plain.begin() + inPlace, plain.begin() + inPlace + spilled));
            EXPECT_EQ(Bytes(spill.begin() + spilled, spill.end()), Bytes(c.spill - spilled, 0xEE));
        }
    });
}

// Two datagrams in one call arrive as two, in order, each unmasked from key
// byte 0, an empty second one included and a pair longer than the stack
// copy; with nobody on the name, or no name, neither goes.
TEST_F(IpcIsolated, DatagramPairKeepsBoundariesAndOrder)
{
    run([] {
        UnixSocket r("/tmp/r"), s("/tmp/s");
        const std::pair<size_t, size_t> cases[] = {{8, 69}, {8, 0}, {8, 4000}, {1, 1}, {0, 5}};
        for (const auto &[firstSize, secondSize] : cases) {
            SCOPED_TRACE(std::to_string(firstSize) + "+" + std::to_string(secondSize));
            const Bytes first = vrt::test::randomBytes(firstSize, 7), second = vrt::test::randomBytes(secondSize, 9);
            const auto sent = s.sendBytesPair(first.data(), first.size(), second.data(), second.size(), "/tmp/r");
            EXPECT_EQ(sent.first, static_cast<int>(firstSize));
            EXPECT_EQ(sent.second, static_cast<int>(secondSize));
            for (const Bytes *expected : {&first, &second}) {
                Container got;
                got.Init(static_cast<unsigned>(expected->size() + 1));
                UnixSocket::Credentials who;
                std::string from;
                ASSERT_EQ(r.receiveDatagram(got, who, from), static_cast<int>(expected->size()));
                EXPECT_EQ(from, "/tmp/s");
                EXPECT_EQ(Bytes(got.data(), got.data() + expected->size()), *expected);
            }
        }
        EXPECT_EQ(r.nextDatagramSize(), -1);
        const Bytes head(8, 1), body(4, 2);
        EXPECT_EQ(s.sendBytesPair(head.data(), head.size(), body.data(), body.size(), "/tmp/nobody"),
                  std::make_pair(-1, -1));
        EXPECT_EQ(s.sendBytesPair(head.data(), head.size(), body.data(), body.size(), ""), std::make_pair(-1, -1));
        EXPECT_EQ(r.nextDatagramSize(), -1);
    });
}

TEST_F(IpcIsolated, StringWireFormat)
{
    run([] {
        UnixSocket s("/tmp/s");
        // A plain socket on the same abstract name sees the masked bytes.
        int raw = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr;
        s.setSockaddrPath(addr, "/tmp/raw");
        ASSERT_EQ(bind(raw, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(s.sendStringTo("abc", "/tmp/raw"), 3);
        unsigned char buf[16];
        ASSERT_EQ(recv(raw, buf, sizeof buf, 0), 4);
        EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{static_cast<uint8_t>(3 ^ kKey[0]), kKey[1], kKey[2], kKey[3]}));
        ASSERT_EQ(recv(raw, buf, sizeof buf, 0), 3);
        EXPECT_EQ(Bytes(buf, buf + 3),
                  (Bytes{static_cast<uint8_t>('a' ^ kKey[0]), static_cast<uint8_t>('b' ^ kKey[1]),
                         static_cast<uint8_t>('c' ^ kKey[2])}));
        close(raw);

        UnixSocket r("/tmp/r");
        EXPECT_EQ(s.sendStringTo("abc", "/tmp/r"), 3);
        std::string text;
        EXPECT_EQ(r.receiveString(text), 3);
        EXPECT_EQ(text, "abc");
        // An empty text sends its length and an empty datagram: its length
        // 0 here, an empty string there.
        EXPECT_EQ(s.sendStringTo("", "/tmp/r"), 0);
        text = "x";
        EXPECT_EQ(r.receiveString(text), 0);
        EXPECT_EQ(text, "");
    });
}

TEST_F(IpcIsolated, ImplausibleStringLengthsAreRefused)
{
    run([] {
        UnixSocket r("/tmp/r"), s("/tmp/s");
        for (int32_t len : {-5, 1024 * 1024 + 1, INT32_MAX}) {
            Container head;
            head.Init(reinterpret_cast<unsigned char *>(&len), 4);
            s.sendTo(head, "/tmp/r");
            std::string text = "kept";
            EXPECT_EQ(r.receiveString(text), -1) << len;
            EXPECT_EQ(text, "kept");
        }
        // A datagram other than 4 bytes where the length belongs, and bytes
        // that do not match the length, are refused each on its own.
        s.sendTo(containerOf({3, 0, 0}), "/tmp/r");
        std::string text;
        EXPECT_EQ(r.receiveString(text), -1);
        int32_t three = 3;
        Container head;
        head.Init(reinterpret_cast<unsigned char *>(&three), 4);
        for (const Bytes &body : {Bytes{'a', 'b'}, Bytes{'a', 'b', 'c', 'd'}}) {
            s.sendTo(head, "/tmp/r");
            s.sendTo(containerOf(body), "/tmp/r");
            EXPECT_EQ(r.receiveString(text), -1);
        }
        // Nothing of those is left over for the next string.
        s.sendStringTo("next", "/tmp/r");
        EXPECT_EQ(r.receiveString(text), 4);
        EXPECT_EQ(text, "next");
    });
}

TEST_F(IpcIsolated, ReceiveTimesOut)
{
    run([] {
        UnixSocket r("/tmp/r");
        EXPECT_EQ(r.setTimeout(1000), 0);
        Container c;
        c.Init(4);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(r.receive(c), -1);
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    });
}

TEST_F(IpcIsolated, WaitForDataWaitsFiveSecondsOnASilentSocket)
{
    run([] {
        UnixSocket r("/tmp/r"), s("/tmp/s");
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(r.waitForData(5, 0), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4900));
        s.sendTo(containerOf({1}), "/tmp/r");
        EXPECT_EQ(r.waitForData(5, 0), 1);
    });
}

TEST_F(IpcIsolated, ConstructionFailuresThrow)
{
    run([] {
        UnixSocket a("/tmp/a");
        try {
            UnixSocket again("/tmp/a");
            ADD_FAILURE() << "a second bind of one name succeeded";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "failed to bind socket to /tmp/a");
        }
    });
}

// The descriptor, to see that it is closed exactly once.
class Exposed : public UnixSocket {
public:
    using UnixSocket::UnixSocket;
    int fd() const { return sock; }
};

TEST_F(IpcIsolated, ShutdownClosesOnce)
{
    run([] {
        int reused = -1;
        {
            Exposed s("/tmp/s");
            int fd = s.fd();
            ASSERT_GE(fd, 0);
            s.shutdown();
            EXPECT_EQ(s.fd(), -1);
            EXPECT_EQ(fcntl(fd, F_GETFD), -1);
            // The number is free again; the destructor must not close it.
            reused = open("/tmp", O_RDONLY | O_DIRECTORY);
            ASSERT_EQ(reused, fd);
            s.shutdown();
        }
        EXPECT_NE(fcntl(reused, F_GETFD), -1);
        close(reused);
    });
}

TEST_F(IpcIsolated, ServerLearnsTheSendersCredentials)
{
    run([] {
        UnixSocket server("/tmp/srv");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            UnixSocket client("");
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
            client.sendStringTo("hello", "/tmp/srv");
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string text;
        UnixSocket::Credentials who;
        ASSERT_EQ(server.receiveString(text, who), 5);
        EXPECT_EQ(text, "hello");
        EXPECT_EQ(who.uid, 65534u);
        EXPECT_EQ(who.gid, 65534u);
        EXPECT_EQ(who.pid, pid);

        // Our own datagram: root.
        UnixSocket self("");
        self.sendTo(containerOf({1}), "/tmp/srv");
        Container c;
        c.Init(1);
        std::string from;
        ASSERT_EQ(server.receiveFrom(c, from, who), 1);
        EXPECT_EQ(who.uid, 0u);
        EXPECT_EQ(who.pid, getpid());
    });
}

TEST_F(IpcIsolated, PassedDescriptorsAreClosed)
{
    run([] {
        UnixSocket server("/tmp/srv");
        int raw = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un to;
        server.setSockaddrPath(to, "/tmp/srv");
        int passed = open("/tmp", O_RDONLY | O_DIRECTORY);
        unsigned char byte = 1;
        iovec iov{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_name = &to;
        msg.msg_namelen = sizeof to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passed, sizeof passed);
        ASSERT_EQ(sendmsg(raw, &msg, 0), 1);
        close(passed);
        close(raw);
        // The next free number is where an installed descriptor would sit.
        int probe = open("/tmp", O_RDONLY | O_DIRECTORY);
        close(probe);
        Container got;
        got.Init(1);
        std::string from;
        ASSERT_EQ(server.receiveFrom(got, from), 1);
        EXPECT_EQ(fcntl(probe, F_GETFD), -1) << "a passed descriptor stayed open";
    });
}

// A sender in a child of its own under uid and gid 65534: each byte read
// from `orders` sends a datagram of that many 'N's; each send is answered
// on `done` so that the queue order is the test's.
pid_t startNobodySender(const int orders[2], const int done[2], const std::string &to)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) {
        close(orders[0]);
        close(done[1]);
        return pid;
    }
    close(orders[1]);
    close(done[0]);
    UnixSocket own("");
    if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(3);
    unsigned char n;
    while (read(orders[0], &n, 1) == 1) {
        own.sendTo(containerOf(Bytes(n, 'N')), to);
        char ok = 1;
        if (write(done[1], &ok, 1) != 1)
            _exit(4);
    }
    _exit(0);
}

// Senders whose names differ only past a zero byte, or only in length, are
// different senders to the kernel: the server tells them apart, answers
// each at its own name, and never takes one for the other.
TEST_F(IpcIsolated, NamesAreTheWholeAddress)
{
    using namespace std::string_literals;
    run([] {
        UnixSocket server("/tmp/srv"), gui("/tmp/gui"), tagged("/tmp/gui\0tag"s);
        server.setTimeout(5000);
        gui.setTimeout(200);
        tagged.setTimeout(5000);
        // A socket of the same bytes bound with a shorter address.
        const int shorter = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(shorter, 0);
        const sockaddr_un shortName = rawAddress("\0tmp/gui"s);
        ASSERT_EQ(bind(shorter, reinterpret_cast<const sockaddr *>(&shortName), lengthOf("\0tmp/gui"s)), 0);
        const sockaddr_un to = rawAddress("\0tmp/srv"s);
        ASSERT_EQ(sendto(shorter, "x", 1, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to), 1);
        ASSERT_EQ(tagged.sendTo(containerOf({1}), "/tmp/srv"), 1);
        ASSERT_EQ(gui.sendTo(containerOf({2}), "/tmp/srv"), 1);
        std::vector<std::string> names;
        for (int i = 0; i < 3; ++i) {
            Container one;
            one.Init(1);
            UnixSocket::Credentials who;
            std::string path;
            ASSERT_EQ(server.receiveDatagram(one, who, path), 1);
            names.push_back(path);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"", "/tmp/gui\0tag"s, "/tmp/gui"}));
        // The answer to the tagged name reaches the tagged socket alone.
        ASSERT_EQ(server.sendTo(containerOf({7}), names[1]), 1);
        Container answer;
        answer.Init(1);
        std::string from;
        EXPECT_EQ(tagged.receiveFrom(answer, from), 1);
        EXPECT_EQ(from, "/tmp/srv");
        EXPECT_EQ(gui.receive(answer), -1) << "the GUI's socket got another's answer";
        // A message is built from one sender's datagrams only: the tagged
        // socket's half does not complete the GUI's.
        ASSERT_EQ(gui.sendTo(containerOf({1, 1}), "/tmp/srv"), 2);
        ASSERT_EQ(tagged.sendTo(containerOf({2, 2}), "/tmp/srv"), 2);
        Container message;
        message.Init(4);
        std::string path;
        errno = 0;
        EXPECT_EQ(server.receiveFrom(message, path), -1);
        EXPECT_EQ(errno, EPROTO);
        close(shorter);
    });
}

TEST_F(IpcIsolated, MessagesAreAssembledFromOneSenderOnly)
{
    struct Send {
        char who; // 'R' root, 'S' a second root socket, 'N' uid 65534
        unsigned char length;
    };
    struct Result {
        int size;  // receiveFrom's result; -1 means EPROTO
        char who;  // whose bytes and credentials the message holds
    };
    struct Case {
        const char *name;
        std::vector<Send> sends;
        std::vector<Result> results;
    };
    const std::vector<Case> cases = {
        {"nobody's first half, then root's whole message", {{'N', 4}, {'R', 8}}, {{-1, 0}, {8, 'R'}}},
        {"root's first half, then nobody's message", {{'R', 4}, {'N', 4}, {'N', 4}}, {{-1, 0}, {8, 'N'}}},
        {"two sockets of one uid", {{'R', 4}, {'S', 8}}, {{-1, 0}, {8, 'S'}}},
        {"interleaved halves", {{'N', 4}, {'R', 4}, {'N', 4}, {'R', 4}, {'R', 4}}, {{-1, 0}, {-1, 0}, {-1, 0}, {8, 'R'}}},
        {"one sender in three datagrams", {{'N', 3}, {'N', 2}, {'N', 3}}, {{8, 'N'}}},
    };
    run([&] {
        UnixSocket server("/tmp/srv"), root(""), second("");
        // A message that waits for a datagram never sent fails instead of
        // hanging the test.
        server.setTimeout(10000);
        int orders[2], done[2];
        ASSERT_EQ(pipe(orders), 0);
        ASSERT_EQ(pipe(done), 0);
        pid_t nobody = startNobodySender(orders, done, "/tmp/srv");
        ASSERT_GT(nobody, 0);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            for (const Send &send : c.sends) {
                if (send.who == 'N') {
                    char ack;
                    ASSERT_EQ(write(orders[1], &send.length, 1), 1);
                    ASSERT_EQ(read(done[0], &ack, 1), 1);
                } else {
                    const UnixSocket &from = send.who == 'R' ? root : second;
                    ASSERT_EQ(from.sendTo(containerOf(Bytes(send.length, static_cast<unsigned char>(send.who))),
                                          "/tmp/srv"),
                              send.length);
                }
            }
            for (const Result &want : c.results) {
                Container message;
                message.Init(8);
                std::string path;
                UnixSocket::Credentials who;
                who.pid = 1;
                errno = 0;
                const int got = server.receiveFrom(message, path, who);
                if (want.size < 0) {
                    EXPECT_EQ(got, -1);
                    EXPECT_EQ(errno, EPROTO);
                    EXPECT_FALSE(who.known()) << "a broken message names no sender";
                    continue;
                }
                ASSERT_EQ(got, want.size);
                EXPECT_EQ(bytesOf(message), Bytes(8, static_cast<unsigned char>(want.who)));
                EXPECT_EQ(who.uid, want.who == 'N' ? 65534u : 0u);
                EXPECT_EQ(who.gid, want.who == 'N' ? 65534u : 0u);
                EXPECT_EQ(who.pid, want.who == 'N' ? nobody : getpid());
            }
            EXPECT_EQ(server.waitForData(0, 0), 0) << "every datagram was taken";
        }
        close(orders[1]);
        int status = 0;
        ASSERT_EQ(waitpid(nobody, &status, 0), nobody);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    });
}

} // namespace

} // namespace ipc_test
