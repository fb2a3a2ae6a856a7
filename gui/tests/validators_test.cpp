// The form rules, the password policy and opening links without a shell.
#include "Validators.h"

#include "test_util.h"
#include "window_driver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QString>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace validators_test {

using namespace vrt::gui;
using vrt::test::window::onNextFileDialog;

namespace {

// Checks the form validators against tables of text and expected verdict, then the folder dialog,
// the password policy decoding and the opening of links. The validators answer Invalid,
// Intermediate for text that more typing may complete, or Acceptable. The link tests write small
// shell scripts posing as browsers, put their folder first in PATH through PathGuard, call
// openLinkWith and read back the files the scripts left.
struct Case {
    // Borrowed, not copied: a string whose c_str() is stored here must outlive the table.
    const char *text;
    int expected;
};

// A file that cannot be opened reads as empty text, so a script that never ran shows up as a
// failed comparison.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeScript(const std::string &path, const std::string &body)
{
    // The temporary stream is closed at the end of this statement, so the script is complete and
    // no longer open for writing when it is run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

// PATH holding only the folder of fake browsers (and the shell's tools).
class PathGuard {
public:
    // An unset PATH is remembered as an empty string, since std::string cannot be built from null.
    explicit PathGuard(const std::string &folder) : saved(getenv("PATH") ? getenv("PATH") : "")
    {
        // The folder comes first, so a script there wins over an installed program of the same
        // name.
        setenv("PATH", (folder + ":/usr/bin:/bin").c_str(), 1);
    }
    ~PathGuard() { setenv("PATH", saved.c_str(), 1); }

private:
    std::string saved;
};

} // namespace

TEST(FileDialog, FolderChoiceAndCancel)
{
    vrt::test::TempDir dir;
    const QString sub = QString::fromStdString(dir.file("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));
    QString last = "unchanged";

    // The handler has to be set before openFileDialog is called, because the call returns only
    // once the dialog is closed.
    onNextFileDialog([](QFileDialog &dialog) { dialog.reject(); });
    EXPECT_TRUE(openFileDialog({"*.json"}, DirectoryOnly, false, QString::fromStdString(dir.path()), last).isEmpty());
    // A cancelled dialog must leave the remembered folder as it was.
    EXPECT_EQ("unchanged", last);

    onNextFileDialog([&](QFileDialog &dialog) {
        EXPECT_EQ(QFileDialog::Directory, dialog.fileMode());
        EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
        dialog.setDirectory(sub);
        // accept() is protected in QFileDialog but public in QDialog, hence the cast; the virtual
        // call still runs the file dialog's version.
        static_cast<QDialog &>(dialog).accept();
    });
    const QString chosen = openFileDialog({}, DirectoryOnly, false, QString::fromStdString(dir.path()), last);
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QFileInfo(sub).canonicalFilePath(), QFileInfo(chosen).canonicalFilePath());
    EXPECT_TRUE(QFileInfo(chosen).isDir());
    EXPECT_NE("unchanged", last);
    EXPECT_EQ(last, QFileInfo(last).canonicalFilePath());
}

TEST(Validators, Email)
{
    // Only letters, and a single letter is Intermediate, so the Invalid expected for it comes from
    // the length alone.
    const std::string long129(129, 'a');
    const Case cases[] = {
        {"", Intermediate},
        {"a@b", Acceptable},
        {"a@", Intermediate},
        {"a", Intermediate},
        {"a@b@c", Invalid},
        {".a@b", Invalid},
        {"a..b@c", Invalid},
        {"a@b.1c", Invalid},
        {"a-@b", Intermediate},
        {"@b", Intermediate},
        {"a@b.", Intermediate},
        {"a@-b", Invalid},
        {"a@b..c", Invalid},
        {"a b@c", Invalid},
        {"a@b_c", Invalid},
        {"user.name+tag@mail.example", Acceptable},
        {long129.c_str(), Invalid},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, validateEmailString(QString::fromUtf8(c.text))) << c.text;
    // This text has 67 characters and the next one 66, far fewer than 129, so it is the length of
    // the part before or after the @ that is refused.
    EXPECT_EQ(Invalid, validateEmailString(QString(65, 'a') + "@b"));
    EXPECT_EQ(Invalid, validateEmailString("a@" + QString(64, 'b')));
    EXPECT_EQ(Invalid, validateEmailString(QString::fromUtf8("п@b")));
}

TEST(Validators, ServerAddressAndEnd)
{
    const Case addresses[] = {
        {"", Intermediate},
        {"vpn.example.ru", Acceptable},
        {"a", Acceptable},
        {"10.0.0.1", Acceptable},
        {"999.999.999.999", Acceptable},
        {"host-1.example", Acceptable},
        {"host.", Intermediate},
        {"host-", Intermediate},
        {"host_1", Invalid},
        {"ho st", Invalid},
        {"-host", Invalid},
    };
    for (const auto &c : addresses)
        EXPECT_EQ(c.expected, validateServerAddress(QString::fromUtf8(c.text))) << c.text;
    EXPECT_EQ(Invalid, validateServerAddress(QString(129, 'a')));

    // Answers 1 for an acceptable end and 0 for a trailing dot or hyphen, the endings the address
    // check leaves as Intermediate. Empty text counts as a good end.
    EXPECT_EQ(1, validateStringEnd(""));
    EXPECT_EQ(0, validateStringEnd("host.example."));
    EXPECT_EQ(0, validateStringEnd("host-"));
    EXPECT_EQ(1, validateStringEnd("host.example"));
}

TEST(Validators, Port)
{
    // Below 1024 only 443 is accepted; the other numbers are Intermediate because more digits can
    // complete them, as 80 can grow into 8080. From 1024 to 65535 a port passes, except 6432,
    // 15432 and 18080, which are refused although in range.
    const Case cases[] = {
        {"", Intermediate},   {"443", Acceptable},   {"80", Intermediate},  {"1", Intermediate},
        {"1023", Intermediate}, {"1024", Acceptable}, {"65535", Acceptable}, {"6432", Invalid},
        {"15432", Invalid},   {"18080", Invalid},    {"0", Invalid},        {"65536", Invalid},
        {"-1", Invalid},      {"44a", Invalid},      {"a", Invalid},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, validatePortNumber(c.text)) << c.text;
}

TEST(Validators, PasswordPolicyAnswers)
{
    // The last digit is the flag and the rest is the length: 81 gives 8 and 1, 120 gives 12 and 0.
    // A last digit other than 0 or 1, a length of zero or a negative answer gives the fallback of
    // 6 and 1, as 12, 1 and -81 show. The largest row checks that big answers do not overflow.
    const struct {
        int answer;
        QList<int> policy;
    } cases[] = {
        {81, {8, 1}}, {120, {12, 0}}, {12, {6, 1}}, {5, {6, 1}}, {-1, {6, 1}}, {0, {6, 1}}, {1, {6, 1}},
        {10, {1, 0}}, {-81, {6, 1}}, {1001, {100, 1}}, {2147483641, {214748364, 1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.policy, passwordPolicyFromAnswer(c.answer)) << c.answer;
}

TEST(OpenLink, BrowserNamesAndAddresses)
{
    for (const char *good : {"firefox", "google-chrome-stable", "links2", "x-www-browser"})
        EXPECT_TRUE(isAcceptableBrowserName(good)) << good;
    // A name must be a bare program name: paths, spaces, shell characters and a leading dash,
    // which a program would take for an option, are refused.
    for (const char *bad : {"", "/usr/bin/firefox", "../firefox", "fire fox", "firefox;id", "$(id)", "`id`",
                            "--help", "a|b", "a&b", "'x'"})
        EXPECT_FALSE(isAcceptableBrowserName(bad)) << bad;

    EXPECT_EQ("https://www.example.ru/a?b=c", linkAddress("www.example.ru/a?b=c"));
    EXPECT_EQ("https://10.1.2.3:8443", linkAddress("10.1.2.3:8443"));
    EXPECT_TRUE(linkAddress("").isEmpty());
    // White space makes the whole address empty instead of being escaped or cut off.
    EXPECT_TRUE(linkAddress("host/a b").isEmpty());
    EXPECT_TRUE(linkAddress("host/a\nb").isEmpty());
}

// The address travels as one argument: nothing of it reaches a shell.
TEST(OpenLink, HostileAddressReachesTheBrowserWhole)
{
    vrt::test::TempDir dir;
    // Writes one line per argument and then their number, so an address split in two would show in
    // both files.
    writeScript(dir.file("fakebrowser"),
                "n=0; for a in \"$@\"; do n=$((n+1)); printf '%s\\n' \"$a\" >> '" + dir.file("argv") +
                    "'; done; echo $n > '" + dir.file("count") + "'\n");
    PathGuard path(dir.path());
    // Uses ${IFS} where a shell command needs a space, because a real space would make linkAddress
    // return nothing and the browser would never be started.
    const QString link = QString::fromUtf8("www.example.ru/a;touch${IFS}x;b$(touch${IFS}") +
                         QString::fromStdString(dir.file("pwned")) + ")'q\"r`id`";
    EXPECT_TRUE(openLinkWith("fakebrowser", link, QString()));
    EXPECT_EQ("1\n", slurp(dir.file("count")));
    EXPECT_EQ("https://" + link.toStdString() + "\n", slurp(dir.file("argv")));
    struct stat st {};
    // This file would exist only if a shell had run the $(...) part of the address.
    EXPECT_NE(0, stat(dir.file("pwned").c_str(), &st));
}

// As administrator the browser runs under the GUI user's account, and a
// failing candidate passes on to the next one.
TEST(OpenLink, AdministratorStartsTheBrowserAsTheUser)
{
    // Only root can switch to another account.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    vrt::test::TempDir dir;
    // The script runs as nobody and must be able to create its result files in this folder.
    chmod(dir.path().c_str(), 0777);
    writeScript(dir.file("failing"), "echo tried >> '" + dir.file("failing.log") + "'; exit 1\n");
    // Nothing below names iceweasel in the first call, so it runs only if openLinkWith tries it by
    // itself after "failing" exits with 1.
    writeScript(dir.file("iceweasel"), "id -u > '" + dir.file("uid") + "'; id -G > '" + dir.file("groups") +
                                           "'; echo \"$HOME $USER\" > '" + dir.file("env") + "'; printf '%s' \"$1\" > '" +
                                           dir.file("argv") + "'\n");
    chmod(dir.file("failing").c_str(), 0755);
    PathGuard path(dir.path());
    EXPECT_TRUE(openLinkWith("failing", "www.example.ru/$(id)", "nobody"));
    EXPECT_EQ("tried\n", slurp(dir.file("failing.log")));
    EXPECT_EQ("65534\n", slurp(dir.file("uid")));
    // id -G separates groups with spaces, so " 0" would mean that root's group was kept among the
    // additional ones.
    EXPECT_EQ(std::string::npos, slurp(dir.file("groups")).find(" 0")) << slurp(dir.file("groups"));
    // Position 0 means the line starts with this text: HOME and USER come from the account's
    // entry, not from root's environment.
    EXPECT_EQ(0u, slurp(dir.file("env")).find("/nonexistent nobody"));
    EXPECT_EQ("https://www.example.ru/$(id)", slurp(dir.file("argv")));
    // The same script has just worked for nobody, so the failure comes from the unknown account.
    EXPECT_FALSE(openLinkWith("iceweasel", "www.example.ru", "no-such-account-here"));
}

} // namespace validators_test
