// A fresh home for the command engine's tests: root's home is a tmpfs of
// the test's own (inside namespaces of its own), holding an empty XML
// configuration, so the stores and the configuration that the engine finds
// through the password database are the test's. Also the small readers the
// engine tests share.
#pragma once

#include "cert_fixtures.h"
#include "config/cert_metadata.h"
#include "config/config.h"
#include "hui/hui.h"
#include "scripted_front_end.h"
#include "test_util.h"

#include <crypto/pkey_container.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace huihome {

constexpr char kCfg[] = "/root/.vrt/cfg";
constexpr char kEmptyConfig[] = "<CONFIG>\n</CONFIG>\n";
constexpr char kSystemConfig[] = "/root/syscfg";
constexpr char kSystemTemplate[] = "/root/systemplate";

inline std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool canRun()
{
    return getuid() == 0 && vrt::test::canIsolate();
}

// Runs `body(engine)` as root in the fresh home; the engine is an `Engine`
// (a ScriptedFrontEnd or a class derived from it). `alsoFresh`: further
// folders under a tmpfs of their own (the system stores in /etc/vrt, /home).
template <class Engine = vrt::test::ScriptedFrontEnd, class Body>
void inFreshHome(Body body, const std::vector<std::string> &alsoFresh = {})
{
    static int counter = 0;
    const std::string sem = "/vrt_sem_home_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    std::vector<std::string> fresh{"/root"};
    fresh.insert(fresh.end(), alsoFresh.begin(), alsoFresh.end());
    EXPECT_EQ(vrt::test::runIsolated(fresh,
                                     [&] {
                                         mkdir("/root/.vrt", 0700);
                                         certfx::writeText(kCfg, kEmptyConfig);
                                         certfx::writeText(kSystemTemplate, kEmptyConfig);
                                         UserInterface::HUI::Options o;
                                         o.semaphore = sem;
                                         o.semaphoreAttempts = 1;
                                         o.semaphorePause = std::chrono::milliseconds(1);
                                         o.systemConfigPath = kSystemConfig;
                                         o.configTemplatePath = kSystemTemplate;
                                         Engine engine(o);
                                         body(engine);
                                     }),
              0);
    sem_unlink(sem.c_str());
}

// The profile as the configuration holds it now.
inline _Account stored(const std::string &name)
{
    _Account a(name);
    EXPECT_EQ(Config(kCfg, kSystemConfig, kSystemTemplate).GetAccount(a), 0) << name;
    return a;
}

inline std::string secretText(const VrtPasswd &p)
{
    VrtSecContainer plain;
    p.getPasswdContainer(plain);
    return std::string(plain.begin(), plain.end());
}

inline SecContainer secOf(const std::string &s)
{
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    return SecContainer(p, p + s.size());
}

inline std::string le32(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

inline CertMetadata::Record rec(int32_t type, const std::string &value)
{
    CertMetadata::Record r;
    r.type = type;
    r.value = secOf(value);
    return r;
}

// The key container opens with `password`.
inline bool opens(const std::vector<char> &container, const std::string &password)
{
    auto c = crypto::createPcks15Container();
    V4MaskedSecContainer key;
    V4SecContainer pw;
    pw.assign(reinterpret_cast<const uint8_t *>(password.data()), password.size());
    return c->load(container) && c->extractPkey(key, pw) == crypto::Success;
}

// What a user may hand an import in place of a file, in root's home:
// "huge" (sparse, 4 GiB: far above any profile), "zero" (a link to an
// endless device) and "folder".
inline void makeHostileFiles()
{
    const int fd = ::open("/root/huge", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, off_t(4) << 30), 0);
    ::close(fd);
    ASSERT_EQ(symlink("/dev/zero", "/root/zero"), 0);
    ASSERT_EQ(mkdir("/root/folder", 0700), 0);
}

} // namespace huihome
