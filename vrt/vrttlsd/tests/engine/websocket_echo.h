// A python3-websockets echo server on 127.0.0.1, run by Debian's own
// interpreter, and the masked frames a client sends it.
#pragma once

#include "process_lines.h"
#include "test_util.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace testing_ws {

class EchoServer {
public:
    // Logs into `logFile`. When the interpreter or the module is missing,
    // `missing` says which and the test should skip; any other failure to
    // start leaves `port` at 0 with the server's words in `output`.
    explicit EchoServer(const std::string &logFile)
    {
        const char *python = "/usr/bin/python3.11";
        if (access(python, X_OK) != 0) {
            missing = std::string(python) + " is missing";
            return;
        }
        process = std::make_unique<vrt::test::BackgroundProcess>(
            std::vector<std::string>{python, "-c", kScript}, logFile);
        port = static_cast<unsigned short>(std::atoi(vrt::test::waitForLineAfter(*process, "PORT ", 20).c_str()));
        if (port == 0) {
            output = process->output();
            if (output.find("No module named 'websockets'") != std::string::npos)
                missing = "python3-websockets is missing";
        }
    }

    std::string missing;
    std::string output;
    unsigned short port = 0;

private:
    static constexpr const char *kScript = R"(
import asyncio, websockets
async def echo(ws):
    async for message in ws:
        await ws.send(message)
async def main():
    async with websockets.serve(echo, "127.0.0.1", 0, compression=None) as server:
        print("PORT", server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()
asyncio.run(main())
)";
    std::unique_ptr<vrt::test::BackgroundProcess> process;
};

// A client frame of one payload shorter than 126 bytes, masked with a fixed key.
inline std::string masked(unsigned char first, const std::string &payload)
{
    const unsigned char key[4] = {0x11, 0x22, 0x33, 0x44};
    std::string frame;
    frame += static_cast<char>(first);
    frame += static_cast<char>(0x80 | payload.size());
    frame.append(reinterpret_cast<const char *>(key), 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(payload[i] ^ key[i % 4]);
    return frame;
}

} // namespace testing_ws
