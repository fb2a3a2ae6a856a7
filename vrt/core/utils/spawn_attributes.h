// posix_spawn attributes that start a program with no signal blocked. A
// service's threads hold its stop signals for one thread of its own, and a
// spawned program would otherwise inherit that mask and not stop on SIGTERM.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace vrt::utils {

class UnblockedSpawnAttributes {
public:
    UnblockedSpawnAttributes()
    {
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    }
    ~UnblockedSpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    UnblockedSpawnAttributes(const UnblockedSpawnAttributes &) = delete;
    UnblockedSpawnAttributes &operator=(const UnblockedSpawnAttributes &) = delete;

    const posix_spawnattr_t *get() const { return &attributes; }

private:
    posix_spawnattr_t attributes;
};

} // namespace vrt::utils
