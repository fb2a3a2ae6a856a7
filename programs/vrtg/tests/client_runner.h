// Runs the client program (the build's vrtg, or the one with stand-in
// windows) as the tests start it: on the X server of the test's namespaces,
// with the component kit and storage library of the build, standard output
// into a file of the test's /tmp.
#pragma once

#include "sandbox.h"
#include "test_util.h"

#include <pwd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace vrtg::test {

inline std::string rootHome()
{
    const passwd *entry = getpwuid(0);
    return entry && entry->pw_dir ? entry->pw_dir : "/root";
}

struct Client {
    pid_t pid = -1;
    std::string out;

    std::string output() const { return vrt::test::readText(out); }
    bool waitFor(const std::string &text, int seconds = 120) const
    {
        return vrt::test::waitForFileText(out, text, seconds);
    }
    bool running() const
    {
        int status = 0;
        return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
    }
    int finish() const { return vrt::test::childExitStatus(pid, 120); }
};

// `program` (the stand-in client by default) with `args` and `environment`
// added to the test's (a variable given there replaces the test's own), as
// root or, with `uid`, as that account (setpriv keeps the process: the pid is
// the client's).
inline Client start(const std::vector<std::string> &args, const std::vector<std::string> &environment = {},
                    const std::string &program = VRTG_STAND_IN, uid_t uid = 0)
{
    static int count = 0;
    Client client;
    client.out = "/tmp/vrtg-output-" + std::to_string(count++);
    std::vector<std::string> argv{"vrtg"};
    if (uid != 0) {
        const std::string id = std::to_string(uid);
        argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    const auto nameOf = [](const std::string &variable) { return variable.substr(0, variable.find('=')); };
    for (const std::string &variable :
         {std::string("QT_QPA_PLATFORM=xcb"), std::string("QT_QUICK_BACKEND=software"),
          std::string("LD_LIBRARY_PATH=" VRTG_STORAGE_DIR), std::string("QML2_IMPORT_PATH=" VRT_QML_IMPORT_DIR),
          std::string("XDG_RUNTIME_DIR=" VRT_QT_RUNTIME_DIR), "HOME=" + rootHome(), std::string("LANGUAGE="),
          std::string("LC_ALL=C"),
          // The test's own /tmp, not root's home shared by tests side by side.
          std::string("VRTG_TEST_USER_LOCK=/tmp/vrtg-user.pid"),
          // No session bus here: without an address, libdbus would fork a
          // launcher from the client's threads (for Qt's accessibility), a
          // child that now and then hangs on a lock another thread held,
          // and the client's start with it.
          std::string("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session-bus")}) {
        if (std::none_of(environment.begin(), environment.end(),
                         [&](const std::string &e) { return nameOf(e) == nameOf(variable); }))
            env.push_back(variable);
    }
#ifdef VRTG_KEEP_LOADED
    // An AddressSanitizer build: the xcb platform loads Mesa's software
    // driver (to learn the renderer, even for a software scene graph) and
    // unloads it when the display closes, before the leak check, where what
    // the driver kept would count as a leak of no known library. The
    // preloaded helper keeps it mapped (testing/keep_loaded.c); the runtime
    // then has to accept a library before its own.
    const char *asanOptions = std::getenv("ASAN_OPTIONS");
    for (const std::string &variable :
         {std::string("LD_PRELOAD=" VRTG_KEEP_LOADED_HELPER), std::string("VRT_KEEP_LOADED=" VRTG_KEEP_LOADED),
          "ASAN_OPTIONS=" + (asanOptions && *asanOptions ? std::string(asanOptions) + ":" : std::string()) +
              "verify_asan_link_order=0"})
        if (std::none_of(environment.begin(), environment.end(),
                         [&](const std::string &e) { return nameOf(e) == nameOf(variable); }))
            env.push_back(variable);
#endif
    env.insert(env.end(), environment.begin(), environment.end());
    client.pid = vrt::test::spawnProgram(uid != 0 ? "/usr/bin/setpriv" : program, argv, env, client.out);
    return client;
}

} // namespace vrtg::test
