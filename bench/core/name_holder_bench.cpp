// Who holds a datagram socket name, with 50,000 more datagram sockets bound
// in the kernel's table: the socket found once, asked for by its inode and
// cookie, beside one listing of the whole table (how every look was made
// before).
#include "ipc/name_owner.h"
#include "ipc/unix_socket.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The exact number of crowd sockets that must be bound before either benchmark runs: ready()
// compares the running count with it, so a partly made crowd is never measured.
constexpr int kMoreSockets = 50000;

// The name looked for and the crowd beside it, made once for both sides.
// The crowd lives in child processes, each under the descriptor limit.
struct Table {
    // Each early return leaves holder empty, so ready() stays false and the benchmarks skip
    // instead of timing a smaller table.
    Table()
    {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 1024)
            return;
        // The 64 descriptors held back leave room for those a child inherits and for its pipe. A
        // limit of 1024 gives 960 sockets per child and so 53 children; a limit of 65536 is capped
        // at 10000 and gives 5.
        const int perChild = static_cast<int>(std::min<rlim_t>(limit.rlim_cur - 64, 10000));
        // Made before the forks: a child allocates nothing.
        const std::string base = "/tmp/vrt_bench_crowd_" + std::to_string(getpid()) + "_";
        std::vector<sockaddr_un> addresses(kMoreSockets);
        for (int i = 0; i < kMoreSockets; ++i) {
            const std::string path = base + std::to_string(i);
            addresses[i].sun_family = AF_UNIX;
            // The vector's elements start zeroed and the copy begins at the second byte, so the
            // leading zero makes this a Linux abstract name: no file appears and nothing needs
            // unlinking. The slash that opens the path is dropped.
            std::memcpy(addresses[i].sun_path + 1, path.data() + 1, path.size() - 1);
        }
        for (int first = 0; first < kMoreSockets; first += perChild) {
            int ready[2];
            if (pipe2(ready, O_CLOEXEC) != 0)
                return;
            const pid_t child = fork();
            if (child == 0) {
                // The child pauses forever once its sockets are bound, so the kernel is told to
                // kill it if the parent dies without running the destructor.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                close(ready[0]);
                for (int i = first; i < std::min(kMoreSockets, first + perChild); ++i) {
                    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                    // The descriptors are deliberately kept open without being stored: the names
                    // stay bound until the child is killed.
                    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&addresses[i]), sizeof addresses[i]) != 0)
                        _exit(1);
                }
                const char done = 1;
                if (write(ready[1], &done, 1) != 1)
                    _exit(1);
                for (;;)
                    pause();
            }
            // With the parent's write end closed, a child that exits early gives end of file, so
            // the read returns 0 instead of blocking.
            close(ready[1]);
            char done = 0;
            const bool made = child > 0 && read(ready[0], &done, 1) == 1;
            close(ready[0]);
            // A failed fork returns -1, which must stay out of the list: kill(-1, SIGKILL) in the
            // destructor would reach every process this user may signal. A child that failed to
            // bind is still listed, so that it is reaped.
            if (child > 0)
                children.push_back(child);
            if (!made)
                return;
            crowd += std::min(kMoreSockets, first + perChild) - first;
        }
        // Bound after the last fork, so no child inherits this descriptor and keeps the name held.
        service = std::make_unique<UnixSocket>(name);
        holder = vrt::ipc::findNameHolder(name);
    }
    ~Table()
    {
        // All children are signalled before the first wait, so they tear down their sockets side
        // by side.
        for (const pid_t child : children)
            kill(child, SIGKILL);
        for (const pid_t child : children)
            waitpid(child, nullptr, 0);
    }
    bool ready() const { return holder && crowd == kMoreSockets; }

    const std::string name = "/tmp/vrt_bench_holder_" + std::to_string(getpid());
    std::vector<pid_t> children;
    int crowd = 0;
    std::unique_ptr<UnixSocket> service;
    std::optional<vrt::ipc::NameHolder> holder;
};

Table &table()
{
    // Built by whichever benchmark asks first, outside its timed loop, and kept for the later
    // calls until the program exits.
    static Table made;
    return made;
}

void BM_core_name_holder_50k(benchmark::State &state)
{
    Table &t = table();
    if (!t.ready()) {
        state.SkipWithError("the sockets could not be made");
        return;
    }
    for (auto _ : state) {
        const vrt::ipc::Holding held = vrt::ipc::stillHeld(*t.holder, t.name);
        // A lookup that misses ends the run with an error, so the time of a failed search is not
        // reported as a result.
        if (held != vrt::ipc::Holding::held) {
            state.SkipWithError("the holder was not seen");
            return;
        }
        benchmark::DoNotOptimize(held);
    }
}
BENCHMARK(BM_core_name_holder_50k)->Unit(benchmark::kMicrosecond);

void BM_ref_name_holder_50k(benchmark::State &state)
{
    Table &t = table();
    if (!t.ready()) {
        state.SkipWithError("the sockets could not be made");
        return;
    }
    for (auto _ : state) {
        const auto found = vrt::ipc::findNameHolder(t.name, 1);
        if (!found) {
            state.SkipWithError("the holder was not listed");
            return;
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ref_name_holder_50k)->Unit(benchmark::kMicrosecond);

} // namespace
