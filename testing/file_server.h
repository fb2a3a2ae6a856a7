// Debian's python3 -m http.server over a folder of the test's own, on
// 127.0.0.1 and a free port: CRL distribution points and other downloads.
#pragma once

#include "proxies.h"
#include "test_util.h"

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vrt::test {

struct FileServer {
    TempDir files;
    TempDir log;
    int port = freeTcpPort();
    std::unique_ptr<BackgroundProcess> process;

    FileServer()
    {
        // Debian's interpreter: another python3 may come first on PATH.
        const std::string python = ::access("/usr/bin/python3.11", X_OK) == 0 ? "/usr/bin/python3.11" : "python3";
        process = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{python, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                     files.path(), std::to_string(port)},
            log.file("server.log"));
    }
    bool ready() const { return process->waitForOutput("Serving HTTP", 30); }
    std::string url(const std::string &name) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + name;
    }
    void put(const std::string &name, const void *bytes, size_t size) const
    {
        std::ofstream(files.file(name), std::ios::binary)
            .write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
    }
    void put(const std::string &name, const std::vector<char> &bytes) const
    {
        put(name, bytes.data(), bytes.size());
    }
};

} // namespace vrt::test
