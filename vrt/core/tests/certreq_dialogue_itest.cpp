// The console certificate request dialogue on a real terminal: questions
// by subject type, refused answers asked again, the password policy, end of
// input, and whole dialogues that end in a verified request.
#include "certreq/gen_request.h"
#include "keystorage/key_storage.h"
#include "keystorage/storages_manager.h"
#include "pty_run.h"
#include "storage_loader/storage_loader.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace certreq_dialogue_itest {

namespace {

using vrt::test::TempDir;

// The first number reaches the user as the minimum length: abc is answered with "Password is too
// short (< 8 symbols)". The eight letters of abcdefgh satisfy it and are still refused.
const std::vector<int> kPolicy{8, 1};
const char kGoodPassword[] = "Secr3t-pw";

// SetUp turns a temporary folder into a storage device and works out its menu number; dialogue()
// then types a script of answers and returns the screen text with the result code. Answers meet
// questions purely by position, so a question added, dropped or asked once more shifts every
// answer behind it.
class RequestDialogue : public ::testing::Test {
protected:
    // The library must be loaded before the folder is added, and the folder added before the list
    // is taken, or the search below cannot find it.
    void SetUp() override
    {
        LoadStorageLibraryFrom(STORAGE_LIBRARY_FILE);
        ASSERT_TRUE(isStorageLoaded());
        ASSERT_EQ(1, StorageDeviceAddPath(folder.path().c_str()));
        StoragesManager manager;
        std::vector<StoragesManager::StorageInfo> list;
        manager.getStoragesList(list, true);
        size_t mine = 0;
        // A search without a match stops at list.size(), which the assertion after it turns into a
        // fatal failure.
        while (mine < list.size() && list[mine].name != folder.path())
            ++mine;
        ASSERT_LT(mine, list.size());
        // The menu counts from 1, so a folder at index 0 is chosen with "1".
        choice = std::to_string(mine + 1);
    }
    void TearDown() override { UnloadStorageLibrary(); }

    struct Run {
        std::string output;
        // Neither 0 nor -3000, the two results the tests expect, so a dialogue that ends without
        // printing RC= fails its check.
        int rc = 1;
    };

    // The dialogue fed with these lines; rc is its result.
    Run dialogue(const std::vector<std::string> &lines, bool endInput = true)
    {
        std::string input;
        // An empty string becomes a bare Enter, which takes the default or is refused where the
        // field is mandatory.
        for (const auto &l : lines)
            input += l + "\n";
        // A terminal in canonical mode takes Ctrl-D as end of input only at the start of a line;
        // the newline after the last answer provides that.
        if (endInput)
            input += "\x04";
        const vrt::test::PtyRun pty = vrt::test::runInPty(
            [] {
                Context context("");
                GenRequest request(&context);
                // Generate accepts a seed of exactly 40 bytes; the generation tests get -1081 for
                // 0, 39 and 41.
                request.setSeedSource([](std::string &seed) {
                    const auto b = vrt::test::randomBytes(40, 7);
                    seed.assign(b.begin(), b.end());
                    return 0;
                });
                std::vector<int> policy = kPolicy;
                const int rc = request.generateInteractive(policy);
                // The result travels as text in the captured output. The leading newline ends a
                // prompt that is still open, and endl flushes the line.
                std::cout << "\nRC=" << rc << std::endl;
                return 0;
            },
            [&](int master) { vrt::test::type(master, input); });
        Run run;
        run.output = pty.output;
        // The last RC= counts, so the same letters earlier on the screen do no harm. stoi reads
        // the sign and stops at the first non-digit: "RC=-3000" and a line end give -3000.
        const size_t at = pty.output.rfind("RC=");
        if (at != std::string::npos)
            run.rc = std::stoi(pty.output.substr(at + 3));
        return run;
    }

    // The answers after the subject questions that end in a generated request.
    std::vector<std::string> tail(const std::string &file) const
    {
        // The first "n" declines the extensions, "d" asks for DER and choice is the storage
        // number. The last three entries are the password, its repetition and an empty answer that
        // accepts the offered container name; the policy test counts on exactly these three.
        return {"n", "d", file, "n", choice, "", kGoodPassword, kGoodPassword, ""};
    }

    static void expectIn(const std::string &output, const std::vector<std::string> &texts)
    {
        for (const auto &t : texts)
            EXPECT_NE(std::string::npos, output.find(t)) << "missing: " << t << "\n" << output;
    }
    static void expectNotIn(const std::string &output, const std::vector<std::string> &texts)
    {
        for (const auto &t : texts)
            EXPECT_EQ(std::string::npos, output.find(t)) << "asked: " << t << "\n" << output;
    }

    // The first folder is the storage device and the second takes the request files, so the two
    // never mix.
    TempDir folder, out;
    std::string choice;
};

// The -esc_msb name option leaves UTF-8 unescaped, so Cyrillic names can be compared as written. A
// non-zero status of openssl becomes an empty string.
std::string requestText(const std::string &file)
{
    auto r = vrt::test::runOpenssl(
        {"req", "-inform", "DER", "-in", file, "-verify", "-text", "-noout", "-nameopt", "oneline,-esc_msb"});
    return r.status == 0 ? r.output : std::string();
}

TEST_F(RequestDialogue, ArbitrarySubjectWithRefusedAnswersAskedAgain)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    std::vector<std::string> lines = {
        "7", "x", "12", "",                           // subject type: refused twice, too long, then the default
        "", "", "  Иван Петров  ",                     // surname, given name, common name (trimmed)
        "ООО Ромашка", "Отдел №5", "Инженер",          // organization, unit, title
        "ru", "RUS", "",                               // country: refused, too long, then RU
        "Москва", "Москва", "ул. Ленина, д. 1",        // state, locality, street
        "a@b@c.d", "ivan@example.ru",                  // e-mail: refused, then accepted
        "12345678901", "123456789012",                 // INN: 11 digits refused
        "",                                            // SNILS
        "",                                            // OGRN
        "localhost", "host.example", "", "10.0.0.1", "", // alternative names
    };
    // Inserting three places before the end puts the refused passwords in front of the good pair.
    // The typed order is abc, abcdefgh, then the good password with a wrong repetition, then the
    // good password twice, then the container name.
    for (const auto &l : tail(out.file("arbitrary")))
        lines.push_back(l);
    // The password policy: too short, too simple, not repeated, then accepted.
    lines.insert(lines.end() - 3, {"abc", "abcdefgh", kGoodPassword, "Other-pw1"});
    const Run run = dialogue(lines);
    EXPECT_EQ(0, run.rc) << run.output;
    // The default container name carries the current time in brackets, so its prompt is checked in
    // two pieces around it.
    expectIn(run.output,
             {"Please enter the user data to create a certificate request", "Error: Invalid value",
              "Value is too long (> 1 symbols)", "Common name: ",
              "Field Country (use the two-character country code, default is RU) contains invalid characters",
              "Value is too long (> 2 symbols)", "The E-mail address argument value 'a@b@c.d' has duplicate character: '@'",
              "Incorrect symbols count (required 12)",
              "The DNS name argument value 'localhost' is invalid; must satisfy the condition: domain.subdomain",
              "Password must contain characters", "Password is too short (< 8 symbols)",
              "Password does not meet security requirements", "Passwords are not match", "Repeat the password:",
              "Enter a key container name (default Иван Петров (", ") : ", "Generating certificate request...",
              "Certificate request has been successfully created"});
    expectNotIn(run.output, {"OGRNIP"});
    const std::string text = requestText(out.file("arbitrary.req"));
    ASSERT_FALSE(text.empty()) << run.output;
    // Client authentication is present although the extensions were declined: it is the default
    // purpose that setData fills in.
    expectIn(text, {"CN = Иван Петров", "C = RU", "O = ООО Ромашка", "INN = 123456789012", "DNS:host.example",
                    "IP Address:10.0.0.1", "TLS Web Client Authentication"});
}

TEST_F(RequestDialogue, LegalEntityAndExtensions)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    std::vector<std::string> lines = {
        "5", "", "ООО Ромашка",                   // common name mandatory: refused empty
        "",                                         // organization: not mandatory
        "", "", "", "Москва", "Москва", "", "ул. Ленина, д. 1", // country; address mandatory
        "123456789012", "1234567890",               // INN: exactly 10 digits
        "", "1234567890123",                        // OGRN: mandatory
        "", "", "", "",                             // alternative names
        "y", "y", "n", "n", "y",                    // extensions: key usages
        "y", "n", "n", "n", "y",                    // extended key purposes
        "p", out.file("ul.req"), "n", choice, "1", kGoodPassword, kGoodPassword, "ul key"};
    const Run run = dialogue(lines);
    EXPECT_EQ(0, run.rc) << run.output;
    expectIn(run.output, {"This field is required!", "Incorrect symbols count (required 10)",
                          "Configure additional certificate request extensions? (y / n (default)): ",
                          "Certificate request has been successfully created"});
    // These prompts belong to other subject types; their absence shows that the type, not just the
    // answers, selects the questions.
    expectNotIn(run.output, {"Surname", "Organizational unit name", "Title", "E-mail address", "SNILS", "OGRNIP"});
    // Without -inform openssl expects PEM, so a readable request also confirms the "p" answer.
    auto r = vrt::test::runOpenssl({"req", "-in", out.file("ul.req"), "-verify", "-text", "-noout"});
    ASSERT_EQ(0, r.status) << r.output;
    // The accepted INN 1234567890 has 10 digits and appears in the request with two zeros in
    // front, 12 digits in all.
    expectIn(r.output, {"INN = 001234567890", "OGRN = 1234567890123", "512 bit", "Certificate Sign, Decipher Only",
                        "TLS Web Client Authentication, TLS Web Server Authentication, OCSP Signing"});
}

TEST_F(RequestDialogue, QuestionsBySubjectTypeUntilTheInputEnds)
{
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> shown;
        // Matched as substrings: "OGRN" rules out OGRNIP as well, while "OGRN: " with its colon
        // still lets "OGRNIP: " appear.
        std::vector<std::string> notAsked;
    };
    // Each script stops early on a refused answer, such as "123" where 11 digits are required, so
    // the message appears and then the input ends.
    const std::vector<Case> cases = {
        // Individual: the common name defaults to surname and given name; no OGRN.
        {{"2", "Петров", "Иван", "", "Org", "", "", "", "", "", "", "", "", "", "123"},
         {"Common name (default: Петров Иван): ", "Incorrect symbols count (required 11)"},
         {"OGRN"}},
        // Individual with a power of attorney: the INN is mandatory.
        {{"3", "Петров", "Иван", "Петров Иван", "", "", "Инженер", "", "Москва", "Москва", "ул. 1", "", ""},
         {"This field is required!"},
         {"OGRNIP"}},
        // Individual entrepreneur: no organization questions, OGRNIP mandatory.
        {{"4", "Петров", "Иван", "", "", "", "", "", "", "", "", "12345678901", ""},
         {"OGRNIP: ", "This field is required!"},
         {"Organization name", "Title", "OGRN: "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines.front());
        const Run run = dialogue(c.lines);
        // The result of a dialogue whose input ended before its questions did.
        EXPECT_EQ(-3000, run.rc) << run.output;
        expectIn(run.output, c.shown);
        expectNotIn(run.output, c.notAsked);
    }
}

TEST_F(RequestDialogue, EndOfInputAtThePasswordLeavesNothing)
{
    std::vector<std::string> lines = {"", "", "", "Иван", "", "", "", "", "", "", "", "", "", "", "",
                                      "",  "", "", "",     "n", "", out.file("none"), "n", choice, ""};
    const Run run = dialogue(lines);
    EXPECT_EQ(-3000, run.rc) << run.output;
    expectIn(run.output, {"Set a password: "});
    expectNotIn(run.output, {"Generating certificate request..."});
    // The extension is part of the name because the dialogue adds ".req" to the file name it is
    // given.
    EXPECT_NE(0, access(out.file("none.req").c_str(), F_OK));
}

} // namespace

} // namespace certreq_dialogue_itest
