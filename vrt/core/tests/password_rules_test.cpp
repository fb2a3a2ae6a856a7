/*
 * Checks that a password's complexity grade and its error code agree: 2 goes with 0, 1 with 1160,
 * and 0 with 1150. The UTF-8 search is tested apart from that, for whole-character matching and
 * for throwing on malformed input.
 */
#include "secrets/password_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace password_rules_test {

namespace {

TEST(PasswordComplexity, Table)
{
    // The password is a std::string so the control-byte row keeps its NUL: as a plain C string it
    // would end at "1aA!" and grade 2.
    struct Case {
        const char *name;
        std::string password;
        int complexity;
        int code;
    };
    // A rejected character outweighs the classes: "1aA!" grades 2, but with a blank added 0.
    // Length does not replace a missing class, so 46 letters and digits stay at 1.
    const Case cases[] = {
        {"empty", "", 1, 1160},
        {"four classes", "1aA!", 2, 0},
        {"every special", "1aA:;\"',.<>?/\\{}[]~!@#$%^&*-_+=|()", 2, 0},
        {"blank", "1aA! ", 0, 1150},
        {"back-quote", "1aA!`", 0, 1150},
        {"Cyrillic letter", "1aA!\xd0\x96", 0, 1150},
        {"control byte", std::string("1aA!\0", 5), 0, 1150},
        {"numero sign", "1aA\xe2\x84\x96", 2, 0},
        {"letters and digits", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789", 1, 1160},
        {"three classes", "aA!", 1, 1160},
        {"one special", "#", 1, 1160},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getPasswordComplexity(c.password), c.complexity);
        EXPECT_EQ(checkPasswordComplexity(c.password), c.code);
    }
}

TEST(Utf8ContainsOneOf, FindsCharactersNotBytes)
{
    const std::string zhe = "\xd0\x96", ze = "\xd0\x97";
    EXPECT_TRUE(utf8StringContainsOneOf("ab" + zhe + "c", "x" + zhe));
    // Shares the lead byte only: not the same character.
    EXPECT_FALSE(utf8StringContainsOneOf("ab" + zhe, ze));
    EXPECT_TRUE(utf8StringContainsOneOf("a,b", ",;"));
    EXPECT_FALSE(utf8StringContainsOneOf("", ",;"));
    EXPECT_FALSE(utf8StringContainsOneOf("a,b", ""));
    // NUL is never looked for.
    EXPECT_FALSE(utf8StringContainsOneOf(std::string("a\0", 2), std::string("\0", 1)));
}

TEST(Utf8ContainsOneOf, InvalidUtf8Throws)
{
    // 0xD0 needs a continuation byte and 0xFF never occurs in UTF-8; one is in the text, the other
    // in the set, so both arguments must be validated.
    EXPECT_ANY_THROW(utf8StringContainsOneOf("\xd0", "a"));
    EXPECT_ANY_THROW(utf8StringContainsOneOf("a", "\xff"));
}

} // namespace

} // namespace password_rules_test
