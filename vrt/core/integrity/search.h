// Collects file paths from folder trees and from text files of paths, and
// turns them into components or reads the lists they name.
#pragma once

#include "integrity/container.h"
#include "vrtcore_export.h"

#include <list>
#include <set>
#include <string>

namespace vrt::integrity {

class Storage;

class VRTCORE_API Search {
public:
    struct Options {
        bool recursive = false;
        std::set<std::string> extensions; // when not empty, only these are taken
        std::set<std::string> ignored;    // file names never taken
    };

    Search() = default;
    explicit Search(const Options &options) : options(options) {}

    bool filter(const std::string &path) const;
    bool enlist(const std::string &path);
    // Regular files of the folder (and of its subfolders when recursive);
    // links, devices, sockets and pipes are skipped.
    Search &inDirectory(const std::string &dir);
    // Every non-empty line of the file, as it stands.
    Search &inFile(const std::string &path);

    // Adds the collected paths to the container.
    size_t fill(Container &container) const;
    // Reads every collected list file into the container.
    size_t fill(Container &container, Storage &storage) const;
    size_t count() const { return files.size(); }

    Options options;
    std::list<std::string> files;
};

} // namespace vrt::integrity
