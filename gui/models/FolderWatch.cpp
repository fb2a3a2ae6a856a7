/*
 * Turns the inotify queue of one non-blocking descriptor into a yes or no answer. start() opens
 * the descriptor and add() hangs the watches on it; changed() then drains the queue without
 * decoding an event, so the caller learns that something changed but not what. A failure in add()
 * makes start() close the descriptor, and without one changed() answers true.
 */
#include "models/FolderWatch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

FolderWatch::~FolderWatch()
{
    stop();
}

void FolderWatch::stop()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool FolderWatch::start(const std::vector<Folder> &folders)
{
    // Closing the old descriptor drops its watches together with its unread notices.
    stop();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return false;
    for (const Folder &folder : folders) {
        if (!add(folder)) {
            stop();
            return false;
        }
    }
    return true;
}

bool FolderWatch::add(const Folder &folder)
{
    if (inotify_add_watch(fd_, folder.path.c_str(), kChanges | IN_ONLYDIR) < 0)
        return false;
    if (!folder.withSlots)
        return true;
    // Listed after the folder's own watch: a slot made meanwhile is a notice.
    DIR *dir = opendir(folder.path.c_str());
    if (!dir)
        return false;
    bool ok = true;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder.path + "/" + name;
        // IN_ONLYDIR makes the kernel refuse a plain file with ENOTDIR, which is no failure here.
        // Other errors are, such as ENOENT for a slot removed since readdir() listed it.
        if (inotify_add_watch(fd_, path.c_str(), kChanges | IN_ONLYDIR | IN_DONT_FOLLOW) < 0 && errno != ENOTDIR)
            ok = false;
    }
    closedir(dir);
    return ok;
}

bool FolderWatch::changed()
{
    if (fd_ < 0)
        return true;
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // Reading on until the queue is empty keeps old notices out of the next call's answer.
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN: nothing (more) happened. Anything else: the watch can no
        // longer be trusted.
        if (n < 0 && errno != EAGAIN)
            any = true;
        break;
    }
    return any;
}
