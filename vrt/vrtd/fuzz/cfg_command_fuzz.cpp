// JSON commands of any shape into the configuration socket's dispatch, from
// root, from an ordinary user or from a sender the kernel did not name,
// with the service's callbacks and an idle scheduler. As root it runs in a
// mount namespace of its own with empty /etc/vrt, /root and /tmp, so that
// the commands change nothing of the machine.
#include "CfgHandler.h"
#include "ScheduledTasks.h"
#include "Scheduler.h"
#include "ServiceObjects.h"

#include "hui/codes.h"
#include "hui/message.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

vrtd::CfgHandler &handler()
{
    static std::shared_ptr<vrtd::CfgHandler> instance = [] {
        vrtd::CfgHandler::Options options;
        options.path = "/tmp/vrtd-cfg-fuzz-" + std::to_string(getpid()) + ".soc";
        options.timeoutMs = 10;
        // Nobody is logged in: only root changes the system's settings.
        options.utmpPath = "/nonexistent/utmp";
        options.queryTimeout = std::chrono::milliseconds(200);
        options.fileReadTimeout = std::chrono::milliseconds(200);
        auto made = std::make_shared<vrtd::CfgHandler>(options);
        vrtd::setCfgHandler(made);
        vrtd::setScheduler(std::make_shared<vrtd::Scheduler>());
        made->setCallback(CFG_SET_INTEGRITY_SETTINGS, vrtd::on_integrity_settings_command);
        made->setCallback(CFG_SET_GENERAL_SETTINGS, vrtd::on_general_settings_command);
        made->setCallback(CFG_UPDATE_CRLS, vrtd::on_update_crls_command);
        return made;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (geteuid() != 0)
        return 0;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "cfg_command_fuzz: as root it needs a mount namespace of its own\n");
        std::abort();
    }
    for (const char *dir : {"/etc/vrt", "/root", "/tmp"}) {
        if (mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, std::string(dir) == "/tmp" ? "mode=1777" : "mode=0755") != 0) {
            std::fprintf(stderr, "cfg_command_fuzz: cannot put a tmpfs over %s\n", dir);
            std::abort();
        }
    }
    // Nor does logind place anyone at a seat.
    if (access("/run/systemd", F_OK) == 0 &&
        mount("tmpfs", "/run/systemd", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        std::fprintf(stderr, "cfg_command_fuzz: cannot put a tmpfs over /run/systemd\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    BaseHandler::Sender sender;
    switch (data[0] % 3) {
    case 0:
        sender.credentials = {1, 0, 0};
        break;
    case 1:
        sender.credentials = {1, 1000, 1000};
        break;
    default:
        break;
    }
    const UserInterface::Message msg(data[0], data + 1, size - 1);
    handler().process(msg, sender);
    return 0;
}
