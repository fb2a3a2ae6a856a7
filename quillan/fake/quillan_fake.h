// A stand-in for libquillan with the same C names, for unit tests of its
// callers: every call is recorded with its arguments decoded (addresses
// dotted, arrays as "a/p,b/p" and "x,y"), results come from a script, and
// vpn_init hands out one end of a datagram socket pair as the tun device,
// whose other end the test holds.
#pragma once

#include "quillan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillan_fake {

struct Call {
    std::string name;
    std::vector<std::string> args;
};

struct Script {
    // vpn_init: the errno of a failure, 0 for success.
    int initErrno = 0;
    std::string tunName = "vrt0";
    int32_t tunIndex = 7;
    int32_t upResult = 0;
    int32_t blockResult = 0;
    int32_t protectResult = 1;
    int32_t recoverResult = 0;
};

// Forgets the calls and the callbacks, closes the pair and restores the
// default script.
void reset();
Script &script();
std::vector<Call> calls();
// The calls of one name, in order.
std::vector<Call> callsOf(const std::string &name);
// The names of every call after the first `skip`, vpn_read left out (the
// reader thread calls it all the time).
std::vector<std::string> names(size_t skip = 0);

// The test's end of the pair that the last vpn_init made; -1 before.
int peer();
// The tunnel's end that vpn_deinit has not closed yet; -1 when none.
int tunnel();

// Invoke what the code under test registered; false when nothing is.
bool fireInfo(bool detailed, const char *what, const char *text);
bool fireError(const char *what, const char *text);

} // namespace quillan_fake
