// Another account's processes that keep closing and binding abstract
// datagram names beside a name under test. The kernel lists its socket
// table in chunks and resumes each at a place counted in one hash chain: a
// socket that goes ahead of that place moves the rest back, and the one
// then at the place is left out of that listing. Names in the chain of the
// name under test make that one likely to be it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vrt::test {

// The kernel's hash chain of the abstract datagram name `path` (named as
// UnixSocket names it: "/tmp/..." for the zero byte, bound with the whole
// sun_path), as Linux 6 computes it.
unsigned unixNameChain(const std::string &path);

// `count` names that begin with `prefix` and fall into the chain of `path`.
std::vector<std::string> namesInChainOf(const std::string &path, std::size_t count, const std::string &prefix);

class NameChurn {
public:
    // `processes` processes of the account `uid` (group `gid`), forked at
    // once, share `names` and close and bind each of theirs in turn until
    // this object dies. Needs root.
    NameChurn(uid_t uid, gid_t gid, const std::vector<std::string> &names, int processes);
    ~NameChurn();
    NameChurn(const NameChurn &) = delete;
    NameChurn &operator=(const NameChurn &) = delete;

    // True while every process runs.
    bool running() const;

private:
    std::vector<pid_t> children;
};

} // namespace vrt::test
