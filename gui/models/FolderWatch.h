// The kernel's notice (inotify) of every change below a few store folders,
// for the models that keep what they read from the stores: what they keep
// stays true only until the next notice. A store keeps one folder per slot,
// so a slot rewritten in place shows only in the slot's own folder: such a
// folder is watched with each of its slots.
#pragma once

#include <string>
#include <vector>

class FolderWatch {
public:
    struct Folder {
        std::string path;
        bool withSlots = false; // its sub-folders are watched too
    };

    FolderWatch() = default;
    ~FolderWatch();
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    // Watches `folders` from now on, forgetting every earlier notice. False,
    // and no watch, when the kernel refuses any of them (a folder that does
    // not exist): then nothing read may be kept.
    bool start(const std::vector<Folder> &folders);
    bool active() const { return fd_ >= 0; }
    // Whether anything changed since start or since the last call that
    // said so (the notices are taken from the kernel's queue, without
    // waiting); true without a watch, or when the watch failed.
    bool changed();

private:
    bool add(const Folder &folder);
    void stop();

    int fd_ = -1;
};
