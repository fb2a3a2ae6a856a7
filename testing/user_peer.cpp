// The process of a UserPeer: takes the user's identity, then serves the
// test's requests on the inherited channel (datagram_peer.h).
//   user_peer <uid> <gid> <name in hex, or ""> <the test's pid>
#include "datagram_peer.h"
#include "test_util.h"

#include <grp.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    const uid_t uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    const gid_t gid = static_cast<gid_t>(std::strtoul(argv[2], nullptr, 10));
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
        return 255;
    const vrt::test::Bytes name = vrt::test::fromHex(argv[3]);
    vrt::test::serveUserPeer(std::string(name.begin(), name.end()), vrt::test::kUserPeerChannel,
                             static_cast<pid_t>(std::strtol(argv[4], nullptr, 10)));
}
