#include "regexp/matcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

// Records whether the buffer a test watches has been given back.
namespace {
const void *watched = nullptr;
bool watchedFreed = false;
} // namespace

void operator delete[](void *p) noexcept
{
    if (p && p == watched)
        watchedFreed = true;
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    operator delete[](p);
}

void *operator new[](std::size_t n)
{
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

namespace {

TEST(RegExpMatcher, EmptyExpressionMatchesEverything)
{
    RegExp::Matcher m("");
    for (const char *text : {"", "abc", "(("})
        EXPECT_EQ(m.Process(text), 1) << text;
    EXPECT_EQ(m.ProcessOriginal("anything"), 1);
}

TEST(RegExpMatcher, WholeTextMatch)
{
    RegExp::Matcher m("abc");
    struct Case {
        const char *text;
        int expected;
    };
    for (const Case &c : {Case{"abc", 1}, Case{"xabc", 0}, Case{"abcd", 0}, Case{"", 0}})
        EXPECT_EQ(m.Process(c.text), c.expected) << c.text;
    EXPECT_EQ(m.getExpr(), "abc");
}

TEST(RegExpMatcher, InvalidExpressionGivesMinusOneAndStaysUsable)
{
    RegExp::Matcher m("[abc");
    EXPECT_EQ(m.Process("a"), -1);
    m.setOriginalExpr("(x");
    EXPECT_EQ(m.ProcessOriginal("x"), -1);
    m.setExpr("a+");
    EXPECT_EQ(m.Process("aaa"), 1);
    // Text or an expression that is not UTF-8.
    EXPECT_EQ(m.Process("a\xff"), -1);
    m.setExpr("b\xff");
    EXPECT_EQ(m.getExpr(), "a+");
}

TEST(RegExpMatcher, EmptySetterKeepsTheExpression)
{
    RegExp::Matcher m("[0-9]+");
    m.setExpr(std::string());
    m.setExpr(std::wstring());
    m.setOriginalExpr("x+");
    m.setOriginalExpr("");
    EXPECT_EQ(m.getExpr(), "[0-9]+");
    EXPECT_EQ(m.Process("123"), 1);
    EXPECT_EQ(m.Process("12a"), 0);
    EXPECT_EQ(m.ProcessOriginal("xx"), 1);
}

TEST(RegExpMatcher, CharactersVersusBytes)
{
    const std::string letter = "\xd0\x96"; // CYRILLIC CAPITAL LETTER ZHE, two bytes
    RegExp::Matcher m(".");
    m.setOriginalExpr(".");
    EXPECT_EQ(m.Process(letter), 1);
    EXPECT_EQ(m.ProcessOriginal(letter), 0);
    m.setExpr("\xd0\x96+");
    EXPECT_EQ(m.getExpr(), "\xd0\x96+");
    EXPECT_EQ(m.Process(letter + letter), 1);
}

TEST(SharedMembuf, CopiesShareOneBufferFreedAfterTheLast)
{
    const uint8_t bytes[] = {1, 2, 3, 4};
    auto *first = new shared_membuf(bytes, sizeof bytes);
    watched = first->data();
    watchedFreed = false;
    {
        shared_membuf copy(*first);
        EXPECT_EQ(copy.data(), first->data());
        EXPECT_EQ(std::string(copy.data(), copy.data() + copy.size()), std::string("\1\2\3\4"));
        delete first;
        EXPECT_FALSE(watchedFreed);
        EXPECT_EQ(copy.data()[3], 4);
        shared_membuf other(bytes, 2);
        other = copy;
        EXPECT_FALSE(watchedFreed);
        EXPECT_EQ(other.size(), 4u);
    }
    EXPECT_TRUE(watchedFreed);
    watched = nullptr;
}

} // namespace
