// The application object: parameters, their files, the trace, and the
// interface's start and last error.
#include "Application.h"
#include "Etc.h"
#include "StorageSettings.h"
#include "storage/edo.h"

#include "system_log_listener.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace application_test {

using vrt::test::Bytes;

namespace {

// The length is passed explicitly, so a zero byte inside the text would not cut the copy short.
std::string str(const CStringA &s) { return std::string(s, static_cast<size_t>(s.GetLength())); }

// Keeps the list's own order, so comparing the result with a vector checks the order of insertion
// as well as the contents.
std::vector<std::string> items(const CStringList &list)
{
    std::vector<std::string> out;
    for (POSITION p = list.GetHeadPosition(); p;)
        out.push_back(str(list.GetNext(p)));
    return out;
}

// Copies the table into a sorted map, so comparisons do not depend on the order in which the table
// hands out its entries.
std::map<std::string, std::string> pins(const CApplication &app)
{
    std::map<std::string, std::string> out;
    for (auto *p = app.m_mapDefaultPINs.PGetFirstAssoc(); p; p = app.m_mapDefaultPINs.PGetNextAssoc(p))
        out[str(p->key)] = str(p->value);
    return out;
}

// Works on a local object, so nothing set here reaches theApp or the tests that use it.
TEST(Application, DefaultsAndKnownKeys)
{
    CApplication app;
    EXPECT_EQ(app.m_dwFlags, CApplication::FlagDefaultPIN);
    EXPECT_EQ(app.m_dwTraceMask, 7u);
    // An empty mask keeps the calls below from printing trace lines. The default had to be checked
    // before this.
    app.m_dwTraceMask = 0;
    app.SetParameterValue("DefaultPINCodes", kDefaultPINCodes);
    EXPECT_EQ(pins(app), (std::map<std::string, std::string>{{"~default~", "40917253"},
                                                             {"PRO", "5038172946"},
                                                             {"eToken GOST", "5038172946"},
                                                             {"JaCarta GOST 2.0", "5038172946"},
                                                             {"JaCarta DS", "5038172946"},
                                                             {"JaCarta Laser", "64206420"}}));
    app.SetParameterValue("WriteCertModels", kDefaultWriteCertModels);
    EXPECT_EQ(app.m_mapWriteCertModels.GetCount(), 4u);
    bool on = false;
    // Both halves matter: Lookup reports that the entry exists, and on must have been set to true
    // by it.
    EXPECT_TRUE(app.m_mapWriteCertModels.Lookup("JaCarta GOST 2.0", on) && on);

    // Names are matched without regard to case; flags follow CheckValueON.
    app.SetParameterValue("ignorecryptopro", "yes");
    EXPECT_TRUE(app.m_dwFlags & CApplication::FlagIgnoreCryptoPro);
    app.SetParameterValue("DEFAULTPIN", "off");
    EXPECT_FALSE(app.m_dwFlags & CApplication::FlagDefaultPIN);
    app.SetParameterValue("TraceType", "0x7f");
    EXPECT_EQ(app.m_dwTraceMask, 0u);
    app.SetParameterValue("tracetype", "127");
    EXPECT_EQ(app.m_dwTraceMask, 127u);
    // The value 127 just set would let the following calls trace, so the mask is emptied again.
    app.m_dwTraceMask = 0;

    // Lists accumulate, without empty items or case-insensitive repeats.
    app.SetParameterValue("Directory", "/keys/a;;/keys/b|/KEYS/A");
    app.SetParameterValue("directory", "/keys/c,/keys/b");
    EXPECT_EQ(items(app.m_listPaths), (std::vector<std::string>{"/keys/a", "/keys/b", "/keys/c"}));
    // Module names follow the same rule as folders: the upper-case repeat in the second call adds
    // nothing.
    app.SetParameterValue("PKCS#11", "librtpkcs11ecp.so;libjcPKCS11-2.so");
    app.SetParameterValue("pkcs#11", "LIBRTPKCS11ECP.SO");
    EXPECT_EQ(items(app.m_listPKCS11), (std::vector<std::string>{"librtpkcs11ecp.so", "libjcPKCS11-2.so"}));

    // The known keys are applied, not stored; other names are stored as given.
    CStringA value;
    EXPECT_FALSE(app.GetParameterValue("TraceType", value));
    app.SetParameterValue("Vendor", "x");
    app.SetParameterValue("Vendor", "y");
    ASSERT_TRUE(app.GetParameterValue("Vendor", value));
    EXPECT_EQ(str(value), "y");
    // Unlike the known keys, stored names are case-sensitive: "vendor" does not find "Vendor".
    EXPECT_FALSE(app.GetParameterValue("vendor", value));
    // A null value is stored as an empty string, so the lookup succeeds and is distinct from that
    // of a name never set.
    app.SetParameterValue("Base64Cert", nullptr);
    ASSERT_TRUE(app.GetParameterValue("Base64Cert", value));
    EXPECT_TRUE(value.IsEmpty());
}

TEST(Application, PinTableTraceIsMaskedAndMalformedItemsReported)
{
    CApplication app;
    app.m_dwTraceMask = CApplication::TraceProgress | CApplication::TraceError;
    testing::internal::CaptureStdout();
    // The three items cover a normal pair, one without '=', and a pair with an empty value. The
    // malformed one must not stop the pair after it from being stored.
    app.SetParameterValue("defaultpincodes", "PRO=1234;bad-item;~default~=");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pins(app), (std::map<std::string, std::string>{{"PRO", "1234"}, {"~default~", ""}}));
    // The trace prints the key's canonical spelling although the call used lower case. An empty
    // PIN is shown as the same three asterisks as a real one, so the line does not reveal which
    // entries are empty.
    EXPECT_EQ(out, "Установка значения параметра 'DefaultPINCodes': 'PRO=***;bad-item;~default~=***'\r\n"
                   "Error! Ошибка формата в подстроке 'bad-item' значения параметра 'DefaultPINCodes'\r\n");
    EXPECT_EQ(out.find("1234"), std::string::npos);
}

TEST(Application, TraceLines)
{
    CApplication app;
    app.m_dwTraceMask = 0x07;
    testing::internal::CaptureStdout();
    // The percent signs arrive as an argument to "%s" and must come out literally; using the text
    // as a format a second time would break this line.
    app.Trace(CApplication::TraceInfo, 0, "%s", "100% done %d %n");
    app.Trace(CApplication::TraceWarning, 2, "w%d", 1);
    app.Trace(CApplication::TraceProgress, 0, "not in the mask");
    // Indentation is capped: 40 is requested, and the expected text below has 32 tabs.
    app.Trace(CApplication::TraceError, 40, "deep");
    // An empty text prints nothing, not even a line end, so the expected output stops after the
    // "deep" line.
    app.Trace(CApplication::TraceInfo, 0, "%s", "");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "100% done %d %n\r\n"
                   "\t\tWarning! w1\r\n" +
                       std::string(32, '\t') + "Error! deep\r\n");

    // Progress only: the system log gets it, standard output does not.
    app.m_dwTraceMask = CApplication::TraceProgress;
    testing::internal::CaptureStdout();
    app.Trace(CApplication::TraceProgress, 0, "quiet");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // TraceTab returns the indentation from before the change and keeps the new one within 0 and
    // 32. Here +1 returns 0 and leaves 1, -5 returns 1 and leaves 0, and +100 returns 0 and leaves
    // 32.
    EXPECT_EQ(app.TraceTab(+1), 0u);
    EXPECT_EQ(app.TraceTab(0), 1u);
    EXPECT_EQ(app.TraceTab(-5), 1u);
    EXPECT_EQ(app.TraceTab(100), 0u);
    EXPECT_EQ(app.TraceTab(0), 32u);
}

// The trace runs under its callers' locks (the services' key loading): a
// system log that does not read must hold none of them.
TEST(Application, TraceLinesNeverWaitOnTheSystemLog)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for a private /dev";
    // The listener is created inside the isolated block, where /dev is private, so the machine's
    // real system log is not involved.
    ASSERT_EQ(vrt::test::runIsolated({"/dev"}, [] {
                  vrt::test::SystemLogListener log;
                  ASSERT_TRUE(log.ok());
                  CApplication app;
                  app.m_dwTraceMask = CApplication::TraceProgress;
                  EXPECT_TRUE(vrt::test::dropsAndCountsWhileTheLogDoesNotRead(
                      log, [&](const std::string &line) { app.Trace(CApplication::TraceProgress, 0, "%s", line.c_str()); },
                      kSyslogIdent));
              }),
              0);
}

// ---- The parameters files, in a mount namespace of their own -----------------

std::string programFolder()
{
    char exe[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty string, and the folder is then empty too.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string self(exe, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/'));
}

// Creates the missing parent folders, then the file. For "/opt/mods/good.so" it tries /opt and
// /opt/mods; mkdir failing on a folder that already exists is ignored.
void put(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
    vrt::test::writeFile(path, Bytes(text.begin(), text.end()));
    // chmod sets the mode exactly, whereas a mode given at creation is narrowed by the umask. The
    // world-writable module in the elevated test relies on this.
    chmod(path.c_str(), mode);
}

// Prefixes the little-endian byte order mark and gives each character a zero high byte: "Di"
// becomes FF FE 44 00 69 00. Only ASCII input is converted correctly.
Bytes utf16le(const std::string &ascii)
{
    Bytes out = {0xFF, 0xFE};
    for (char c : ascii) {
        out.push_back(static_cast<unsigned char>(c));
        out.push_back(0);
    }
    return out;
}

// Collects failures in the child, where gtest's assertions cannot report.
struct Checks {
    std::ostringstream failures;
    // Records only the label, not the two values, so the compared types need == but no output
    // operator. Checking goes on after a mismatch, and one run can report several.
    template <typename A, typename B> void eq(const A &got, const B &want, const char *what)
    {
        if (!(got == want))
            failures << what << " differs; ";
    }
    void that(bool ok, const char *what)
    {
        if (!ok)
            failures << what << "; ";
    }
    std::string result() const { return failures.str(); }
};

// Standard output of the block goes to a file, returned as text.
template <typename F> std::string captureOutput(F f)
{
    // mkstemp overwrites the six X characters with a unique suffix, so the name must be a writable
    // array.
    char name[] = "/tmp/storage-trace-XXXXXX";
    int fd = mkstemp(name);
    // Text still buffered from before the call has to reach the old output first; otherwise it
    // would end up in the captured file.
    fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    f();
    // The block's buffered text must be flushed while descriptor 1 still points to the file, or it
    // would appear on the real output and be missing from the result.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    char buf[4096];
    // Descriptor 1 was a duplicate of fd and shared its file position, which now stands at the end
    // of what was written. Without the seek the read would return nothing.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(name);
    return text;
}

// The checks below collect what they find as text in the isolated child; an
// empty text passes. The folders get a tmpfs of mode 0755, as real system
// folders have: the module checks refuse anything writable by others.
const char kIsolatedSkip[] = "SKIP: ";

// Returns a text starting with "SKIP: " when isolation is not possible, an empty one when the
// child ended with status 0, and otherwise a message with the status. Changes the checks make to
// theApp, the environment or the user ids stay in the child.
std::string runChecksIsolated(const std::vector<std::string> &tmpfsDirs, const std::function<std::string()> &checks)
{
    if (!vrt::test::canIsolate())
        return std::string(kIsolatedSkip) + "needs root for a mount namespace";
    int status = vrt::test::runIsolated(tmpfsDirs, [&] {
        // The child inherits what earlier tests of this program left in the
        // one application object and the thread's last error: it starts
        // from a fresh process's state, as the program it stands for does.
        theApp.m_dwTraceMask = CApplication().m_dwTraceMask;
        theApp.m_nTraceTab = 0;
        edo_SetLastError(0);
        // The findings are raised as a failure within the child; the caller gets only a status
        // number back, not this text.
        const std::string found = checks();
        if (!found.empty())
            ADD_FAILURE() << found;
    }, 0755);
    return status == 0 ? std::string() : "isolated checks ended with status " + std::to_string(status);
}

// GTEST_SKIP returns from this function alone, not from the test that called it. The tests
// therefore make this call their last statement.
void expectIsolated(const std::string &result)
{
    if (result.rfind(kIsolatedSkip, 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

TEST(ApplicationFiles, ThreeCandidatesInOrder)
{
    const std::string folder = programFolder();
    expectIsolated(runChecksIsolated({"/opt", "/root", folder, "/home/storage-test"}, [&] {
        Checks c;
        // Gives each setting a first value that a later file can add to or replace: one folder, a
        // trace mask of 127 and a Vendor.
        put(folder + "/libstorage.ini", "Directory=/keys/a\nTraceType=127\nVendor=program\n");
        put("/opt/halderin/storage/etc/libstorage.ini",
            "// Directory=/commented\nDirectory = /keys\n[main]\nIgnoreCryptoPro=1\nVendor=opt\n");
        // The user's file is UTF-16 with CRLF line ends, unlike the other two, so the reader has
        // to recognise the encoding for each file.
        Bytes home = utf16le("Directory=/KEYS/A;/keys/b\r\nTraceType=0x7f\r\nVendor=home\r\n");
        put("/root/.storage/libstorage.ini", std::string(home.begin(), home.end()));
        // Root's own home counts, not the HOME it was given.
        put("/home/storage-test/.storage/libstorage.ini", "Vendor=environment\n");
        // HOME points to a folder with a valid file of its own, so reading it by mistake would
        // show up in the output as "environment".
        setenv("HOME", "/home/storage-test", 1);

        std::string out = captureOutput([] { theApp.InitInstance(); });
        const std::string loaded = "Рабочие параметры успешно загружены из конфигурационного файла '";
        std::string expectFirst = loaded + folder + "/libstorage.ini'\r\n";
        c.that(out.rfind(expectFirst, 0) == 0, "the program folder's file is read first");
        size_t opt = out.find(loaded + "/opt/halderin/storage/etc/libstorage.ini'");
        size_t user = out.find(loaded + "/root/.storage/libstorage.ini'");
        c.that(opt != std::string::npos && user != std::string::npos && opt < user, "then /opt, then the user's file");
        c.that(out.find("environment") == std::string::npos, "HOME is not used by root");

        // "/keys/a" comes from the first file and "/keys/b" from the user's; "/KEYS/A" is a
        // repeat. "/keys" is absent because its key was written with a space before the '='.
        c.eq(items(theApp.m_listPaths), std::vector<std::string>{"/keys/a", "/keys/b"}, "key folders");
        // The first file set 127, so 0 shows that the later value was applied and that its 0x form
        // is not read as hexadecimal.
        c.eq(theApp.m_dwTraceMask, 0u, "trace mask after TraceType=0x7f");
        // A key below a section header gets the section's name as a prefix. "main/IgnoreCryptoPro"
        // is not a known key, so it is stored and the flag stays off.
        c.eq(theApp.m_dwFlags & CApplication::FlagIgnoreCryptoPro, 0u, "IgnoreCryptoPro inside [main]");
        CStringA v;
        c.that(theApp.GetParameterValue("main/IgnoreCryptoPro", v) && str(v) == "1", "main/IgnoreCryptoPro stored");
        // Spaces around '=' are not trimmed: the name keeps its trailing space and the value its
        // leading one.
        c.that(theApp.GetParameterValue("Directory ", v) && str(v) == " /keys", "'Directory ' stored");
        c.that(theApp.GetParameterValue("Vendor", v) && str(v) == "home", "the last file wins");
        c.eq(pins(theApp).size(), 6u, "default PIN table");
        c.eq(edo_GetLastError(), 0u, "interface error after start");
        theApp.ExitInstance();
        c.that(theApp.m_listPaths.IsEmpty() && theApp.m_mapDefaultPINs.IsEmpty(), "ExitInstance empties the tables");
        return c.result();
    }));
}

TEST(ApplicationFiles, ElevatedProcessChecksUserModules)
{
    const std::string folder = programFolder();
    expectIsolated(runChecksIsolated({"/opt", "/root", folder}, [&] {
        Checks c;
        // The module files hold a single byte and could not be loaded, so accepting or refusing
        // them rests on their path, owner and mode.
        put("/opt/mods/good.so", "x");
        put("/opt/bad/user.so", "x");
        // This file's folder belongs to root and its mode is ordinary; only the owner differs,
        // which isolates that one reason for refusal.
        chown("/opt/bad/user.so", 12345, 12345);
        put("/opt/ww/ww.so", "x", 0666);
        put("/opt/wdir/x.so", "x");
        // The folder is opened up after put, which creates it with 0755. The module inside has an
        // ordinary mode, so only its folder can be the reason for refusal.
        chmod("/opt/wdir", 0777);
        put("/opt/home/.storage/libstorage.ini", "PKCS#11=/opt/bad/user.so\n");
        chown("/opt/home/.storage/libstorage.ini", 12345, 12345);
        // The first path contains ".." and is expected back in its resolved form,
        // "/opt/mods/good.so". The last is a bare name with no folder to check.
        put("/root/.storage/libstorage.ini",
            "PKCS#11=/opt/mods/../mods/good.so;/opt/bad/user.so;/opt/ww/ww.so;/opt/wdir/x.so;/opt/none.so;libvendor.so\n");
        setenv("HOME", "/opt/home", 1);
        // A value inherited from the test's caller would change how the bare name is treated in
        // the first run.
        unsetenv("LD_LIBRARY_PATH");
        // As sudo leaves it: the real user is someone else, the effective one root.
        if (setresuid(12345, 0, 0) != 0)
            return std::string("setresuid failed");
        std::string out = captureOutput([] { theApp.InitInstance(); });
        c.eq(items(theApp.m_listPKCS11), std::vector<std::string>{"/opt/mods/good.so", "libvendor.so"}, "accepted modules");
        for (const char *refused : {"/opt/bad/user.so", "/opt/ww/ww.so", "/opt/wdir/x.so"})
            c.that(out.find(std::string("Error! Модуль PKCS#11 '") + refused) != std::string::npos, refused);
        // Empties the module list, so the second start is judged on its own results and not on
        // what the first one accepted.
        theApp.ExitInstance();

        // With folders added by the environment, a bare name is refused too.
        setenv("LD_LIBRARY_PATH", "/opt/bad", 1);
        captureOutput([] { theApp.InitInstance(); });
        c.eq(items(theApp.m_listPKCS11), std::vector<std::string>{"/opt/mods/good.so"}, "modules with LD_LIBRARY_PATH");
        theApp.ExitInstance();
        return c.result();
    }));
}

TEST(ApplicationFiles, UnprivilegedProcessUsesHome)
{
    const std::string folder = programFolder();
    expectIsolated(runChecksIsolated({"/opt", "/root", folder}, [&] {
        Checks c;
        put("/opt/home/.storage/libstorage.ini", "PKCS#11=/opt/home/mine.so\nVendor=home\n");
        // /root is mounted with mode 0755 and this file is readable by others, so the unprivileged
        // process could read it. Finding "home" below thus shows a choice of file, not a denied
        // access.
        put("/root/.storage/libstorage.ini", "Vendor=root\n");
        setenv("HOME", "/opt/home/", 1); // a trailing slash is not doubled
        // The group ids have to change first: once the user id is no longer root, the process may
        // not change them.
        if (setresgid(12345, 12345, 12345) != 0 || setresuid(12345, 12345, 12345) != 0)
            return std::string("dropping privileges failed");
        captureOutput([] { theApp.InitInstance(); });
        CStringA v;
        c.that(theApp.GetParameterValue("Vendor", v) && str(v) == "home", "HOME's file is read");
        // The module was never created, yet it stays in the list: a process without elevated
        // rights does not have its modules checked as in the test above.
        c.eq(items(theApp.m_listPKCS11), std::vector<std::string>{"/opt/home/mine.so"}, "the user's own module");
        theApp.ExitInstance();
        return c.result();
    }));
}

TEST(Interface, LastErrorAndStart)
{
    // Driven in isolation: edo_Initialize starts theApp, which reads files.
    const std::string folder = programFolder();
    expectIsolated(runChecksIsolated({"/opt", "/root", folder}, [&] {
        Checks c;
        // This must come before the first edo_Initialize, which starts theApp for the rest of the
        // child process.
        c.that(!CApplication::IsInstanceRunning(), "not started before the first call");
        captureOutput([&] { c.eq(edo_Initialize(), 0u, "edo_Initialize result"); });
        c.that(CApplication::IsInstanceRunning(), "the first call starts the library");
        edo_SetLastError(0x8010006C);
        c.eq(edo_GetLastError(), 0x8010006Cu, "last error kept");
        // A repeated call succeeds although the library is already running, and it resets the
        // error set just above.
        c.eq(edo_Initialize(), 0u, "second edo_Initialize");
        c.eq(edo_GetLastError(), 0u, "edo_Initialize clears the last error");
        theApp.ExitInstance();
        return c.result();
    }));
}

TEST(SharedLibrary, ExportsOnlyTheTableEntry)
{
    // Lists the dynamic symbols the library defines. The name is the last field on each line, so
    // the text after the final space is taken.
    auto r = vrt::test::runCommand({"nm", "-D", "--defined-only", STORAGE_LIBRARY_FILE});
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.output);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(line.rfind(' ') + 1));
    // The whole list is compared, so one more visible symbol fails the test just as a missing
    // table entry does.
    EXPECT_EQ(std::vector<std::string>{"edo_GetFunctionList"}, names);
}

TEST(SharedLibrary, LoadedCopyIsItsOwn)
{
    const std::string folder = programFolder();
    expectIsolated(runChecksIsolated({"/opt", "/root", folder}, [&] {
        Checks c;
        // Switches the loaded copy's trace off through its parameters file, since the test cannot
        // reach that copy's theApp directly.
        put("/root/.storage/libstorage.ini", "TraceType=0\n");
        // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps
        // the library's symbols out of the program's global lookup.
        void *lib = dlopen(STORAGE_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return std::string("dlopen: ") + dlerror();
        auto list = reinterpret_cast<const edo_FunctionList_S *(*)()>(dlsym(lib, "edo_GetFunctionList"));
        c.that(list && list() && list()->nSize == 352, "the table is exported");
        c.that(dlsym(lib, "theApp") == nullptr && dlsym(lib, "_Z12GetLastErrorv") == nullptr && dlsym(lib, "edo_Initialize") == nullptr,
               "internals stay hidden");
        if (list && list()) {
            const edo_FunctionList_S *table = list();
            // This program has the same code linked in. Two different table addresses show that
            // the loaded library did not bind to the program's copy.
            c.that(table != edo_GetFunctionList(), "a table of its own");
            captureOutput([&] { c.eq(table->edo_Initialize(), 0u, "edo_Initialize"); });
            // An empty parameter name is refused, which leaves error 87 in the loaded copy. The
            // program's own last error was set to 0 before the checks began and must still be 0.
            table->edo_SetParameterValue("", "x");
            c.eq(table->edo_GetLastError(), 87u, "the loaded copy's error");
            c.eq(edo_GetLastError(), 0u, "this program's own copy untouched");
            c.that(!CApplication::IsInstanceRunning(), "this program's theApp untouched");
        }
        // The table lies inside the library, so it must not be used after this call.
        dlclose(lib);
        return c.result();
    }));
}

} // namespace

} // namespace application_test
