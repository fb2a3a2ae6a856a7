// The default-password file, forgetting saved secrets (commands 30 and 31)
// and the second try at a refused password during a connect.
#include "config/config.h"
#include "config/vrt_params.h"
#include "hui/codes.h"
#include "hui_front_end.h"
#include "vrtcore_settings.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hui_passwords_test {

using namespace hui_test;

namespace {

VrtParamsStruct withDefaultProfile(const std::string &name)
{
    VrtParamsStruct params;
    params.def_account = name;
    return params;
}

// Puts a user's folder `placed` in place anew: a link to `linkTo`, or
// (`linkTo` empty) a folder of its own; false when it could not. The old
// link goes first: the file through it is not the test's to remove.
bool placeFolder(const std::string &placed, const std::string &file, const std::string &linkTo)
{
    if (::unlink(placed.c_str()) != 0) {
        std::remove((placed + "/" + file).c_str());
        ::rmdir(placed.c_str());
    }
    return linkTo.empty() ? mkdir(placed.c_str(), 0700) == 0 : symlink(linkTo.c_str(), placed.c_str()) == 0;
}

} // namespace

TEST(PassString, JoinedAndMaskedForms)
{
    EXPECT_EQ(HUI::constructPassString("", ""), "");
    EXPECT_EQ(HUI::constructPassString("ab", "c"), std::string("\x02\x01" "abc"));
    EXPECT_EQ(HUI::constructPassString("", "pin"), std::string("\x00\x03pin", 5));

    // Lengths are kept modulo 256.
    const std::string first(300, 'f');
    const std::string joined = HUI::constructPassString(first, "s");
    ASSERT_EQ(joined.size(), 303u);
    EXPECT_EQ(static_cast<unsigned char>(joined[0]), 44);
    EXPECT_EQ(joined[1], 1);

    // The mask repeats every 128 bytes and undoes itself.
    const std::string masked = HUI::constructPassStringMasked(first, "s");
    ASSERT_EQ(masked.size(), joined.size());
    for (size_t i = 0; i + 128 < joined.size(); ++i)
        EXPECT_EQ(masked[i] ^ joined[i], masked[i + 128] ^ joined[i + 128]) << i;
    EXPECT_NE(masked, joined);
    EXPECT_EQ(applyMask(masked, vrt::settings::kPasswdMaskKey), joined);
    EXPECT_EQ(HUI::constructPassStringEncoded("", ""), "");
}

TEST_F(FrontEndTest, DefaultPasswordFile)
{
    FrontEnd engine(options());
    const std::string path = dir.file("dp64");
    struct Case {
        const char *what;
        std::string first, second;
        std::string readFirst, readSecond;
    } cases[] = {
        {"both texts", "password", "1234", "password", "1234"},
        {"only a PIN", "", "1234", "", "1234"},
        // 300 % 256: the first text reads back as its first 44 bytes, and
        // the second as the bytes after those.
        {"a first text of 300 bytes", std::string(300, 'p'), "tail", std::string(44, 'p'), "pppp"},
        {"nothing", "", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(engine.setDefaultPasswd(c.first, c.second, withDefaultProfile("work")), 0);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string text = readFile(path);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(text.empty(), c.first.empty() && c.second.empty());
        EXPECT_EQ(text.find(c.first.empty() ? "\x01" : c.first), std::string::npos);
        const auto [first, second] = engine.getDefaultPasswd("");
        EXPECT_EQ(first, c.readFirst);
        EXPECT_EQ(second, c.readSecond);
    }

    // No default profile: no file.
    ASSERT_EQ(engine.setDefaultPasswd("password", "", withDefaultProfile("")), 0);
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(engine.getDefaultPasswd("").first, "");
}

TEST_F(FrontEndTest, DefaultPasswordFileThatIsNotOneOfOurs)
{
    FrontEnd engine(options());
    const std::string path = dir.file("dp64");
    // Garbage, a FIFO nobody writes to and a planted link: no password,
    // no hang, and the link's target is left alone.
    // (Nothing to decode; one byte, too short for the two lengths.)
    for (const char *text : {"!!!!", "QQ==", "\n"}) {
        writeText(path, text);
        EXPECT_EQ(engine.getDefaultPasswd(""), (std::pair<std::string, std::string>()));
    }
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(engine.getDefaultPasswd(""), (std::pair<std::string, std::string>()));
    std::remove(path.c_str());
    const std::string victim = dir.file("victim");
    writeText(victim, "keep");
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    EXPECT_EQ(engine.setDefaultPasswd("password", "", withDefaultProfile("work")), 0);
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_EQ(engine.getDefaultPasswd("").first, "password");

    // A folder where the file cannot be made.
    HUI::Options o = options();
    o.defaultPasswordPath = dir.file("no-such-folder") + "/dp64";
    FrontEnd nowhere(o);
    EXPECT_EQ(nowhere.setDefaultPasswd("password", "", withDefaultProfile("work")), -1140);
}

// A root engine that forgets a user's default password removes the file in
// that user's folder only: a link put in the folder's place, or a folder of
// another account's, leads the removal nowhere.
TEST_F(FrontEndTest, ARootEngineForgetsTheDefaultPasswordInTheUsersFolderOnly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const passwd *user = getpwnam("nobody");
    ASSERT_NE(user, nullptr);
    constexpr uid_t kOther = 65533;
    const auto folderOf = [&](const std::string &name, uid_t owner) {
        const std::string folder = dir.file(name);
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
        EXPECT_EQ(chown(folder.c_str(), owner, owner), 0);
        writeText(folder + "/dp64", "kept");
        return folder;
    };
    const std::string victim = folderOf("victim", 0);
    const std::string linked = dir.file("linked");
    ASSERT_EQ(symlink(victim.c_str(), linked.c_str()), 0);
    const std::string others = folderOf("others", kOther);
    const std::string own = folderOf("own", user->pw_uid);
    for (const std::string &folder : {linked, others, own}) {
        SCOPED_TRACE(folder);
        HUI::Options o = options();
        o.defaultPasswordPath = folder + "/dp64";
        FrontEnd engine(o);
        engine.username = user->pw_name;
        EXPECT_EQ(engine.setDefaultPasswd("password", "", withDefaultProfile("")), 0);
    }
    EXPECT_EQ(readFile(victim + "/dp64"), "kept");
    EXPECT_EQ(readFile(others + "/dp64"), "kept");
    struct stat st;
    EXPECT_NE(lstat((own + "/dp64").c_str(), &st), 0);
}

// A root engine acting for a user, nobody, beside a third account.
class RootForAUser : public FrontEndTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root";
        FrontEndTest::SetUp();
        user = getpwnam("nobody");
        ASSERT_NE(user, nullptr);
        userId = user->pw_uid;
    }

    static constexpr uid_t kOther = 65533;
    const passwd *user = nullptr;
    uid_t userId = 0;
};

// A root engine reading a user's default password reads it in that user's
// folder only: through a folder the user made a link (to root's folder, to
// another account's) or a folder of a third owner, root's or that
// account's password would be used, and shown, as the user's.
TEST_F(RootForAUser, ReadsTheDefaultPasswordInTheUsersFolderOnly)
{
    // `folder`/dp64 holding `password`, written by root and given to `owner`.
    const auto passwordIn = [&](const std::string &folder, const std::string &password, uid_t owner) {
        HUI::Options o = options();
        o.defaultPasswordPath = folder + "/dp64";
        FrontEnd writer(o);
        EXPECT_EQ(writer.setDefaultPasswd(password, "", withDefaultProfile("work")), 0);
        EXPECT_EQ(chown(folder.c_str(), owner, owner), 0);
        EXPECT_EQ(chown((folder + "/dp64").c_str(), owner, owner), 0);
    };
    vrt::test::TempDir home, roots, theirs;
    ASSERT_EQ(chown(home.path().c_str(), userId, userId), 0);
    passwordIn(roots.path(), "root's", 0);
    passwordIn(theirs.path(), "theirs", kOther);
    const std::string placed = home.file(".vrt");
    const struct {
        const char *what;
        std::string linkTo; // .vrt links there; else .vrt is a folder of `owner`
        uid_t owner;
        const char *read;
    } cases[] = {
        {"a link to root's folder", roots.path(), 0, ""},
        {"a link to another account's folder", theirs.path(), 0, ""},
        {"a folder of a third owner", "", kOther, ""},
        {"its own folder", "", userId, "mine"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(placeFolder(placed, "dp64", c.linkTo));
        if (c.linkTo.empty())
            passwordIn(placed, "mine", c.owner);
        HUI::Options o = options();
        o.defaultPasswordPath = placed + "/dp64";
        FrontEnd engine(o);
        engine.username = user->pw_name;
        EXPECT_EQ(engine.getDefaultPasswd("").first, c.read);
        EXPECT_EQ(engine.getDefaultPasswd(user->pw_name).first, c.read);
    }
    std::remove((placed + "/dp64").c_str());
    ::rmdir(placed.c_str());
}

// The accounts file holds saved passwords: a root engine acting for a user
// reads and rewrites it in that user's folder only. Through a folder the
// user made a link, or one of a third owner, root's or another account's
// accounts would be the user's to use, and their file the user's to change.
TEST_F(RootForAUser, UsesTheAccountsFileInTheUsersFolderOnly)
{
    // `folder`/cfg with the one account `name`.
    const auto accountIn = [](const std::string &folder, const std::string &name, uid_t owner) {
        writeText(folder + "/cfg", "<CONFIG><PARAMETERS></PARAMETERS><ACCOUNTS><ACCOUNT><NAME>" + name +
                                       "</NAME></ACCOUNT></ACCOUNTS></CONFIG>");
        EXPECT_EQ(chown(folder.c_str(), owner, owner), 0);
        EXPECT_EQ(chown((folder + "/cfg").c_str(), owner, owner), 0);
        return readFile(folder + "/cfg");
    };
    vrt::test::TempDir home, roots, theirs;
    ASSERT_EQ(chown(home.path().c_str(), userId, userId), 0);
    const std::string rootsText = accountIn(roots.path(), "root-work", 0);
    const std::string theirText = accountIn(theirs.path(), "their-work", kOther);
    const std::string placed = home.file(".vrt");
    const struct {
        const char *what;
        std::string linkTo; // .vrt links there; else .vrt is a folder of `owner`
        uid_t owner;
        const char *account; // the account in the file it would use
        bool used;
    } cases[] = {
        {"a link to root's folder", roots.path(), 0, "root-work", false},
        {"a link to another account's folder", theirs.path(), 0, "their-work", false},
        {"a folder of a third owner", "", kOther, "third-work", false},
        {"its own folder", "", userId, "my-work", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(placeFolder(placed, "cfg", c.linkTo));
        if (c.linkTo.empty())
            accountIn(placed, c.account, c.owner);
        const std::string before = readFile(placed + "/cfg");
        HUI::Options o = options();
        o.configPath = placed + "/cfg";
        FrontEnd engine(o);
        engine.username = user->pw_name;
        // A refused file reads as a missing one: "file not found".
        const auto loads = [&] {
            _Account account(c.account);
            try {
                return engine.loadAccount(c.account, account) == 0;
            } catch (const std::runtime_error &) {
                return false;
            }
        };
        EXPECT_EQ(loads(), c.used);
        HUI::ParameterBag bag;
        bag.setParam(PT_ACCOUNT_NAME, c.account);
        engine.SendCommand(7, bag);
        EXPECT_EQ(readFile(placed + "/cfg") != before, c.used) << "deleting the account";
    }
    EXPECT_EQ(readFile(roots.file("cfg")), rootsText);
    EXPECT_EQ(readFile(theirs.file("cfg")), theirText);
    std::remove((placed + "/cfg").c_str());
    ::rmdir(placed.c_str());
}

TEST_F(FrontEndTest, ForgettingSavedSecrets)
{
    writeAccounts("", "<ACCOUNT><NAME>bare</NAME></ACCOUNT>");
    {
        Config config(cfgPath, dir.file("system-cfg"), templatePath);
        for (const char *name : {"work", "home"}) {
            _Account account(name);
            account.password.assign(reinterpret_cast<const uint8_t *>("saved"), 5);
            account.pin.assign(reinterpret_cast<const uint8_t *>("1234"), 4);
            account.presenceMask = _Account::KeyPassword | _Account::KeyPin;
            ASSERT_EQ(config.AddAccount(account), 0) << name;
        }
        VrtSecContainer slotPassword;
        slotPassword.assign(reinterpret_cast<const uint8_t *>("slot"), 4);
        ASSERT_TRUE(config.SaveKeyContainerPassword(3, slotPassword, false));
    }
    const auto secretsOf = [&](const std::string &name) {
        _Account account(name);
        Config(cfgPath, dir.file("system-cfg"), templatePath).GetAccount(account);
        return plain(account.password) + "/" + plain(account.pin);
    };
    ASSERT_EQ(secretsOf("work"), "saved/1234");
    FrontEnd engine(options());

    HUI::ParameterBag bag;
    bag.setParam(PT_OWNER_ACCOUNT, "work");
    EXPECT_EQ(engine.SendCommand(30, bag), 0);
    EXPECT_EQ(secretsOf("work"), "/");
    EXPECT_EQ(secretsOf("home"), "saved/1234");
    const std::string before = readFile(cfgPath);
    EXPECT_EQ(engine.SendCommand(30, bag), -1153);
    bag.setParam(PT_ACCOUNT_NAME, "bare");
    EXPECT_EQ(engine.SendCommand(30, bag), -1153);
    EXPECT_EQ(readFile(cfgPath), before);
    bag.setParam(PT_ACCOUNT_NAME, "nobody");
    EXPECT_EQ(engine.SendCommand(30, bag), -1004);

    HUI::ParameterBag none;
    EXPECT_EQ(engine.SendCommand(31, none), 0);
    EXPECT_EQ(secretsOf("home"), "/");
    VrtSecContainer slot;
    EXPECT_FALSE(Config(cfgPath, dir.file("system-cfg"), templatePath).GetKeyContainerPassword(3, slot, false));
    EXPECT_TRUE(engine.shown.empty());
}

TEST_F(FrontEndTest, RefusedPasswordIsAskedAgain)
{
    writeAccounts("", "<ACCOUNT><NAME>login</NAME><AUTH_TYPE>1</AUTH_TYPE><USER_LOGIN>bob</USER_LOGIN></ACCOUNT>");
    FrontEnd engine(options());
    const auto question = [](int code, int tries, const std::string &profile) {
        const std::string payload = le32(tries) + le32(static_cast<int32_t>(profile.size())) + profile;
        return Message(code, payload.data(), payload.size());
    };
    struct Case {
        const char *what;
        Message message;
        HUI::PasswordType kind;
        int prompt; // the prompt's answer
        int answer;
        const char *shownText;
        size_t keyPrompts, userPrompts;
        int blocking;
        unsigned minimum;
    } cases[] = {
        {"key password, 2 tries left", question(23, 2, "login"), HUI::KeyPassword, 0, 2, "Wrong password", 1, 0, 0,
         2},
        {"key password prompt cancelled", question(23, 2, "login"), HUI::KeyPassword, -3000, 4, "Wrong password", 1,
         0, 0, 2},
        {"login password, 3 tries left", question(24, 3, "login"), HUI::LoginPassword, 0, 3, "Authentication error",
         0, 1, 0, 3},
        {"login password, no try left", question(24, 0, "login"), HUI::LoginPassword, 0, 4, "Authentication error",
         0, 0, 1, 0},
        {"storage PIN: declined at once", question(62, 3, "login"), HUI::StoragePin, 0, 4, "Authentication error", 0,
         0, 0, 0},
        {"a question too short to read", Message(23, "\1\0", 2), HUI::KeyPassword, 0, 4, "Wrong password", 0, 0, 0,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        engine.keyPrompts.clear();
        engine.userPrompts.clear();
        engine.shown.clear();
        engine.blockingConnects = 0;
        engine.pendingPassword = nullptr;
        engine.answerCode = c.prompt;
        engine.answerPassword = "second try";
        engine.answerSave = true;
        engine.passwordAnswer = -1;
        Message message = c.message;
        engine.correctPasswdOnRequest(message, c.kind);
        EXPECT_EQ(engine.passwordAnswer, c.answer);
        ASSERT_EQ(engine.shown.size(), 1u);
        EXPECT_EQ(engine.shown[0].first, 4);
        EXPECT_EQ(engine.shown[0].second, c.shownText);
        ASSERT_EQ(engine.keyPrompts.size(), c.keyPrompts);
        ASSERT_EQ(engine.userPrompts.size(), c.userPrompts);
        EXPECT_EQ(engine.blockingConnects, c.blocking);
        if (c.keyPrompts) {
            EXPECT_EQ(engine.keyPrompts[0].minimum, c.minimum);
        }
        if (c.userPrompts) {
            EXPECT_EQ(engine.userPrompts[0].minimum, c.minimum);
            EXPECT_EQ(engine.userPrompts[0].subject, "bob");
        }
        if (c.answer == 2 || c.answer == 3) {
            ASSERT_TRUE(engine.pendingPassword);
            EXPECT_EQ(plain(*engine.pendingPassword), "second try");
            EXPECT_TRUE(engine.savePassword);
        } else {
            EXPECT_FALSE(engine.pendingPassword);
            EXPECT_FALSE(engine.savePassword);
        }
    }
}

} // namespace hui_passwords_test
