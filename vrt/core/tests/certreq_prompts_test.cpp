// The request dialogue's single prompts over redirected standard streams:
// the prompt endings, answers asked again, the older one-question prompt,
// the older protocol's subject questions and the OID check.
#include "certreq/gen_request.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace certreq_prompts_test {

namespace {

// Standard input from a text, standard output into a text.
struct Console {
    // The constructor body runs after both string streams exist, whatever the order of
    // declaration, so cin and cout are never given the buffer of an unbuilt stream.
    explicit Console(const std::string &input) : in(input)
    {
        // rdbuf hands back the buffer it replaces, and that pointer is kept for the destructor.
        // Cin also starts without an end-of-file state left by an earlier case.
        oldIn = std::cin.rdbuf(in.rdbuf());
        oldOut = std::cout.rdbuf(out.rdbuf());
        std::cin.clear();
    }
    ~Console()
    {
        // The old buffers go back before the members are destroyed, so cin and cout never point
        // into a dead string stream.
        std::cin.rdbuf(oldIn);
        std::cout.rdbuf(oldOut);
        std::cin.clear();
    }
    std::istringstream in;
    std::ostringstream out;
    std::streambuf *oldIn, *oldOut;
};

TEST(RequestPrompts, PromptEndingsAndAnswers)
{
    // `answered` is the expected return value. `value` counts just when it is true, while
    // `printed` holds the whole dialogue, repeated prompts included.
    struct Case {
        std::string prompt, input;
        RequestFieldType type;
        int maxLength;
        bool exact, mandatory;
        bool answered;
        std::string value, printed;
    };
    // "Name" gains ": ", but a prompt ending in '?' or '=' gains one blank and an empty prompt
    // prints nothing. The limit counts characters, not bytes: four "Ж" take eight bytes and still
    // fit into 4, five are refused. Where no answer is left after a refusal, the prompt appears
    // once more and the result is false.
    const std::vector<Case> cases = {
        {"Name", " \tИван \n", RF_COMMON_NAME, 10, false, false, true, "Иван", "Name: "},
        {"Sure?", "y\n", RF_NON_REQUEST, 1, false, false, true, "y", "Sure? "},
        {"Choice=", "\n", RF_NON_REQUEST, 1, false, false, true, "", "Choice= "},
        {"", "x\n", RF_TEXT, 1, false, false, true, "x", ""},
        {"INN", "\n123\n1234\n", RF_INN, 4, true, true, true, "1234",
         "INN: This field is required!\nINN: Incorrect symbols count (required 4)\nINN: "},
        {"Title", "a<b\nab\n", RF_TITLE, 4, false, false, true, "ab",
         "Title: Field Title contains invalid characters\nTitle: "},
        {"Text", "a<b\n", RF_TEXT, 4, false, false, false, "", "Text: Field contains invalid characters\nText: "},
        {"Name", "\xD0\n", RF_COMMON_NAME, 4, false, false, false, "", "Name: Field contains invalid characters\nName: "},
        {"Name", "ЖЖЖЖЖ\nЖЖЖЖ\n", RF_COMMON_NAME, 4, false, false, true, "ЖЖЖЖ",
         "Name: Value is too long (> 4 symbols)\nName: "},
        {"URI link", "host\n", RF_URI_LINK, 64, false, false, false, "",
         "URI link: The URI link argument value 'host' is invalid; must satisfy the condition: scheme ':' hier-part "
         "[ '?' query ] [ '#' fragment ]\nURI link: "},
        {"IP", "10.0.0.1\n", RF_IP_ADDRESS, 15, false, false, true, "10.0.0.1", "IP: "},
        {"E-mail", "ab\n", RF_EMAIL_ALT, 128, false, false, false, "",
         "E-mail: The E-mail argument value 'ab' length is less than 3\nE-mail: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prompt + " / " + c.input);
        GenRequest g(nullptr);
        std::string value;
        bool answered;
        std::string printed;
        {
            // The redirection ends with this block, so the expectations below report to the real
            // standard output. The printed text has to be copied out before that.
            Console console(c.input);
            answered = g.inputField(c.prompt, value, c.mandatory, c.type, c.maxLength, c.exact);
            printed = console.out.str();
        }
        EXPECT_EQ(c.answered, answered);
        if (c.answered) {
            EXPECT_EQ(c.value, value);
        }
        EXPECT_EQ(c.printed, printed);
    }
}

TEST(RequestPrompts, YesNoAnswers)
{
    struct Case {
        std::string input;
        bool defaultYes;
        int result;
    };
    // Answers match in either letter case, an empty line takes the default, and "maybe" leads to
    // another question. Input that ends without an answer gives -3000 even when the default is
    // yes.
    const std::vector<Case> cases = {
        {"\n", true, 1}, {"\n", false, 0}, {"YES\n", false, 1}, {"No\n", true, 0}, {"maybe\nn\n", true, 0}, {"", true, -3000},
    };
    for (const auto &c : cases) {
        GenRequest g(nullptr);
        Console console(c.input);
        EXPECT_EQ(c.result, g.askYesNo("Go on?", false, c.defaultYes)) << c.input;
        // The prompt marks whichever answer an empty line would give, so its text is compared on
        // those rows.
        if (c.input == "\n") {
            EXPECT_EQ(c.defaultYes ? "Go on? (y (default) / n): " : "Go on? (y / n (default)): ", console.out.str());
        }
    }
}

TEST(RequestPrompts, OlderOneQuestionPrompt)
{
    struct Case {
        std::string input;
        bool mandatory, email;
        bool answered;
        std::string value, printed;
    };
    const std::vector<Case> cases = {
        {"abcdef\nabc\n", false, false, true, "abc", "Q>Name is too long (> 5 symbols)\nQ>"},
        {"\nx\n", true, false, true, "x", "Q>This field is required!\nQ>"},
        {"a&b\n", false, false, false, "", "Q>Field contains invalid characters\nQ>"},
        {" a \n", false, false, true, " a ", "Q>"},
        {"a@b\na@b.c\n", false, true, true, "a@b.c", "Q>E-mail contains invalid characters\nQ>"},
        {"\n", false, true, true, "", "Q>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        GenRequest g(nullptr);
        std::string value;
        Console console(c.input);
        EXPECT_EQ(c.answered, g.InputField("Q>", value, c.mandatory, c.email, 5));
        if (c.answered) {
            EXPECT_EQ(c.value, value);
        }
        EXPECT_EQ(c.printed, console.out.str());
    }
}

TEST(RequestPrompts, OlderProtocolSubject)
{
    GenRequest g(nullptr);
    CertRequestData d;
    // A value other than 1, so that the check below shows that fillV3Creds overwrites it.
    d.provider = 7;
    {
        // Seven answers, one a line: the first is the name, the third the unit, the last the
        // e-mail. The three empty lines are accepted as answers.
        Console console("Иван\nOrg\nUnit\n\n\n\nivan@example.ru\n");
        EXPECT_EQ(0, g.fillV3Creds(d));
        EXPECT_NE(std::string::npos, console.out.str().find("Employee name: "));
    }
    EXPECT_EQ("Иван", d.commonName);
    EXPECT_EQ("Unit", d.organizationUnitName);
    // No answer contains "RU"; the country is set without being typed.
    EXPECT_EQ("RU", d.countryName);
    EXPECT_EQ("ivan@example.ru", d.email);
    EXPECT_EQ(1, d.provider);
    CertRequestData e;
    // The input stops after two answers, which gives the same -3000 as askYesNo at the end of
    // input.
    Console console("Иван\nOrg\n");
    EXPECT_EQ(-3000, g.fillV3Creds(e));
}

TEST(RequestPrompts, ExtendedKeyUsageTexts)
{
    GenRequest g(nullptr);
    EXPECT_FALSE(g.isValidOid("1.2.643.2.2.34.6"));
    EXPECT_FALSE(g.isValidOid("serverAuth"));
    EXPECT_TRUE(g.isValidOid("no such purpose"));
    EXPECT_EQ(-1501, g.Generate("", nullptr));
}

} // namespace

} // namespace certreq_prompts_test
