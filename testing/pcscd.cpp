/*
 * Runs a private pcscd for a test, either with vicc as a second process that plays the card, or
 * with the bare vpcd reader on a loopback port for a card the test plays itself. Both constructors
 * return early with started_ still false when something is lacking, bring up loopback, launch the
 * daemon and poll for its socket until a deadline. They report no reason for a failed start, so
 * callers check started() and read the logs in the work folder. The socket's path is fixed, so two
 * daemons cannot share one /run.
 */
#include "pcscd.h"
#include "proxies.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <thread>

namespace vrt::test {

namespace {

constexpr char kDaemonSocket[] = "/run/pcscd/pcscd.comm";
constexpr char kDriver[] = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
constexpr char kCryptodome[] = "/usr/lib/python3/dist-packages/Cryptodome";
// Debian 12 installs vicc's package one folder too deep, outside the
// interpreter's path; later releases put it in dist-packages.
const char *const kViccModuleFolders[] = {"/usr/lib/python3/site-packages/virtualsmartcard", "/usr/lib/python3/dist-packages"};

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool onPath(const char *program)
{
    for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (access((std::string(dir) + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Looks for the module file, as dist-packages exists without vicc too. The result is the parent of
// the package folder, ready for PYTHONPATH, and empty when neither place has it.
std::string viccModuleFolder()
{
    for (const char *dir : kViccModuleFolders)
        if (exists(std::string(dir) + "/virtualsmartcard/VirtualSmartcard.py"))
            return dir;
    return {};
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Each name brings its own leading space, as in " pcscd vicc" for two names, so the result can
// follow a message's text directly.
std::string pcscdMissing()
{
    std::string missing;
    if (!onPath("pcscd"))
        missing += " pcscd";
    if (!exists(kDriver))
        missing += " vsmartcard-vpcd";
    if (!onPath("vicc") || viccModuleFolder().empty())
        missing += " vsmartcard-vpicc";
    if (!exists(kCryptodome))
        missing += " python3-pycryptodome";
    return missing;
}

PcscdWithVirtualCard::PcscdWithVirtualCard(const std::string &workDir, const std::string &cardType, int seconds) : workDir_(workDir)
{
    if (!pcscdMissing().empty())
        return;
    // A new network namespace starts with loopback down, and vicc has to reach vpcd through
    // 127.0.0.1.
    bringLoopbackUp();
    std::vector<std::string> argv{"pcscd", "--foreground", "--info"};
    // Builds with polkit would ask a system bus that the private /run lacks.
    if (runCommand({"pcscd", "--help"}).output.find("--disable-polkit") != std::string::npos)
        argv.push_back("--disable-polkit");
    pcscd_ = std::make_unique<BackgroundProcess>(argv, workDir + "/pcscd.log");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!exists(kDaemonSocket) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // vicc is not launched in this case, so cardLog() reads as empty, while pcscd_ stays set until
    // the destructor and daemonLog() can still be read.
    if (!pcscd_->started() || !exists(kDaemonSocket))
        return;

    // vicc imports PyCrypto's "Crypto"; Debian ships the same code as
    // "Cryptodome". A one-line package in the work folder maps the name.
    std::string shim = workDir + "/pyshim";
    mkdir(shim.c_str(), 0755);
    mkdir((shim + "/Crypto").c_str(), 0755);
    // Taking over __path__ makes submodules resolve as well: an import of Crypto.Cipher finds
    // Cryptodome's Cipher.
    std::ofstream(shim + "/Crypto/__init__.py") << "import Cryptodome\n__path__ = Cryptodome.__path__\n";
    vicc_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"env", "PYTHONPATH=" + shim + ":" + viccModuleFolder(), "vicc", "--type", cardType, "--hostname", "127.0.0.1", "-v"},
        workDir + "/vicc.log");
    started_ = vicc_->started();
}

PcscdWithVirtualCard::~PcscdWithVirtualCard()
{
    vicc_.reset(); // the card first, so the daemon sees it leave
    pcscd_.reset();
}

std::string PcscdWithVirtualCard::daemonLog() const { return slurp(workDir_ + "/pcscd.log"); }

std::string PcscdWithVirtualCard::cardLog() const { return slurp(workDir_ + "/vicc.log"); }

} // namespace vrt::test

namespace vrt::test {

namespace {

// A loopback port nobody listens on now, with room for the slots above it.
int freeLoopbackPorts(int count)
{
    // Port 0 in the bind lets the kernel choose, and getsockname tells which port it chose. The
    // range must end below 65536: with a count of 8, port 65527 is accepted and 65528 is tried
    // again. Returns 0 when no socket can be made or 16 attempts bring no port.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        int port = 0;
        if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) == 0)
            port = ntohs(a.sin_port);
        close(s);
        if (port > 0 && port + count < 65536)
            return port;
    }
    return 0;
}

} // namespace

PcscdWithVpcd::PcscdWithVpcd(const std::string &workDir, int seconds) : workDir_(workDir)
{
    // Asks for less than pcscdMissing(), since vicc and its Python modules play no part here.
    if (!onPath("pcscd") || !exists(kDriver))
        return;
    bringLoopbackUp();
    port_ = freeLoopbackPorts(8);
    if (!port_)
        return;
    // Given to --config below, this folder takes the place of the system's reader configuration,
    // and with it of the port set there.
    std::string conf = workDir + "/reader.conf.d";
    mkdir(conf.c_str(), 0755);
    char port[16];
    // Both lines of the configuration take the port in hexadecimal: 40000 becomes 0x9C40.
    snprintf(port, sizeof port, "0x%X", port_);
    std::ofstream(conf + "/vpcd") << "FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME   /dev/null:" << port << "\nLIBPATH      " << kDriver
                                  << "\nCHANNELID    " << port << "\n";
    // --auto-exit: a daemon that a crashed test left behind ends by itself.
    std::vector<std::string> argv{"pcscd", "--foreground", "--info", "--auto-exit", "--config", conf};
    if (runCommand({"pcscd", "--help"}).output.find("--disable-polkit") != std::string::npos)
        argv.push_back("--disable-polkit");
    pcscd_ = std::make_unique<BackgroundProcess>(argv, workDir + "/pcscd.log");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!exists(kDaemonSocket) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    started_ = pcscd_->started() && exists(kDaemonSocket);
}

PcscdWithVpcd::~PcscdWithVpcd() { pcscd_.reset(); }

// Has to begin with the FRIENDLYNAME that the constructor writes; slot 1 gives "Virtual PCD 00
// 01".
std::string PcscdWithVpcd::readerName(int slot)
{
    char name[32];
    snprintf(name, sizeof name, "Virtual PCD 00 %02d", slot);
    return name;
}

std::string PcscdWithVpcd::daemonLog() const { return slurp(workDir_ + "/pcscd.log"); }

} // namespace vrt::test
