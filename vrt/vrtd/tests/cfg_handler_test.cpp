// The configuration socket in the daemons' sandbox, against datagram peers
// as root, as the logged-in user "a" and as a third user "b": the wire
// format and the dispatch, who may give which command, the query tool, the
// settings commands, the certificate, CRL and CDP commands, and the CRL
// update on request against a loopback distribution point.
#include "CfgHandler.h"
#include "QueryCommand.h"
#include "ScheduledTasks.h"
#include "Scheduler.h"
#include "ServiceObjects.h"

#include "certs/cert_storage.h"
#include "config/cfg_command.h"
#include "datagram_peer.h"
#include "hui/codes.h"
#include "ipc/container.h"
#include "keystorage/context.h"
#include "log/log.h"
#include "log/targets.h"
#include "pki_chains.h"
#include "proxies.h"
#include "sandbox.h"
#include "settings/proxy_settings.h"
#include "vrtcore_settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cfg_handler_test {

namespace {

using nlohmann::json;
using vrt::test::DatagramPeer;
using vrt::test::PeerFrame;
using vrt::test::finishCode;
using vrt::test::textOf;
using vrt::test::readText;
using vrt::test::waitUntil;

// Service leaves the handler's path option alone, so this has to equal the handler's own default
// path.
constexpr char kSocket[] = "/tmp/vrtcfgs.soc";
constexpr char kUtmp[] = "/tmp/utmp";
constexpr char kLog[] = "/tmp/vrt.log";
constexpr char kCdps[] = "/etc/vrt/cdps.conf";
// The two uids have to agree with the lines of kAccounts, through which the service turns a
// sender's uid into a user name.
constexpr uid_t kLoggedIn = 1000; // "a"
constexpr uid_t kOther = 1001;    // "b"

const char kAccounts[] = "root:x:0:0:root:/root:/bin/sh\n"
                         "a:x:1000:1000::/tmp/home/a:/bin/sh\n"
                         "b:x:1001:1001::/tmp/home/b:/bin/sh\n";

// Made once, at the first call; the comma expression resets the external logger before the
// fixtures are built. The tests that need the chains call this before entering the sandbox, and an
// empty result makes them skip.
std::string chainDir()
{
    static const std::string dir = (vrt::log::reset_external_logger(), vrt::test::chainFixtures("chains"));
    return dir;
}

// A file that cannot be opened gives an empty vector and no error; the length check on the encoded
// root certificate is there to notice that.
std::vector<char> chainFile(const std::string &name)
{
    std::ifstream in(chainDir() + "/" + name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

std::string base64(const std::vector<char> &bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for an empty vector. The uint8_t
    // casts keep bytes from 0x80 up from spreading their sign over the other bits.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += alphabet[(v >> s) & 63];
    }
    // One or two bytes remain here, or none. The two bytes "Ma" (0x4d 0x61) give v = 0x4d6100,
    // whose top three groups of six bits are 19, 22 and 4, so the result is "TWE=".
    if (i + 1 == bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += std::string{alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += std::string{alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// The type inside this JSON decides the dispatch, not the code in the frame's header: a payload of
// type 99 sent under the code CFG_UPDATE_CRLS is answered with "Unsupported command".
std::string command(int type, const std::string &user, const json &data)
{
    return CfgCommand(type, user, data).toJson().dump();
}



// Every frame that one command caused, its FINISH last.
struct Exchange {
    std::vector<PeerFrame> frames;

    // Relies on the senders below cutting the list right after the FINISH. 9999 stands for no
    // frames at all and matches no result that the tests expect.
    int32_t finish() const { return frames.empty() ? 9999 : finishCode(frames.back()); }
    std::vector<int32_t> codes() const
    {
        std::vector<int32_t> out;
        for (const PeerFrame &f : frames)
            out.push_back(f.code);
        return out;
    }
    // Gives the first frame of that code, or an empty text when there is none, so a search for an
    // expected error then fails.
    std::string text(int32_t code) const
    {
        for (const PeerFrame &f : frames)
            if (f.code == code)
                return textOf(f);
        return {};
    }
};

// Counts over the whole life of the peer; callers note the number before sending and wait until it
// has grown.
size_t finishes(const DatagramPeer &peer)
{
    size_t n = 0;
    for (const PeerFrame &f : peer.frames())
        n += f.code == REPLY_FINISH_TYPE;
    return n;
}

// Peers of the two other users, forked before the test starts any thread
// of its own: a child forked later could inherit a lock that another thread
// held. Each takes (type, payload) requests through a pipe, sends them as
// its user and answers, once its FINISH came, with the frames it got up to
// it; the request kUnasked (payload: a count) waits for that many frames
// that came without a command instead.
constexpr uint32_t kUnasked = 0xffffffffu;

// A request on the pipe is two uint32_t, type and payload size, then the payload. The answer is
// one byte for success, a uint32_t count, and for each frame three uint32_t (code, sender uid,
// payload size) followed by its payload. Both send and serve spell this layout out, so they have
// to change together.
class UserClients {
public:
    UserClients()
    {
        // The generator that wipes every datagram buffer is seeded once
        // here, not in each child (slow under the sanitizers).
        {
            Container warm;
            warm.Init(8);
        }
        for (uid_t uid : {kLoggedIn, kOther})
            start(uid);
    }
    ~UserClients()
    {
        // Closing the request pipe is what ends a child: its next read meets the end of the file
        // and it exits. Waiting before closing would block for good.
        for (auto &[uid, child] : children) {
            close(child.request);
            close(child.answer);
            waitpid(child.pid, nullptr, 0);
        }
    }

    // True once the user's peer got the FINISH of the command; `frames`
    // are those its peer got since the last answer, the FINISH last.
    bool send(uid_t uid, uint32_t type, const std::string &payload, std::vector<PeerFrame> &frames)
    {
        // A uid without a child makes at() throw; root has none, as its commands go through
        // Watcher's own peer.
        Child &child = children.at(uid);
        const uint32_t head[2] = {type, static_cast<uint32_t>(payload.size())};
        if (write(child.request, head, sizeof head) != sizeof head ||
            write(child.request, payload.data(), payload.size()) != static_cast<ssize_t>(payload.size()))
            return false;
        // The frames are read even if the success byte is 0. That keeps the pipe in step for the
        // next request and lets the test show what did arrive; the byte is judged at the end.
        char ok = 0;
        uint32_t count = 0;
        if (read(child.answer, &ok, 1) != 1 || !readAll(child.answer, &count, sizeof count))
            return false;
        frames.clear();
        for (uint32_t i = 0; i < count; ++i) {
            PeerFrame f;
            uint32_t meta[3];
            if (!readAll(child.answer, meta, sizeof meta))
                return false;
            f.code = static_cast<int32_t>(meta[0]);
            f.sender.uid = meta[1];
            f.payload.resize(meta[2]);
            if (!readAll(child.answer, f.payload.data(), f.payload.size()))
                return false;
            frames.push_back(std::move(f));
        }
        return ok == 1;
    }

private:
    // The parent's ends: requests are written to one, answers read from the other.
    struct Child {
        pid_t pid;
        int request;
        int answer;
    };

    // A pipe may deliver less than was asked for, hence the loop. End of file and errors both give
    // false, and a size of 0 succeeds without reading, as for an empty payload.
    static bool readAll(int fd, void *data, size_t size)
    {
        char *p = static_cast<char *>(data);
        while (size > 0) {
            ssize_t n = read(fd, p, size);
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // The child's endless loop. It leaves through _exit, so the exit handlers and static
    // destructors inherited from the test process do not run here.
    [[noreturn]] static void serve(uid_t uid, int request, int answer)
    {
        // The order is needed: once setuid has given up root, the process may no longer change its
        // groups.
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
            _exit(1);
        std::unique_ptr<DatagramPeer> peer;
        size_t seen = 0;
        for (;;) {
            uint32_t head[2];
            if (!readAll(request, head, sizeof head))
                _exit(0);
            std::string payload(head[1], '\0');
            if (!readAll(request, payload.data(), payload.size()))
                _exit(0);
            // Created with the first request, when the process already runs as its user, and kept
            // from then on because `seen` is an index into this peer's growing list of frames.
            if (!peer)
                peer = std::make_unique<DatagramPeer>();
            size_t end = seen;
            char ok = 0;
            if (head[0] == kUnasked) {
                const size_t count = std::stoul(payload);
                // Counts from `seen`, so frames that came since the last answer are included. A
                // count of 0 is met at once and simply hands over whatever is there.
                ok = waitUntil([&] { return peer->frames().size() >= seen + count; }, 60);
                end = peer->frames().size();
            } else {
                // Taken before the command goes out; read afterwards, it could already include the
                // FINISH that is to be waited for.
                const size_t before = finishes(*peer);
                // Generous: a command with GOST signatures takes long under
                // the sanitizers on a loaded machine.
                ok = peer->send(kSocket, static_cast<int32_t>(head[0]), payload) &&
                     waitUntil([&] { return finishes(*peer) > before; }, 300);
                const std::vector<PeerFrame> all = peer->frames();
                // With `seen` at 2 and the new frames SUCCESS, FINISH, FAILURE, the search stops
                // at index 3 and `end` becomes 4: the answer carries the first two, and the
                // FAILURE stays for the next request.
                while (end < all.size() && all[end].code != REPLY_FINISH_TYPE)
                    ++end;
                // Bounded for the case that no FINISH came before the timeout, when the search has
                // already run to the end of the list.
                end = std::min(end + 1, all.size());
            }
            const std::vector<PeerFrame> all = peer->frames();
            // Collected in one string so that the answer leaves in a single write.
            std::string out(1, ok);
            const uint32_t count = static_cast<uint32_t>(end - seen);
            out.append(reinterpret_cast<const char *>(&count), sizeof count);
            for (size_t i = seen; i < end; ++i) {
                const uint32_t meta[3] = {static_cast<uint32_t>(all[i].code), static_cast<uint32_t>(all[i].sender.uid),
                                          static_cast<uint32_t>(all[i].payload.size())};
                out.append(reinterpret_cast<const char *>(meta), sizeof meta);
                out += all[i].payload;
            }
            seen = end;
            if (write(answer, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
                _exit(0);
        }
    }

    void start(uid_t uid)
    {
        int request[2], answer[2];
        // Programs started later do not inherit these ends; a copy of the request pipe's write end
        // held elsewhere would keep its child from ever seeing the end of the file.
        ASSERT_EQ(pipe2(request, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(answer, O_CLOEXEC), 0);
        // Empties the stdio buffers, so the child does not start with a copy of output that the
        // parent has still to print.
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(request[1]);
            close(answer[0]);
            // The second child inherits the parent's ends of the first one's pipes. Kept open
            // here, they would hide the end of the file from the first child, and the destructor
            // would wait for it without end.
            for (auto &[other, child] : children) {
                close(child.request);
                close(child.answer);
            }
            serve(uid, request[0], answer[1]);
        }
        // The child's ends have to be closed in the parent as well: with answer[1] still open
        // here, a read in send would block instead of failing after the child's death.
        close(request[0]);
        close(answer[1]);
        children[uid] = {pid, request[1], answer[0]};
    }

    std::map<uid_t, Child> children;
};

// Commands of root through a peer of the test's own, and of the other users
// through theirs: each command's frames are those its sender got.
class Watcher {
public:
    // The first command is one the service does not support: its FINISH shows that the service is
    // up and has heard from this peer, and it changes nothing. `seen` then starts behind that
    // answer.
    explicit Watcher(UserClients &clients) : users(clients)
    {
        EXPECT_TRUE(peer.send(kSocket, 99, command(99, "root", nullptr)));
        EXPECT_TRUE(waitUntil([&] { return finishes(peer) == 1; }));
        seen = peer.frames().size();
    }

    // Sends one command as `uid` ("type" in the header as the senders do)
    // and gives what it caused.
    Exchange send(uid_t uid, int type, const std::string &payload)
    {
        if (uid != 0) {
            Exchange out;
            EXPECT_TRUE(users.send(uid, static_cast<uint32_t>(type), payload, out.frames)) << "sent as uid " << uid;
            return out;
        }
        const size_t before = finishes(peer);
        EXPECT_TRUE(peer.send(kSocket, type, payload));
        EXPECT_TRUE(waitUntil([&] { return finishes(peer) > before; }, 300));
        // Up to this command's FINISH: what a task queued by it reports
        // may follow at once, and stays for waitUnasked.
        Exchange out;
        const std::vector<PeerFrame> all = peer.frames();
        size_t end = seen;
        while (end < all.size() && all[end].code != REPLY_FINISH_TYPE)
            ++end;
        // The same cut as in UserClients::serve, also bounded in case the FINISH did not come.
        end = std::min(end + 1, all.size());
        out.frames.assign(all.begin() + static_cast<long>(seen), all.begin() + static_cast<long>(end));
        seen = end;
        return out;
    }
    // Puts the same type into the header and the JSON; the overload above is for payloads that are
    // to differ or be malformed.
    Exchange send(uid_t uid, int type, const std::string &user, const json &data)
    {
        return send(uid, type, command(type, user, data));
    }

    // Frames that came without a command of the test's own (to `uid`'s
    // peer).
    std::vector<PeerFrame> waitUnasked(size_t count, uid_t uid)
    {
        std::vector<PeerFrame> frames;
        // The count travels as decimal text in the payload, which the child reads with std::stoul.
        EXPECT_TRUE(users.send(uid, kUnasked, std::to_string(count), frames));
        return frames;
    }
    // Returns all frames not handed out yet, which can be more than `count`; a count of 0 drains
    // the peer without waiting. Tests that expect exactly one report therefore check the size as
    // well.
    std::vector<PeerFrame> waitUnasked(size_t count)
    {
        EXPECT_TRUE(waitUntil([&] { return peer.frames().size() >= seen + count; }, 60));
        std::vector<PeerFrame> all = peer.frames();
        std::vector<PeerFrame> out(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return out;
    }

    UserClients &users;
    DatagramPeer peer;
    // Index of the first frame not handed out yet. Both send and waitUnasked move it on, so no
    // frame is returned twice.
    size_t seen = 0;
};

// Replaces the whole file by one session record, so that `user` is the one person logged in.
void writeUtmp(const std::string &user)
{
    utmp record{};
    record.ut_type = USER_PROCESS;
    // The pid of this process, which is alive for as long as the test needs the session.
    record.ut_pid = getpid();
    // The record is zeroed, and utmp fields need no terminator when the text fills them, which is
    // the format strncpy writes.
    std::strncpy(record.ut_user, user.c_str(), sizeof record.ut_user);
    std::strncpy(record.ut_line, "tty1", sizeof record.ut_line);
    std::ofstream(kUtmp, std::ios::binary).write(reinterpret_cast<const char *>(&record), sizeof record);
    chmod(kUtmp, 0644);
}

// Gives an empty text when the store cannot be opened.
std::string storageFolder(const std::string &user, CertStorage::CertType type)
{
    Context context(user);
    PContext ctx(&context);
    std::unique_ptr<CertStorage> storage(CertStorage::Open(ctx, type));
    return storage ? storage->baseFolder() : std::string();
}

// Looks into root's stores, the ones that the system-wide commands change. A store that cannot be
// opened looks the same as an empty one.
std::list<int> slots(CertStorage::CertType type)
{
    Context context("root");
    PContext ctx(&context);
    std::unique_ptr<CertStorage> storage(CertStorage::Open(ctx, type));
    std::list<int> indexes;
    if (storage)
        storage->List(indexes);
    return indexes;
}

// The accounts, their homes, "a" logged in, the system stores, a log file,
// and a configuration handler on the real socket path with the test's
// session records.
struct Service {
    Service()
    {
        // Descendants whose own parent has exited are handed to this process instead of to init.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        // Restricts the lookups to files, so that the names and uids come from the overlaid passwd
        // and from no other name service of the machine.
        vrt::test::overlayFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
        vrt::test::overlayFile("/etc/passwd", kAccounts);
        for (uid_t uid : {kLoggedIn, kOther}) {
            const std::string home = std::string("/tmp/home/") + (uid == kLoggedIn ? "a" : "b");
            std::filesystem::create_directories(home);
            EXPECT_EQ(chown(home.c_str(), uid, uid), 0);
        }
        writeUtmp("a");
        // The stores exist but are empty, which lets a test check that a refused command left the
        // directory empty.
        for (CertStorage::CertType type : {CertStorage::CT_CA, CertStorage::CT_CRL})
            std::filesystem::create_directories(storageFolder("root", type));
        vrt::log::drop_targets();
        vrt::log::add_target(std::make_shared<vrt::log::targets::File>(kLog));
        // High enough for the messages whose text the tests look up in the log file.
        vrt::log::options().threshold = 7;
        CfgHandler::Options options;
        options.utmpPath = kUtmp;
        // Short, so the case of a tool that sleeps for 30 seconds is over quickly.
        options.queryTimeout = std::chrono::milliseconds(500);
        handler = std::make_shared<vrtd::CfgHandler>(options);
        vrtd::setCfgHandler(handler);
        handler->startThread();
    }
    // The receive thread is stopped while the handler is still whole; then both references go, the
    // one held here and the one registered by setCfgHandler.
    ~Service()
    {
        handler->stopThread();
        handler.reset();
        vrtd::takeCfgHandler().reset();
        vrt::log::drop_targets();
    }
    using CfgHandler = vrtd::CfgHandler;
    std::shared_ptr<vrtd::CfgHandler> handler;
};

class CfgSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test's body from running, so without root nothing of
        // the machine is touched.
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for the sandbox";
    }
};

// Follows one command from its bytes to the FINISH: malformed payloads first, then the order of
// reply, callback and FINISH, and at last a callback that throws.
TEST_F(CfgSocket, WireFormatDispatchAndCallbacks)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  // The order of these three matters in each test: Watcher's constructor already
                  // sends a command and needs the running Service. On the way out the service
                  // stops before the children are ended.
                  UserClients users;
                  Service service;
                  Watcher w(users);
                  struct Case {
                      const char *what;
                      std::string payload;
                      int32_t finish;
                      const char *error; // part of the error text
                  } cases[] = {
                      {"empty payload", "", -1, "parse error"},
                      {"unknown type", command(99, "root", nullptr), -1, "Unsupported command"},
                      {"type as a string", R"({"data":null,"type":"5","user":"root"})", -1, "type must be number"},
                      {"no user", R"({"data":null,"type":5})", -1, "key 'user' not found"},
                      {"not an object", "[1,2]", -1, "cannot use at() with array"},
                      {"nested too deeply", std::string(5000, '[') + std::string(5000, ']'), -1, "too deeply"},
                      {"CRL update without its callback", command(CFG_UPDATE_CRLS, "root", nullptr), -1,
                       "No callback for CRL update"},
                  };
                  // All cases go out under the same valid header code, so the differing results
                  // come from the payload alone.
                  for (const Case &c : cases) {
                      Exchange e = w.send(0, CFG_UPDATE_CRLS, c.payload);
                      EXPECT_EQ(e.finish(), c.finish) << c.what;
                      EXPECT_NE(e.text(REPLY_ERROR_TYPE).find(c.error), std::string::npos)
                          << c.what << ": " << e.text(REPLY_ERROR_TYPE);
                  }

                  // Callbacks run after success, before the FINISH, on the
                  // receive thread; a throwing one turns the result into -1.
                  auto mark = [&](const char *text) {
                      return [&service, text](const CfgCommand &) { service.handler->replyText(text); };
                  };
                  service.handler->setCallback(CFG_UPDATE_CRLS, mark("update"));
                  service.handler->setCallback(CFG_SET_GENERAL_SETTINGS, mark("general"));
                  service.handler->setCallback(CFG_SET_INTEGRITY_SETTINGS, mark("integrity"));
                  Exchange e = w.send(0, CFG_UPDATE_CRLS, "root", nullptr);
                  EXPECT_EQ(e.codes(), (std::vector<int32_t>{REPLY_INFO_TYPE, REPLY_FINISH_TYPE}));
                  EXPECT_EQ(e.finish(), 0);

                  e = w.send(kLoggedIn, CFG_SET_GENERAL_SETTINGS, "a", {{"crl_update_period", 6}});
                  // The INFO stands between SUCCESS and FINISH: the settings had been saved and
                  // reported when the callback ran.
                  EXPECT_EQ(e.codes(),
                            (std::vector<int32_t>{REPLY_SUCCESS_TYPE, REPLY_INFO_TYPE, REPLY_FINISH_TYPE}));
                  EXPECT_EQ(e.text(REPLY_SUCCESS_TYPE), "General settings saved");
                  EXPECT_EQ(e.text(REPLY_INFO_TYPE), "general");
                  EXPECT_EQ(e.finish(), 0);
                  EXPECT_NE(readText("/etc/vrt/settings-general.json").find("\"crl_update_period\": 6"),
                            std::string::npos);
                  EXPECT_NE(readText(kLog).find("User a modified general settings: from {"), std::string::npos);

                  e = w.send(0, CFG_SET_INTEGRITY_SETTINGS, "root", {{"enabled", true}});
                  // Refused data must not reach the callback set above, which would have added an
                  // INFO frame.
                  EXPECT_EQ(e.codes(), std::vector<int32_t>{REPLY_FINISH_TYPE}) << "no text, no callback";
                  EXPECT_EQ(e.finish(), -1);
                  e = w.send(0, CFG_SET_INTEGRITY_SETTINGS, "root",
                             {{"schedule", {{"hour", 6}, {"minute", 30}, {"week_days", {1, 5}}}}});
                  EXPECT_EQ(e.codes(), (std::vector<int32_t>{REPLY_INFO_TYPE, REPLY_FINISH_TYPE}));
                  EXPECT_EQ(e.finish(), 0);

                  // Replaces the earlier callback of this type.
                  service.handler->setCallback(CFG_SET_INTEGRITY_SETTINGS,
                                               [](const CfgCommand &) { throw std::runtime_error("callback broke"); });
                  e = w.send(0, CFG_SET_INTEGRITY_SETTINGS, "root",
                             {{"schedule", {{"hour", 7}, {"minute", 0}, {"week_days", {1}}}}});
                  EXPECT_EQ(e.text(REPLY_ERROR_TYPE), "callback broke");
                  EXPECT_EQ(e.finish(), -1);
                  // The settings were written before the callback ran, so a result of -1 does not
                  // mean that nothing was changed.
                  EXPECT_NE(readText("/etc/vrt/settings-integrity-control.json").find("\"hour\": 7"), std::string::npos)
                      << "the command's own effect stays";
              }),
              0);
}

// Two rules are tested apart: who may change system-wide settings, and for whom a sender may
// speak. Both refuse with -13, so the error text is compared where the two could be confused.
TEST_F(CfgSocket, WhoMayGiveWhichCommand)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  UserClients users;
                  Service service;
                  Watcher w(users);
                  const std::string tlsPath = "/etc/vrt/settings-tlsGlobal.json";
                  // Every command that changes the whole workstation, with
                  // data it would take from root.
                  struct Case {
                      int type;
                      json data;
                  } systemWide[] = {
                      {CFG_ADD_ROOT_CERT, "AAAA"},
                      {CFG_DELETE_ROOT_CERT, 1},
                      {CFG_IMPORT_CRL, "/tmp/none.crl"},
                      {CFG_DELETE_CRL, 1},
                      {CFG_APPEND_CDPS, {"http://cdp.test/x.crl"}},
                      {CFG_REMOVE_CDPS, {1}},
                      {CFG_MODIFY_CDPS, {{1, "http://cdp.test/y.crl"}}},
                      {CFG_SET_PROXY_SETTINGS, {{"enabled", true}}},
                      {CFG_RESET_PROXY_PASSWORD, nullptr},
                      {CFG_SET_GENERAL_SETTINGS, {{"crl_auto_update", false}}},
                      {CFG_SET_INTEGRITY_SETTINGS, {{"schedule", {{"hour", 1}}}}},
                      {CFG_DISABLE_ENTROPY, nullptr},
                      {CFG_SET_TLS_GLOBAL_SETTINGS, {{"port", 1234}}},
                  };
                  // The user field names the sender's own account, so the refusal can only come
                  // from the rule on system-wide settings.
                  for (const Case &c : systemWide) {
                      Exchange e = w.send(kOther, c.type, "b", c.data);
                      EXPECT_EQ(e.finish(), -13) << "type " << c.type;
                      EXPECT_EQ(e.text(REPLY_ERROR_TYPE),
                                "Only root or the logged-in user may change system-wide settings")
                          << "type " << c.type;
                  }
                  // The answers alone would not show a command that was carried out and then
                  // refused, hence the look at what some of them would have left behind.
                  EXPECT_TRUE(std::filesystem::is_empty("/etc/vrt/cert/ca")) << "nothing changed";
                  EXPECT_FALSE(std::filesystem::exists(kCdps));
                  EXPECT_FALSE(std::filesystem::exists("/etc/vrt/rng0"));
                  EXPECT_FALSE(std::filesystem::exists(tlsPath));

                  // The logged-in user may; so may root.
                  EXPECT_EQ(w.send(kLoggedIn, CFG_DISABLE_ENTROPY, "a", nullptr).finish(), 0);
                  EXPECT_TRUE(std::filesystem::exists("/etc/vrt/rng0"));
                  EXPECT_NE(readText(kLog).find("Entropy collecting module has been disabled in a moment of user <a>"),
                            std::string::npos);
                  EXPECT_EQ(w.send(0, CFG_SET_TLS_GLOBAL_SETTINGS, "root", {{"port", 1234}}).finish(), 0);
                  EXPECT_NE(readText(tlsPath).find("1234"), std::string::npos);

                  // The user field: the sender's own account unless root
                  // sends, and always a real account.
                  Exchange e = w.send(kLoggedIn, CFG_UPDATE_CRLS, "b", nullptr);
                  EXPECT_EQ(e.finish(), -13);
                  EXPECT_EQ(e.text(REPLY_ERROR_TYPE), "User \"a\" may not send commands for user \"b\"");
                  e = w.send(kOther, CFG_DELETE_SERVER_CERT, "a", 0);
                  EXPECT_EQ(e.finish(), -13);
                  // Root may speak for other accounts, but they have to exist.
                  e = w.send(0, CFG_UPDATE_CRLS, "ghost", nullptr);
                  EXPECT_EQ(e.finish(), -13);
                  EXPECT_EQ(e.text(REPLY_ERROR_TYPE), "Unknown user \"ghost\"");
                  // A user's own store and the query stay open to every user.
                  e = w.send(kOther, CFG_DELETE_SERVER_CERT, "b", 12345);
                  // Slot 12345 does not exist. The store's own error in place of -13 shows that
                  // "b" was let through to it.
                  EXPECT_EQ(e.codes(), (std::vector<int32_t>{REPLY_DEL_AS_CERT_ERROR, REPLY_FINISH_TYPE}));
                  EXPECT_EQ(e.text(REPLY_DEL_AS_CERT_ERROR), "Failed to delete server certificate");
                  EXPECT_LT(e.finish(), 0);
                  // The command runs nothing, but it is answered with the value for "no result"
                  // and not with a refusal.
                  EXPECT_EQ(w.send(kOther, CFG_RUN_COMMAND, "b", "true").finish(), vrtd::kQueryNoValue);
                  // With two users logged in, neither is "the" user.
                  utmp second{};
                  second.ut_type = USER_PROCESS;
                  second.ut_pid = getpid();
                  std::strncpy(second.ut_user, "b", sizeof second.ut_user);
                  // Appended, so the record of "a" stays. The command refused next is the one that
                  // "a" was allowed further up, and only the number of sessions has changed.
                  std::ofstream(kUtmp, std::ios::binary | std::ios::app)
                      .write(reinterpret_cast<const char *>(&second), sizeof second);
                  EXPECT_EQ(w.send(kLoggedIn, CFG_DISABLE_ENTROPY, "a", nullptr).finish(), -13);
              }),
              0);
}

// A shell script plays the tool, which makes its output, its arguments and its environment visible
// to the test.
TEST_F(CfgSocket, TheQueryRunsOnlyTheAllowedTool)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  // The tool is absent here: a script takes its place on a
                  // tmpfs of the sandbox's own.
                  ASSERT_EQ(mount("tmpfs", "/opt", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
                  std::filesystem::create_directories("/opt/duskhold/bin");
                  const std::string tool = "/opt/duskhold/bin/dhpolctl";
                  auto script = [&](const std::string &body) {
                      // The stream is a temporary and closes at the end of the statement; Linux
                      // refuses to execute a file that is still open for writing.
                      std::ofstream(tool) << "#!/bin/sh\n" << body;
                      chmod(tool.c_str(), 0755);
                  };
                  UserClients users;
                  Service service;
                  Watcher w(users);
                  const std::string query = vrt::settings::kPasswordPolicyQuery;
                  // The values found are joined as digits: 3 from passwd_strength and 8 from
                  // min_passwd_size make 38, while the 9 of other_setting is filtered out. 61 is
                  // the result when there is no value.
                  struct Case {
                      const char *what;
                      std::string script;
                      int32_t finish;
                  } cases[] = {
                      // Only the lines the command line's grep keeps count;
                      // the arguments and the empty environment reach the tool.
                      {"policy lines", "[ \"$*\" = '-lp users' ] || exit 1\n"
                                       "[ -z \"$HOME$USER\" ] || exit 1\n"
                                       "echo 'users policy:'\n echo ' passwd_strength = 3'\n"
                                       "echo ' other_setting = 9'\n echo ' min_passwd_size = 8'\n",
                       38},
                      {"no output", "exit 0\n", 61},
                      {"a kept line without =", "echo ' passwd_strength 3'\n", 61},
                      {"a tool that stalls", "exec sleep 30\n", 61},
                  };
                  for (const Case &c : cases) {
                      // The script is written anew for each case, before the command that runs it.
                      script(c.script);
                      EXPECT_EQ(w.send(kOther, CFG_RUN_COMMAND, "b", query).finish(), c.finish) << c.what;
                  }
                  script("echo ' passwd_strength = x'\n");
                  Exchange e = w.send(kOther, CFG_RUN_COMMAND, "b", query);
                  EXPECT_EQ(e.finish(), -1);
                  // This is the text of the exception that std::stoi throws for "x" in libstdc++;
                  // it reaches the sender as the error reply.
                  EXPECT_EQ(e.text(REPLY_ERROR_TYPE), "stoi");

                  // Anything else runs nothing.
                  for (const std::string &line : {std::string("touch /tmp/ran"), query + "; touch /tmp/ran",
                                                  std::string("/opt/duskhold/bin/dhpolctl -lp users")}) {
                      e = w.send(0, CFG_RUN_COMMAND, "root", line);
                      EXPECT_EQ(e.finish(), 61) << line;
                  }
                  // Two of the lines would have created this file if a shell had been given them.
                  EXPECT_FALSE(std::filesystem::exists("/tmp/ran"));
                  EXPECT_NE(readText(kLog).find("No command \"touch /tmp/ran\""), std::string::npos);
                  EXPECT_EQ(w.send(0, CFG_RUN_COMMAND, "root", 16).finish(), -1) << "not a string";
              }),
              0);
}

// Calls queryValue directly and so needs neither root nor the sandbox.
TEST(QueryOutput, LinesAreFilteredAndJoined)
{
    const std::string query = vrt::settings::kPasswordPolicyQuery;
    // The first output joins 1 and 2 to 12. In the third the tab and the blank inside the value
    // drop out, leaving 42. The last is longer than one piece of the reading, and its second piece
    // has no "=", so the result is 61.
    struct Case {
        std::string output;
        int value;
    } cases[] = {
        {" passwd_strength = 1\n min_passwd_size = 2\n", 12},
        {"min_passwd_size = 7\n", 61}, // the grep keeps " min_passwd_size" only
        {"passwd_strength =\t4 2\n", 42},
        {"passwd_strength = 5", 5},
        {" passwd_strength = " + std::string(2000, ' ') + "7\n", 61}, // a second piece without "="
    };
    for (const Case &c : cases)
        EXPECT_EQ(vrtd::queryValue(query, c.output), c.value) << c.output;
    // The same kind of line gives no value when the command is not the policy query.
    EXPECT_EQ(vrtd::queryValue("true", " passwd_strength = 1\n"), 61);
    // Eleven nines do not fit an int, and the exception is passed on to the caller.
    EXPECT_THROW(vrtd::queryValue(query, "passwd_strength = 99999999999\n"), std::out_of_range);
}

// Checks three places for the password: the stored settings hold it, while neither the settings
// file nor the log shows it.
TEST_F(CfgSocket, ProxySettingsKeepTheirPasswordOutOfTheLog)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  UserClients users;
                  Service service;
                  Watcher w(users);
                  const std::string password = "s3cret-pw";
                  // The form in which the password travels in the command. The log is searched for
                  // it as well as for the plain text, since a masked password can be turned back.
                  const std::string masked = ProxySettings::togglePasswordMask(password);
                  json proxy = {{"enabled", true},     {"address", "proxy.test"},   {"port", 3128},
                                {"auth_login", "joe"}, {"auth_password", masked}};
                  Exchange e = w.send(kLoggedIn, CFG_SET_PROXY_SETTINGS, "a", proxy);
                  EXPECT_EQ(e.text(REPLY_SUCCESS_TYPE), "External proxy settings saved");
                  EXPECT_EQ(e.finish(), 0);
                  // Loads the file afresh at each call, so the checks see what was saved and not
                  // what the service holds in memory.
                  auto stored = [] {
                      ProxySettings settings("");
                      EXPECT_TRUE(settings.loadConfig());
                      return settings.data;
                  };
                  EXPECT_EQ(stored().auth_password, password);
                  EXPECT_EQ(readText("/etc/vrt/settings-proxy-vqr.json").find(password), std::string::npos);

                  // Front ends cannot read the password: settings without
                  // one keep it.
                  proxy.erase("auth_password");
                  // The address changes in the same command, which proves that the settings were
                  // really saved and the password was not kept merely because nothing happened.
                  proxy["address"] = "proxy2.test";
                  EXPECT_EQ(w.send(kLoggedIn, CFG_SET_PROXY_SETTINGS, "a", proxy).finish(), 0);
                  EXPECT_EQ(stored().address, "proxy2.test");
                  EXPECT_EQ(stored().auth_password, password);

                  // Settings the class refuses change nothing.
                  e = w.send(kLoggedIn, CFG_SET_PROXY_SETTINGS, "a", {{"port", "not a number"}});
                  EXPECT_EQ(e.finish(), -1);
                  // Still the address of the previous command: the refusal came before anything
                  // was written.
                  EXPECT_EQ(stored().address, "proxy2.test");

                  EXPECT_EQ(w.send(kLoggedIn, CFG_RESET_PROXY_PASSWORD, "a", nullptr).finish(), 0);
                  EXPECT_EQ(stored().auth_password, "");
                  // The reset clears the password alone.
                  EXPECT_EQ(stored().address, "proxy2.test");

                  // Read at the end, so that it covers all of the commands above.
                  const std::string log = readText(kLog);
                  EXPECT_NE(log.find("User \"a\" modified external proxy settings to {"), std::string::npos) << log;
                  EXPECT_EQ(log.find(password), std::string::npos) << log;
                  EXPECT_EQ(log.find(masked), std::string::npos) << log;
              }),
              0);
}

TEST_F(CfgSocket, RootCertificatesAndCrls)
{
    // Checked outside the sandbox, which also builds the fixtures there before the body asks for
    // their files.
    if (chainDir().empty())
        GTEST_SKIP() << "openssl without GOST";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  UserClients users;
                  Service service;
                  Watcher w(users);
                  const std::string root = base64(chainFile("root.der"));
                  // Guards against a fixture that could not be read, with which the refusals below
                  // would pass for the wrong reason.
                  ASSERT_GT(root.size(), 100u);

                  // The same text as in the next command but with a line break after 64
                  // characters: wrapped Base64 is refused, unbroken Base64 is taken.
                  Exchange e = w.send(kLoggedIn, CFG_ADD_ROOT_CERT, "a", root.substr(0, 64) + "\n" + root.substr(64));
                  EXPECT_EQ(e.codes(), (std::vector<int32_t>{REPLY_ADD_ROOT_CERT_ERROR, REPLY_FINISH_TYPE}));
                  EXPECT_EQ(e.text(REPLY_ADD_ROOT_CERT_ERROR), "Failed to add root certificate");
                  EXPECT_LT(e.finish(), 0);
                  e = w.send(kLoggedIn, CFG_ADD_ROOT_CERT, "a", root);
                  EXPECT_EQ(e.codes(), (std::vector<int32_t>{REPLY_ADD_ROOT_CERT_SUCCESS, REPLY_FINISH_TYPE}));
                  EXPECT_EQ(e.text(REPLY_ADD_ROOT_CERT_SUCCESS), "Root certificate added");
                  // An added certificate may give any number from 0 up; only negative results are
                  // failures.
                  EXPECT_GE(e.finish(), 0);
                  ASSERT_EQ(slots(CertStorage::CT_CA).size(), 1u);
                  EXPECT_NE(readText(kLog).find("Root certificate added"), std::string::npos);

                  // CRL files are read with the sender's rights.
                  const std::vector<char> crl = chainFile("rootCrl.der");
                  const std::string own = "/tmp/home/a/root.crl";
                  std::ofstream(own, std::ios::binary).write(crl.data(), static_cast<std::streamsize>(crl.size()));
                  ASSERT_EQ(chown(own.c_str(), kLoggedIn, kLoggedIn), 0);
                  const std::string hidden = "/tmp/hidden.crl";
                  std::filesystem::copy_file(own, hidden);
                  // The copy belongs to root and is closed to others, so "a" must not get it
                  // imported by naming its path.
                  chmod(hidden.c_str(), 0600);
                  // Opening a FIFO that has no writer would normally block, so this path would
                  // stall the service if it were opened like a plain file.
                  ASSERT_EQ(mkfifo("/tmp/fifo.crl", 0666), 0);
                  // The link lies in the home of "a", but its target is the closed file.
                  ASSERT_EQ(symlink(hidden.c_str(), "/tmp/home/a/link.crl"), 0);
                  for (const char *path : {"/tmp/hidden.crl", "/tmp/fifo.crl", "/tmp/home/a/link.crl", "/tmp",
                                           "/tmp/missing.crl"}) {
                      // The unreadable file, the FIFO, the link, the directory and the missing
                      // file all get the same code and result.
                      e = w.send(kLoggedIn, CFG_IMPORT_CRL, "a", path);
                      EXPECT_EQ(e.codes(), (std::vector<int32_t>{REPLY_ADD_CRL_ERROR, REPLY_FINISH_TYPE})) << path;
                      EXPECT_EQ(e.finish(), -1) << path;
                  }
                  EXPECT_TRUE(slots(CertStorage::CT_CRL).empty());
                  e = w.send(kLoggedIn, CFG_IMPORT_CRL, "a", own);
                  EXPECT_EQ(e.codes(), (std::vector<int32_t>{REPLY_ADD_CRL_SUCCESS, REPLY_FINISH_TYPE}));
                  EXPECT_EQ(e.finish(), 0);
                  // Root reads what root may.
                  EXPECT_EQ(w.send(0, CFG_IMPORT_CRL, "root", hidden).finish(), 0);
                  const std::list<int> crls = slots(CertStorage::CT_CRL);
                  // Both imports brought the same CRL, from two paths, and the store holds it
                  // once.
                  ASSERT_EQ(crls.size(), 1u);

                  // The wrapping cases add 2^32 to a slot that exists: cut to 32 bits, 4294967297
                  // would become 1 and delete slot 1. It is tried as a floating and as an unsigned
                  // number. The rows with real slots come after the refused ones, so they also
                  // prove that the entries were still there.
                  struct Delete {
                      int type;
                      json index;
                      std::vector<int32_t> codes;
                  } deletes[] = {
                      {CFG_DELETE_CRL, 4242, {REPLY_DELETE_CRL_ERROR, REPLY_FINISH_TYPE}},
                      // Too large for an int: no wrap to an existing slot.
                      {CFG_DELETE_CRL, 4294967296.0 + crls.front(), {REPLY_ERROR_TYPE, REPLY_FINISH_TYPE}},
                      {CFG_DELETE_CRL, json::number_unsigned_t(4294967296u) + unsigned(crls.front()),
                       {REPLY_ERROR_TYPE, REPLY_FINISH_TYPE}},
                      {CFG_DELETE_CRL, "1", {REPLY_ERROR_TYPE, REPLY_FINISH_TYPE}},
                      {CFG_DELETE_CRL, crls.front(), {REPLY_DELETE_CRL_SUCCESS, REPLY_FINISH_TYPE}},
                      {CFG_DELETE_ROOT_CERT, 4242, {REPLY_DEL_ROOT_CERT_ERROR, REPLY_FINISH_TYPE}},
                      {CFG_DELETE_ROOT_CERT, slots(CertStorage::CT_CA).front(),
                       {REPLY_DEL_ROOT_CERT_SUCCESS, REPLY_FINISH_TYPE}},
                  };
                  for (const Delete &d : deletes) {
                      e = w.send(kLoggedIn, d.type, "a", d.index);
                      EXPECT_EQ(e.codes(), d.codes) << d.type << " " << d.index.dump();
                      if (d.codes[0] == REPLY_DELETE_CRL_SUCCESS || d.codes[0] == REPLY_DEL_ROOT_CERT_SUCCESS)
                          EXPECT_EQ(e.finish(), 0);
                      else
                          EXPECT_LT(e.finish(), 0);
                  }
                  EXPECT_TRUE(slots(CertStorage::CT_CRL).empty());
                  EXPECT_TRUE(slots(CertStorage::CT_CA).empty());
              }),
              0);
}

// Works on the list through its file: after each command the whole text of cdps.conf is compared,
// so order and duplicates count too.
TEST_F(CfgSocket, DistributionPoints)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  UserClients users;
                  Service service;
                  Watcher w(users);
                  const std::string one = "http://one.test/1.crl", two = "http://two.test/2.crl";
                  EXPECT_EQ(w.send(kLoggedIn, CFG_APPEND_CDPS, "a", {one, two}).finish(), 0);
                  EXPECT_EQ(w.send(kLoggedIn, CFG_APPEND_CDPS, "a", {one}).finish(), 0) << "already listed";
                  const std::string listed = readText(kCdps);
                  // The second append succeeded without adding a line, and the order of the first
                  // one is kept.
                  EXPECT_EQ(listed, one + "\n" + two + "\n");
                  const std::string log = readText(kLog);
                  EXPECT_NE(log.find("User a added CDP " + two), std::string::npos);

                  // Positions count from 1, so with two entries 0 and 3 are outside the list.
                  // 4294967297 is 2^32 + 1 and would turn into 1 if cut to 32 bits. The removal
                  // that names an unknown address together with the valid position 1 has to remove
                  // nothing.
                  struct Case {
                      int type;
                      json data;
                      int32_t finish;
                      const char *error;
                  } refused[] = {
                      {CFG_REMOVE_CDPS, {0}, -1039, "Failed to remove user CDPs"},
                      {CFG_REMOVE_CDPS, {3}, -1039, "Failed to remove user CDPs"},
                      {CFG_REMOVE_CDPS, {4294967297.0}, -1039, "Failed to remove user CDPs"},
                      {CFG_REMOVE_CDPS, {"http://none.test/x.crl", 1}, -1039, "Failed to remove user CDPs"},
                      {CFG_MODIFY_CDPS, json::array(), -1039, "Failed to modify user CDP"},
                      {CFG_MODIFY_CDPS, {{7, "http://x.test"}}, -1039, "Failed to modify user CDP"},
                      {CFG_MODIFY_CDPS, {{json::number_unsigned_t(4294967297u), "http://x.test"}}, -1039,
                       "Failed to modify user CDP"},
                      {CFG_APPEND_CDPS, {1, 2}, -1, "type must be string"},
                  };
                  for (const Case &c : refused) {
                      Exchange e = w.send(kLoggedIn, c.type, "a", c.data);
                      EXPECT_EQ(e.finish(), c.finish) << c.data.dump();
                      EXPECT_NE(e.text(REPLY_ERROR_TYPE).find(c.error), std::string::npos) << c.data.dump();
                      // Compared after each refusal, so a command that was carried out in part
                      // shows up at once.
                      EXPECT_EQ(readText(kCdps), listed) << c.data.dump();
                  }

                  // A number pair wins over an address pair.
                  const std::string three = "http://three.test/3.crl";
                  // Position 1 becomes the third address. The address pair is passed over because
                  // a number pair is present, and the bare text and the incomplete pair are
                  // ignored without an error.
                  EXPECT_EQ(w.send(kLoggedIn, CFG_MODIFY_CDPS, "a",
                                   {{1, three}, {two, "http://unused.test"}, "skipped", {1}})
                                .finish(),
                            0);
                  EXPECT_EQ(readText(kCdps), three + "\n" + two + "\n");
                  // Written with json::array because nlohmann's braces would turn a list of one
                  // pair of texts into an object with the first text as its key.
                  EXPECT_EQ(w.send(kLoggedIn, CFG_MODIFY_CDPS, "a", json::array({json::array({two, one})})).finish(), 0);
                  EXPECT_EQ(readText(kCdps), three + "\n" + one + "\n");
                  EXPECT_NE(readText(kLog).find("User a modified CDP from " + two + " to " + one), std::string::npos);
                  // Address and position can be mixed, 2.0 counts as 2, and the null is ignored.
                  // The position refers to the list as it was before the command: with the first
                  // entry already gone there would be no second.
                  EXPECT_EQ(w.send(kLoggedIn, CFG_REMOVE_CDPS, "a", {three, 2.0, nullptr}).finish(), 0);
                  EXPECT_EQ(readText(kCdps), "");

                  // A list that cannot be saved is a failure.
                  ASSERT_EQ(mount("tmpfs", "/etc/vrt", "tmpfs", MS_RDONLY, nullptr), 0);
                  Exchange e = w.send(kLoggedIn, CFG_APPEND_CDPS, "a", {one});
                  EXPECT_EQ(e.text(REPLY_ERROR_TYPE), "Failed to append user CDPs");
                  EXPECT_EQ(e.finish(), -1);
                  e = w.send(kLoggedIn, CFG_DISABLE_ENTROPY, "a", nullptr);
                  // The marker file cannot be created, and the command must not claim success.
                  EXPECT_EQ(e.finish(), -1) << "no marker";
                  e = w.send(kLoggedIn, CFG_SET_GENERAL_SETTINGS, "a", {{"crl_auto_update", true}});
                  EXPECT_EQ(e.text(REPLY_ERROR_TYPE), "Failed to save general settings");
                  EXPECT_EQ(e.finish(), -1);
              }),
              0);
}

// The scheduler is installed but started only in the middle of the test, which holds the first
// request of "a" in the queue for as long as the test needs it there.
TEST_F(CfgSocket, CrlUpdatesOnRequest)
{
    if (chainDir().empty())
        GTEST_SKIP() << "openssl without GOST";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::FileServer server;
                  ASSERT_TRUE(server.ready()) << server.process->output();
                  // Only this file is served, so missing.crl and later gone.crl are the points
                  // that fail.
                  server.put("root.crl", chainFile("rootCrl.der"));
                  UserClients users;
                  Service service;
                  auto tasks = std::make_shared<vrtd::Scheduler>();
                  vrtd::setScheduler(tasks);
                  service.handler->setCallback(CFG_UPDATE_CRLS, vrtd::on_update_crls_command);
                  Watcher w(users);
                  EXPECT_EQ(w.send(0, CFG_ADD_ROOT_CERT, "root", base64(chainFile("root.der"))).finish(), 0);
                  // Written directly, without the commands. The later rewrites take effect too, so
                  // each update reads the file again.
                  std::ofstream(kCdps) << server.url("root.crl") << "\n" << server.url("missing.crl") << "\n";

                  // Queued while the scheduler has not started: a second
                  // request of the same user is refused, another user's is
                  // taken.
                  EXPECT_EQ(w.send(kLoggedIn, CFG_UPDATE_CRLS, "a", nullptr).finish(), 0);
                  Exchange e = w.send(kLoggedIn, CFG_UPDATE_CRLS, "a", nullptr);
                  EXPECT_EQ(e.codes(), (std::vector<int32_t>{REPLY_INFO_TYPE, REPLY_FINISH_TYPE}));
                  EXPECT_EQ(e.text(REPLY_INFO_TYPE), "CRLs are already being updated for user a");
                  // A duplicate is answered with a notice and not as an error.
                  EXPECT_EQ(e.finish(), 0);
                  e = w.send(kOther, CFG_UPDATE_CRLS, "a", nullptr);
                  EXPECT_EQ(e.finish(), -13) << "a request for another user";
                  EXPECT_EQ(e.text(REPLY_ERROR_TYPE), "User \"b\" may not send commands for user \"a\"");

                  // An update of every user's lists meanwhile: its outcome
                  // goes to the others, not to a's peer, which waits for
                  // the outcome of its own request.
                  vrtd::update_crls_for_all_users();
                  std::vector<PeerFrame> everyones = w.waitUnasked(1);
                  ASSERT_EQ(everyones.size(), 1u);
                  EXPECT_EQ(everyones[0].code, REPLY_UPDATE_CRLS_FAILURE);
                  // A count of 0 does not wait; it takes what the peer of "a" has received by now,
                  // and that must be nothing.
                  EXPECT_TRUE(w.waitUnasked(0, kLoggedIn).empty()) << "a took everyone's outcome as its own";

                  // Only now does the queued request of "a" run.
                  tasks->start();
                  // The report of a's request goes to a's peer, which asked.
                  std::vector<PeerFrame> report = w.waitUnasked(1, kLoggedIn);
                  ASSERT_EQ(report.size(), 1u);
                  EXPECT_EQ(report[0].code, REPLY_UPDATE_CRLS_FAILURE);
                  EXPECT_EQ(report[0].payload, "Failed to update one or more CRLs: " + server.url("missing.crl"))
                      << "the one failed point, no final zero\n" << readText(kLog);
                  // One failing point makes the report a failure, but does not undo or prevent the
                  // import from the other.
                  EXPECT_EQ(slots(CertStorage::CT_CRL).size(), 1u) << "the other point's CRL is stored";
                  const std::string log = readText(kLog);
                  EXPECT_NE(log.find("User a started to download CRLs from CDPs"), std::string::npos);
                  EXPECT_NE(log.find("Start updating CRLs for user a"), std::string::npos);

                  // The same request sent as soon as the report came is
                  // taken: the run has ended before its report went out.
                  std::ofstream(kCdps) << server.url("root.crl") << "\n" << server.url("gone.crl") << "\n"
                                       << server.url("missing.crl") << "\n";
                  // Sent without any pause after the report, so a run that still counted as active
                  // while reporting would show up here as an INFO frame.
                  const Exchange again = w.send(kLoggedIn, CFG_UPDATE_CRLS, "a", nullptr);
                  EXPECT_EQ(again.finish(), 0);
                  EXPECT_EQ(again.codes(), std::vector<int32_t>{REPLY_FINISH_TYPE})
                      << "refused as still running:\n" << readText(kLog);
                  report = w.waitUnasked(1, kLoggedIn);
                  ASSERT_EQ(report.size(), 1u);
                  EXPECT_EQ(report[0].code, REPLY_UPDATE_CRLS_FAILURE);
                  // With a single failure the report names the address; with two it is the bare
                  // sentence.
                  EXPECT_EQ(report[0].payload, "Failed to update one or more CRLs") << "two failed points";

                  // With the failing points gone from the list, the last update can succeed.
                  std::ofstream(kCdps) << server.url("root.crl") << "\n";
                  // Nothing of a's reports reached root's peer.
                  for (const PeerFrame &f : w.waitUnasked(0))
                      EXPECT_NE(f.code, REPLY_UPDATE_CRLS_FAILURE) << "root got a's report";
                  vrtd::update_crls_for_all_users();
                  report = w.waitUnasked(1);
                  ASSERT_EQ(report.size(), 1u);
                  EXPECT_EQ(report[0].code, REPLY_UPDATE_CRLS_SUCCESS);
                  EXPECT_EQ(report[0].payload, "");
                  // The scheduler stops before the service is torn down, so no task can still be
                  // reporting through the handler; then the local and the registered reference are
                  // released.
                  tasks->stop();
                  tasks.reset();
                  vrtd::takeScheduler().reset();
              }),
              0);
}

} // namespace

} // namespace cfg_handler_test
