// The console tool "storage" run as a program: its command line, the
// automatic tests over a key folder and a SoftHSM2 token, and a session
// driven key by key on a terminal made by tmux.
#include "SHA1.h"
#include "Etc.h"
#include "ToolTestData.h"
#include "softhsm.h"
#include "storage/edo.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tool_test {

namespace {

using vrt::test::Bytes;
using vrt::test::runCommand;
using vrt::test::TempDir;

const std::string kTool = STORAGE_TOOL_FILE;
const char kWaitLine[] = "Нажмите любую клавишу для завершения...";
const char kUsageLine[] = "Использование: storage.exe [аргументы]";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Each test runs the tool with a home of its own (no user parameters file)
// and a UTF-8 locale.
class Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HOME", m_home.path().c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        // The tool's run path names its own folder, but a sanitizer's
        // dlopen interceptor hides the tool as the caller: say it here too.
        setenv("LD_LIBRARY_PATH", kTool.substr(0, kTool.rfind('/')).c_str(), 1);
        // AddressSanitizer ends a program it reports on with status 1, the
        // tool's own refusal: its reports get a status of their own.
        sanitizerOptions("exitcode=86");
#if defined(__SANITIZE_ADDRESS__)
        // Leaks inside Debian's token modules are dropped by name, the
        // tool's own still reported.
        const char *leakOptions = getenv("LSAN_OPTIONS");
        m_leakOptions = leakOptions ? leakOptions : "";
        setenv("LSAN_OPTIONS",
               (m_leakOptions->empty() ? std::string() : *m_leakOptions + ":").append("suppressions=" VRT_LSAN_SUPPRESSIONS).c_str(), 1);
#endif
    }
    void TearDown() override
    {
        unsetenv("LD_LIBRARY_PATH");
        unsetenv("LD_PRELOAD");
        unsetenv("VRT_KEEP_LOADED");
        if (m_sanitizerOptions)
            setenv("ASAN_OPTIONS", m_sanitizerOptions->c_str(), 1);
        if (m_leakOptions)
            setenv("LSAN_OPTIONS", m_leakOptions->c_str(), 1);
    }
    // Keeps the token module `module` loaded in the tools this test runs,
    // from their start to their end, in an AddressSanitizer build: a module
    // that the tool unloads takes its frames' names with it, and the leak
    // check at exit could no longer tell the module's leaks by its name.
    // The preloaded helper opens it first (testing/keep_loaded.c); the tool's own
    // unload of it then only drops a reference.
    void keepLoadedForLeakCheck(const std::string &module)
    {
#if defined(__SANITIZE_ADDRESS__)
        setenv("LD_PRELOAD", VRT_KEEP_LOADED_FILE, 1);
        setenv("VRT_KEEP_LOADED", module.c_str(), 1);
        // The runtime checks that it is the first library of the program; a
        // preloaded one comes before it (the helper does not replace the
        // allocator).
        sanitizerOptions("verify_asan_link_order=0");
#else
        (void)module;
#endif
    }
    // Adds `options` to the sanitizer's options of the tools this test runs.
    void sanitizerOptions(const std::string &options)
    {
#if defined(__SANITIZE_ADDRESS__)
        const char *now = getenv("ASAN_OPTIONS");
        if (!m_sanitizerOptions)
            m_sanitizerOptions = now ? now : "";
        setenv("ASAN_OPTIONS", (now && *now ? std::string(now) + ":" : std::string()).append(options).c_str(), 1);
#else
        (void)options;
#endif
    }
    vrt::test::CommandResult run(std::vector<std::string> args)
    {
        args.insert(args.begin(), kTool);
        return runCommand(args, "/dev/null");
    }
    // Standard error apart.
    vrt::test::CommandResult runWithErrors(std::vector<std::string> args)
    {
        args.insert(args.begin(), kTool);
        return vrt::test::runCommandCapturingErrors(args, "/dev/null");
    }
    std::vector<std::string> files(const std::string &dir)
    {
        std::vector<std::string> out;
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    TempDir m_home;
    std::optional<std::string> m_sanitizerOptions;
    std::optional<std::string> m_leakOptions;
};

// A container of a small key on the SoftHSM2 token of `module` (its user
// PIN 40917253), made through the library as an application would.
void makeTokenContainer(const std::string &module, const std::string &name)
{
    const edo_FunctionList_S &table = *edo_GetFunctionList();
    table.edo_SetParameterValue("PKCS#11", module.c_str());
    table.edo_SetParameterValue("DefaultPINCodes", "~default~=40917253");
    table.edo_DeviceRefreshList();
    void *token = nullptr;
    for (void *d = table.edo_DeviceGetNext(nullptr); d; d = table.edo_DeviceGetNext(d))
        if (table.edo_DeviceGetType(d) == 2)
            token = d;
    ASSERT_NE(nullptr, token);
    const Bytes key = {0x30, 0x03, 0x02, 0x01, 0x01};
    ASSERT_NE(nullptr, table.edo_ContainerCreate(token, name.c_str(), key.data(), 5, nullptr, 0));
    table.edo_Finalize();
}

TEST_F(Tool, CommandLines)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        bool usage;
        bool waits;
    } cases[] = {
        // Asked for, the usage is a success; a command line the tool cannot
        // run is not, and a test or filter number that is none is refused
        // instead of being taken as 0.
        {{"-x"}, 2, true, true},
        {{"foo"}, 2, true, true},
        {{"-nw", "-?"}, 0, true, false},
        {{"/HELP", "-nw"}, 0, true, true}, // the usage ends the parsing before -nw
        {{"-nw", "-tt"}, 0, false, false},
        {{"-nw", "\\\\s"}, 2, true, false}, // a doubled backslash is no option
        {{"-nw", "-t", "0x100"}, 2, true, false},
        {{"-nw", "-t", "x1"}, 2, true, false},
        {{"-nw", "-t", "1a"}, 2, true, false},
        {{"-nw", "-t", "0x"}, 2, true, false},
        {{"-nw", "-f", "two"}, 2, true, false},
        {{"-nw", "-t", "99999999999"}, 2, true, false},
    };
    for (const Case &c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(c.status, r.status) << c.args[0];
        EXPECT_EQ(c.usage, has(r.output, kUsageLine)) << c.args[0];
        EXPECT_EQ(c.waits, has(r.output, kWaitLine)) << c.args[0];
    }

    // Only PKCS#11 devices: none here, so the menu is left at once.
    auto r = run({"/F", "0x2", "-nw", "-s", "-p11", "/nonexistent/module.so"});
    EXPECT_TRUE(has(r.output, "Рабочие устройства:\n   - PKCS#11;\n")) << r.output;
    EXPECT_TRUE(has(r.output, "Библиотека для работы через PKCS#11 интерфейс: '/nonexistent/module.so'"));
    EXPECT_FALSE(has(r.output, "Ошибка, код"));
    EXPECT_EQ(0, r.status); // leaving the menu is how a session ends
    // The vendors' modules that are not installed are no error.
    EXPECT_FALSE(has(r.output, "librtpkcs11ecp.so"));

    // No device of the mask: 1248 with its text, on standard error.
    r = runWithErrors({"-t", "1", "-s", "-nw", "-f", "8"});
    EXPECT_TRUE(has(r.output, "Проверено устройств: 0, из них успешно: 0 (SUCCESS)")) << r.output;
    EXPECT_FALSE(has(r.output, "Ошибка, код"));
    EXPECT_TRUE(has(r.errors, "Ошибка, код: 1248 (0x000004E0)")) << r.errors;
    EXPECT_EQ(1, r.status);

    // Without -p11 the vendors' default modules are tried; their absence
    // is no error either.
    TempDir keys;
    r = run({"-nw", "-s", "-f", "1", "-t", "1", "-d", keys.path()});
    EXPECT_FALSE(has(r.output, "Ошибка загрузки динамической библиотеки")) << r.output;
    EXPECT_EQ(0, r.status);

    // The check rewrites every key it finds: without -nw it asks first, and
    // a refusal runs nothing.
    r = run({"-t", "2", "-s", "-f", "1"});
    EXPECT_TRUE(has(r.output, "Проверка перезапишет ключевые данные всех найденных контейнеров!")) << r.output;
    EXPECT_FALSE(has(r.output, "*** Проверка работы с контейнерами ***"));
    EXPECT_EQ(0, r.status);
}

TEST_F(Tool, CreationTestOverTheLinkedAndTheLoadedLibrary)
{
    for (bool linked : {true, false}) {
        TempDir keys;
        std::vector<std::string> args{"-t", "1", "-nw", "-f", "1", "-d", keys.path()};
        if (linked)
            args.push_back("-s");
        auto r = run(args);
        SCOPED_TRACE(r.output);
        EXPECT_EQ(0, r.status);
        EXPECT_TRUE(has(r.output, "Дополнительная директория к PKCS#15 контейнерам: '" + keys.path() + "'"));
        EXPECT_TRUE(has(r.output, "Версия библиотеки: 1.0.18.06"));
        EXPECT_TRUE(has(r.output, "   --- SUCCESS ---"));
        EXPECT_TRUE(has(r.output, "Проверено устройств: 1, из них успешно: 1 (SUCCESS)"));
        EXPECT_TRUE(files(keys.path()).empty()); // the test container is gone again
    }
}

TEST_F(Tool, MissingSharedLibrary)
{
    // A copy of the tool in a folder without libstorage.so beside it.
    TempDir dir;
    const std::string copy = dir.file("storage");
    vrt::test::writeFile(copy, vrt::test::readFile(kTool));
    ASSERT_EQ(0, chmod(copy.c_str(), 0755));
    unsetenv("LD_LIBRARY_PATH");
    auto r = runCommand({copy, "-nw", "-f", "1"}, "/dev/null");
    EXPECT_TRUE(has(r.output, "Error! Ошибка загрузки динамической библиотеки 'libstorage.so', код ошибки: ")) << r.output;
    EXPECT_NE(0, r.status);
}

TEST_F(Tool, ContainerCheckOnAToken)
{
    TempDir tokens;
    if (!vrt::test::softHsmUseFolder(tokens.path()))
        GTEST_SKIP() << "softhsm2 is not installed";
    ASSERT_EQ(0, vrt::test::softHsmInitToken("t", "1234", "40917253"));
    const std::string module = vrt::test::softHsmModule();
    // One container made by the creation test's own path, kept this time:
    // the check then reads, rewrites and rereads its key data.
    ASSERT_NO_FATAL_FAILURE(makeTokenContainer(module, "kept"));

    // The PIN on the command line, or read from standard input with "-pin -".
    TempDir input;
    const std::string pinFile = input.file("pin");
    vrt::test::writeFile(pinFile, Bytes{'4', '0', '9', '1', '7', '2', '5', '3', '\n'});
    const std::vector<std::string> pins[] = {{"-pin", "40917253"}, {"-pin", "-"}};
    for (const auto &pin : pins) {
        std::vector<std::string> argv{kTool, "-t", "2", "-p11", module, "-f", "2", "-nw"};
        argv.insert(argv.end(), pin.begin(), pin.end());
        auto r = runCommand(argv, pinFile);
        SCOPED_TRACE(r.output);
        // The token is reached with the given PIN, listed, read, rewritten
        // (SoftHSM2 keeps a data object's value read-only: the key goes
        // into a new object) and read back.
        EXPECT_TRUE(has(r.output, " 1. Контейнер PKCS#15: 'kept' [PKCS11/"));
        EXPECT_TRUE(has(r.output, "        Чтение ключевых данных...\n            ...успешно\n        Обновление ключевых данных...\n"));
        EXPECT_TRUE(has(r.output, "    ПИН-код:       [********]"));
        EXPECT_FALSE(has(r.output, "40917253")); // the PIN is never echoed
        EXPECT_TRUE(has(r.output, "Проверено крнтейнеров: 1, из них успешно: 1\nПроверено устройств: 1, из них успешно: 1\n   --- SUCCESS ---"));
        EXPECT_FALSE(has(r.output, "Ошибка, код"));
        EXPECT_EQ(0, r.status);
    }
}

// A token's label and a container's name are anyone's text: the tool shows
// their control characters as escapes, so they cannot retitle the window,
// clear the screen or make the terminal answer back. That holds for the
// library's own trace lines on the terminal too (a PIN refused once is not
// offered to the token again, and the line that says so names the token).
TEST_F(Tool, TokenLabelAndContainerNameCannotDriveTheTerminal)
{
    TempDir tokens;
    if (!vrt::test::softHsmUseFolder(tokens.path()))
        GTEST_SKIP() << "softhsm2 is not installed";
    const std::string label = "t\x1b]0;owned\x07\x1b[2J";
    ASSERT_EQ(0, vrt::test::softHsmInitToken(label, "1234", "40917253"));
    const std::string module = vrt::test::softHsmModule();
    ASSERT_NO_FATAL_FAILURE(makeTokenContainer(module, "k\x1b[31mred\x9b"));

    const std::string shownLabel = "[t\\x1b]0;owned\\x07\\x1b[2J]";
    const struct {
        const char *scenario;
        const char *pin;
        std::string shown; // a line that must be in the output
        int status;
    } runs[] = {
        {"1", "40917253", shownLabel, 0},
        {"2", "40917253", "'k\\x1b[31mred\\x9b'", 0},
        {"1", "00000000", shownLabel + "': этот ПИН-код уже был отвергнут", 1},
    };
    for (const auto &c : runs) {
        auto r = run({"-t", c.scenario, "-p11", module, "-f", "2", "-nw", "-pin", c.pin});
        SCOPED_TRACE(r.output);
        for (char control = 1; control < 0x20; ++control) {
            if (control != '\n' && control != '\r' && control != '\t') {
                EXPECT_EQ(std::string::npos, r.output.find(control)) << "raw control byte " << int(control);
            }
        }
        EXPECT_EQ(std::string::npos, r.output.find('\x7f'));
        EXPECT_EQ(std::string::npos, r.output.find("\xc2\x9b")) << "raw C1 control";
        EXPECT_TRUE(has(r.output, shownLabel)) << "the label is shown, escaped";
        EXPECT_TRUE(has(r.output, c.shown));
        EXPECT_EQ(c.status, r.status);
    }
}

TEST_F(Tool, CreationTestOnATokenCleansUp)
{
    TempDir tokens;
    if (!vrt::test::softHsmUseFolder(tokens.path()))
        GTEST_SKIP() << "softhsm2 is not installed";
    ASSERT_EQ(0, vrt::test::softHsmInitToken("t", "1234", "40917253"));
    const std::string module = vrt::test::softHsmModule();
    auto r = run({"-t", "1", "-p11", module, "-f", "2", "-nw", "-pin", "40917253"});
    SCOPED_TRACE(r.output);
    EXPECT_TRUE(has(r.output, "   --- SUCCESS ---"));
    EXPECT_EQ(0, r.status);
    // The test container is gone from the token again.
    auto objects = runCommand({"pkcs11-tool", "--module", module, "--list-objects", "--login", "--pin", "40917253"});
    EXPECT_FALSE(has(objects.output, "Data object")) << objects.output;
}

TEST_F(Tool, WrongPINIsTriedOncePerToken)
{
    TempDir tokens;
    if (!vrt::test::softHsmUseFolder(tokens.path()))
        GTEST_SKIP() << "softhsm2 is not installed";
    const std::string spy = "/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so";
    if (access(spy.c_str(), R_OK) != 0)
        GTEST_SKIP() << "pkcs11-spy is not installed";
    ASSERT_EQ(0, vrt::test::softHsmInitToken("a", "1234", "40917253"));
    ASSERT_EQ(0, vrt::test::softHsmInitToken("b", "1234", "40917253"));
    // Every call to the token module passes through the spy, which logs it.
    const std::string log = tokens.file("spy.log");
    setenv("PKCS11SPY", vrt::test::softHsmModule().c_str(), 1);
    setenv("PKCS11SPY_OUTPUT", log.c_str(), 1);
    // The spy keeps globals that are lost once the tool unloads it: OpenSC's
    // leak, which the suppressions name by the module's name.
    keepLoadedForLeakCheck(spy);
    // The creation test lists each token, then creates on it: two logins
    // asked for, both answered with the same wrong PIN.
    auto r = run({"-t", "1", "-p11", spy, "-f", "2", "-nw", "-pin", "00000000"});
    unsetenv("PKCS11SPY");
    unsetenv("PKCS11SPY_OUTPUT");
    SCOPED_TRACE(r.output);
    const Bytes spied = vrt::test::readFile(log);
    const std::string calls(spied.begin(), spied.end());
    size_t refused = 0;
    for (size_t at = calls.find("CKR_PIN_INCORRECT"); at != std::string::npos; at = calls.find("CKR_PIN_INCORRECT", at + 1))
        ++refused;
    EXPECT_EQ(2u, refused);
    EXPECT_TRUE(has(r.output, "   !!! ERROR !!!"));
    EXPECT_EQ(1, r.status);
}

// A tmux server of the test's own with one pane running the tool.
class Terminal {
public:
    Terminal(const TempDir &dir, const std::vector<std::string> &command) : m_socket(dir.file("tmux.sock"))
    {
        const std::string conf = dir.file("tmux.conf");
        vrt::test::writeFile(conf, Bytes{});
        const std::string settings = "set -g remain-on-exit on\nset -sg escape-time 0\n";
        vrt::test::writeFile(conf, Bytes(settings.begin(), settings.end()));
        std::vector<std::string> argv{"tmux", "-u", "-S", m_socket, "-f", conf, "new-session", "-d", "-x", "220", "-y", "80", "-s", "tool"};
        argv.insert(argv.end(), command.begin(), command.end());
        m_started = runCommand(argv).status == 0;
    }
    ~Terminal() { runCommand({"tmux", "-S", m_socket, "kill-server"}); }
    bool started() const { return m_started; }
    std::string screen() { return runCommand({"tmux", "-u", "-S", m_socket, "capture-pane", "-p", "-J", "-S", "-2000", "-t", "tool"}).output; }
    // Waits until text appears `count` times on the terminal.
    bool waitFor(const std::string &text, int count = 1)
    {
        for (int i = 0; i < 200; ++i) {
            std::string s = screen();
            int seen = 0;
            for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1))
                ++seen;
            if (seen >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void keys(const std::string &key) { runCommand({"tmux", "-S", m_socket, "send-keys", "-t", "tool", key}); }

private:
    std::string m_socket;
    bool m_started = false;
};

std::string sha1Hex(const unsigned char *data, unsigned int length)
{
    unsigned char digest[kSHA1DigestSize];
    hashSHA1(data, length, nullptr, 0, digest);
    CStringA hex;
    CEtc::txtBufferToHex(digest, sizeof digest, hex);
    return static_cast<const char *>(hex);
}

TEST_F(Tool, InteractiveCreateShowOverwriteAndDelete)
{
    if (runCommand({"tmux", "-V"}).status != 0)
        GTEST_SKIP() << "tmux is not installed";
    TempDir keys, work;
    Terminal term(work, {kTool, "-s", "-nw", "-f", "1", "-d", keys.path()});
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.waitFor("Выберете устройство хранения контейнеров:"));
    term.keys("0");
    ASSERT_TRUE(term.waitFor("Выберете ключевой контейнер:"));
    term.keys("0"); // a new PKCS#15 container
    ASSERT_TRUE(term.waitFor("Введите идентификатор нового ключевого контейнера: [edo-"));
    term.keys("Enter");
    ASSERT_TRUE(term.waitFor("Выберете ключевой контейнер:", 2)) << term.screen();
    ASSERT_TRUE(term.waitFor("0 - PKCS#15 'edo-"));
    term.keys("0");
    ASSERT_TRUE(term.waitFor("Выберете операцию:")) << term.screen();
    EXPECT_TRUE(term.waitFor("Владелец:             'CN=storage test'"));

    unsigned int keyLength = 0;
    unsigned char *original = CEtc::txtBase64ToBuffer(g_pszPKCS15_v2, kWholeText, keyLength);
    const std::string originalSha = sha1Hex(original, keyLength);
    delete[] original;

    // Operation 4 refused: the key is left as it was.
    term.keys("4");
    ASSERT_TRUE(term.waitFor("Продолжить (Y/N)?"));
    term.keys("n");
    term.keys("2");
    ASSERT_TRUE(term.waitFor("Показать ключевые данные (секрет) в Base64 (Y/N)?")) << term.screen();
    EXPECT_TRUE(term.waitFor("Ключевые данные:      [" + std::to_string(keyLength) + " байт, SHA-1 " + originalSha + "]")) << term.screen();
    term.keys("n");
    ASSERT_TRUE(term.waitFor("Выберете операцию:", 3));
    EXPECT_FALSE(has(term.screen(), "Ключевые данные:      [MEM")); // no Base64 without the Y

    // Accepted: the fixed key and mask replace it.
    term.keys("4");
    ASSERT_TRUE(term.waitFor("Продолжить (Y/N)?", 2));
    term.keys("y");
    term.keys("2");
    ASSERT_TRUE(term.waitFor("Показать ключевые данные (секрет) в Base64 (Y/N)?", 2));
    EXPECT_TRUE(term.waitFor("SHA-1 " + sha1Hex(g_btKeyAndMask, sizeof g_btKeyAndMask) + "]")) << term.screen();
    term.keys("n");

    term.keys("0");
    ASSERT_TRUE(term.waitFor("Вы действительно хотите удалить выбранный контейнер (Y/N)?"));
    term.keys("Y");
    ASSERT_TRUE(term.waitFor("Контейнер успешно удалён!"));
    ASSERT_TRUE(term.waitFor("Выберете ключевой контейнер:", 3)) << term.screen();
    term.keys("Escape");
    ASSERT_TRUE(term.waitFor("Выберете устройство хранения контейнеров:", 2));
    term.keys("Escape");
    ASSERT_TRUE(term.waitFor("FQCN:")) << term.screen();
    EXPECT_TRUE(term.waitFor("    FS/"));
    EXPECT_FALSE(has(term.screen(), "Ошибка, код"));
    EXPECT_TRUE(files(keys.path()).empty());
}

TEST_F(Tool, InteractivePinPromptOnAToken)
{
    if (runCommand({"tmux", "-V"}).status != 0)
        GTEST_SKIP() << "tmux is not installed";
    TempDir tokens, work;
    if (!vrt::test::softHsmUseFolder(tokens.path()))
        GTEST_SKIP() << "softhsm2 is not installed";
    // A PIN other than the built-in default: the library asks the tool's prompt.
    ASSERT_EQ(0, vrt::test::softHsmInitToken("t", "1234", "11223344"));
    Terminal term(work, {kTool, "-s", "-nw", "-f", "2", "-p11", vrt::test::softHsmModule()});
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.waitFor("Выберете устройство хранения контейнеров:")) << term.screen();
    ASSERT_TRUE(term.waitFor("0 - PKCS#11 'SoftHSM v2-")) << term.screen();
    term.keys("0");
    // The built-in default is refused, so listing the token's private
    // objects asks once: typed masked, a wrong key taken back.
    ASSERT_TRUE(term.waitFor("Введите ПИН-код для доступа к устройству:")) << term.screen();
    for (const char *key : {"1", "1", "2", "2", "3", "3", "4", "4", "X", "BSpace", "Enter"})
        term.keys(key);
    ASSERT_TRUE(term.waitFor("Выберете ключевой контейнер:")) << term.screen();
    term.keys("0");
    ASSERT_TRUE(term.waitFor("Введите идентификатор нового ключевого контейнера: [edo-"));
    term.keys("Enter");
    ASSERT_TRUE(term.waitFor("0 - PKCS#15 'edo-")) << term.screen();
    EXPECT_FALSE(has(term.screen(), "Ошибка записи контейнера в устройство"));
    EXPECT_TRUE(has(term.screen(), "    ПИН-код:       [********]"));
    EXPECT_FALSE(has(term.screen(), "11223344"));
    term.keys("Escape");
    ASSERT_TRUE(term.waitFor("Выберете устройство хранения контейнеров:", 2));
    term.keys("Escape");
    ASSERT_TRUE(term.waitFor("FQCN:")) << term.screen();
    EXPECT_TRUE(term.waitFor("    PKCS11/"));
}

} // namespace

} // namespace tool_test
