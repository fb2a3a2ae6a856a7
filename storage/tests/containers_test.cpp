// The library's own strings, lists and maps.
#include "List.h"
#include "Map.h"
#include "String.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace containers_test {

namespace {

// Copies by GetLength() and not up to the first zero byte, so a wrong stored length shows up in
// the comparisons.
std::string str(const CStringA &s) { return std::string(s, static_cast<size_t>(s.GetLength())); }

TEST(StringA, EditingOperations)
{
    CStringA s("abcd");
    EXPECT_EQ(s.Find('c'), 2);
    EXPECT_EQ(s.Find('c', 3), -1);
    // A start beyond the end, like the negative one below, finds nothing instead of reading
    // outside the text.
    EXPECT_EQ(s.Find('a', 10), -1);
    EXPECT_EQ(s.Find("cd", 0), 2);
    EXPECT_EQ(s.Find("cd", -1), -1);
    // Mid and Left clamp their arguments: 100 characters from index 2 are the two that exist, and
    // a start of -3 becomes 0 without shortening the count, so two characters come back.
    EXPECT_EQ(str(s.Mid(2, 100)), "cd");
    EXPECT_EQ(str(s.Mid(-3, 2)), "ab");
    EXPECT_EQ(str(s.Left(-1)), "");
    EXPECT_EQ(str(s.Left(3)), "abc");

    CStringA t("  x \r\n");
    EXPECT_EQ(str(t.Trim()), "x");
    CStringA u("--a-b--");
    EXPECT_EQ(str(u.Trim('-', CStringA::TrimLeft)), "a-b--");
    EXPECT_EQ(str(u.Trim('-', CStringA::TrimRight)), "a-b");

    CStringA d("abcdef");
    EXPECT_EQ(d.Delete(1, 2), 2);
    EXPECT_EQ(str(d), "adef");
    // Delete returns the number really removed: from index 3 of "adef" only the "f" is left to
    // take.
    EXPECT_EQ(d.Delete(3, 10), 1);
    EXPECT_EQ(str(d), "ade");

    CStringA b;
    // GetBuffer sets the length at once, here to 8. ReleaseBuffer(-1) then measures the text up to
    // its terminator, so "ab" gives 2; an explicit 9 on a four-character buffer is cut back to 4.
    char *p = b.GetBuffer(8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b.GetLength(), 8);
    strcpy(p, "ab");
    b.ReleaseBuffer(-1);
    EXPECT_EQ(b.GetLength(), 2);
    EXPECT_EQ(str(b), "ab");
    b.GetBuffer(4);
    memcpy(b.GetBuffer(4), "wxyz", 4);
    b.ReleaseBuffer(9);
    EXPECT_EQ(str(b), "wxyz");
    // A zero-length request hands out the shared empty string, which has no room to write into.
    EXPECT_EQ(b.GetBuffer(0), CStringA::s_achNull);
    b.ReleaseBuffer(-1);
    EXPECT_TRUE(b.IsEmpty());

    CStringA f;
    f.Format("%s=%d%%", "n", 42);
    EXPECT_EQ(str(f), "n=42%");
    // The next three edits read from the buffer they change, so the source must survive a
    // reallocation. Offset 2 of "n=42%n=42%" supplies "42", and offset 5 of the result leaves
    // "n=42%42".
    f += f;
    EXPECT_EQ(str(f), "n=42%n=42%");
    f.Append(static_cast<const char *>(f) + 2, 2);
    EXPECT_EQ(str(f), "n=42%n=42%42");
    f = static_cast<const char *>(f) + 5;
    EXPECT_EQ(str(f), "n=42%42");
    EXPECT_EQ(str(CStringA("a") + 'b' + "cd" + CStringA("e")), "abcde");
    EXPECT_TRUE(CStringA("Abc") == "Abc");
    EXPECT_FALSE(CStringA("Abc") == CStringA("abc"));
    EXPECT_EQ(CStringA("Abc").CompareNoCase("aBC"), 0);
    EXPECT_NE(CStringA("Abc").Compare("abc"), 0);
    EXPECT_EQ(str(CStringA("AbC").MakeLower()), "abc");
    EXPECT_EQ(str(CStringA('z', 3)), "zzz");
    EXPECT_EQ(str(CStringA("abcdef", 3)), "abc");
    CStringA n(static_cast<const char *>(nullptr));
    EXPECT_TRUE(n.IsEmpty());
    EXPECT_STREQ(n, "");
}

TEST(StringW, Basics)
{
    CStringW w(L"  wide  ");
    // Trim changes the string itself as well as returning it; the next line reads the trimmed text
    // from w.
    EXPECT_EQ(w.Trim().GetLength(), 4);
    EXPECT_STREQ(static_cast<const wchar_t *>(w), L"wide");
    EXPECT_STREQ(static_cast<const wchar_t *>(w.Mid(1, 2)), L"id");
    w.Format(L"%d-%ls", 5, L"x");
    EXPECT_STREQ(static_cast<const wchar_t *>(w), L"5-x");
    EXPECT_EQ(w.Delete(0, 2), 2);
    EXPECT_STREQ(static_cast<const wchar_t *>(w), L"x");
}

// Counts the live objects of a list element type.
struct Tracked {
    static int alive;
    Tracked() { ++alive; }
    ~Tracked() { --alive; }
};
int Tracked::alive = 0;

TEST(Lists, PositionsAndOwnership)
{
    CList<Tracked *> list;
    Tracked a, b, c;
    POSITION pa = list.AddTail(&a), pb = list.AddTail(&b), pc = list.AddTail(&c);
    EXPECT_EQ(list.GetCount(), 3u);
    list.RemoveAt(pb);
    // The others' positions survive the removal.
    EXPECT_EQ(list.GetAt(pa), &a);
    EXPECT_EQ(list.GetAt(pc), &c);
    // GetNext returns the element at p and then moves p on, so p turns null just after the last
    // element was returned.
    POSITION p = list.GetHeadPosition();
    EXPECT_EQ(list.GetNext(p), &a);
    EXPECT_EQ(list.GetNext(p), &c);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(list.GetTail(), &c);
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(Tracked::alive, 3); // the list never owns its elements

    CList<unsigned long> numbers;
    numbers.AddTail(7);
    EXPECT_EQ(numbers.GetTail(), 7ul);

    // A string list owns copies (the sanitizer build checks they are freed).
    CStringList strings;
    CStringA s("one");
    strings.AddTail(s);
    strings.AddTail(CStringA("two"));
    s = "changed";
    EXPECT_EQ(str(strings.GetAt(strings.GetHeadPosition())), "one");
    EXPECT_EQ(str(strings.GetTail()), "two");
    strings.RemoveAll();
    EXPECT_EQ(strings.GetCount(), 0u);
    // Left in the list on purpose: RemoveAll was covered above, and this string gives the
    // destructor something to free.
    strings.AddTail(CStringA("kept until the destructor"));
}

typedef CMap<CStringA, const char *, CStringA, const char *> CTextMap;

TEST(Maps, KeysAreExactAndBlocksAreReused)
{
    CTextMap map(10);
    EXPECT_EQ(map.GetHashTableSize(), 17u);
    map.SetAt("Abc", "1");
    map.SetAt("abc", "2");
    EXPECT_EQ(map.GetCount(), 2u);
    CStringA v;
    ASSERT_TRUE(map.Lookup("Abc", v));
    EXPECT_EQ(str(v), "1");
    ASSERT_TRUE(map.Lookup("abc", v));
    EXPECT_EQ(str(v), "2");
    EXPECT_FALSE(map.Lookup("ABC", v));
    // operator[] on a present key replaces its value in place; on a missing key it inserts one, as
    // set["x"] shows further down.
    map["abc"] = "3";
    EXPECT_EQ(str(map.PLookup("abc")->value), "3");
    EXPECT_EQ(map.PLookup("none"), nullptr);
    map.RemoveAll();

    // The second round fills the map again after RemoveAll, which must leave the table size at 17
    // and no old pairs behind.
    for (int round = 0; round < 2; ++round) {
        // Eleven keys need a second block of ten assocs.
        std::set<std::string> keys;
        for (int i = 0; i < 11; ++i) {
            std::string k = "key" + std::to_string(i);
            keys.insert(k);
            map.SetAt(k.c_str(), k.c_str());
        }
        std::set<std::string> seen;
        for (auto *pair = map.PGetFirstAssoc(); pair; pair = map.PGetNextAssoc(pair)) {
            // insert reports false for a repeated key, so this catches a pair visited twice, while
            // the loop over keys below catches one never visited.
            EXPECT_TRUE(seen.insert(str(pair->key)).second);
            EXPECT_EQ(str(pair->key), str(map[pair->key]));
        }
        for (const auto &k : keys)
            EXPECT_TRUE(seen.count(k)) << k;
        map.RemoveAll();
        EXPECT_EQ(map.GetCount(), 0u);
        EXPECT_EQ(map.PGetFirstAssoc(), nullptr);
        EXPECT_EQ(map.GetHashTableSize(), 17u);
    }

    CMap<CStringA, const char *, bool, bool> set(10);
    EXPECT_FALSE(set["x"]); // inserted with a zeroed value
    set.SetAt("y", true);
    bool flag = false;
    EXPECT_TRUE(set.Lookup("y", flag) && flag);
}

TEST(Maps, SampledFnvHashAndBucketOrder)
{
    // An empty key leaves the start value untouched. Each character then multiplies first and is
    // XORed in afterwards; swapping the two steps would give other hashes and another visiting
    // order.
    EXPECT_EQ(HashKey<const char *>(""), 0x811C9DC5u);
    EXPECT_EQ(HashKey<const char *>("a"), (0x811C9DC5u * 16777619u) ^ 'a');
    // High bytes are sign-extended.
    EXPECT_EQ(HashKey<const char *>("\x80"), (0x811C9DC5u * 16777619u) ^ 0xFFFFFF80u);
    // Keys longer than ten characters: every (length/10 + 1)-th character.
    std::string longKey = "abcdefghijklmnopqrstuvwxyz"; // step 3
    // With 26 characters the step is 26/10 + 1 = 3, so nine characters count: a, d, g and so on up
    // to y.
    unsigned h = 0x811C9DC5u;
    for (size_t i = 0; i < longKey.size(); i += 3)
        h = (h * 16777619u) ^ static_cast<unsigned>(longKey[i]);
    EXPECT_EQ(HashKey<const char *>(longKey.c_str()), h);
    EXPECT_EQ(HashKey<const wchar_t *>(L"a"), (0x811C9DC5u * 16777619u) ^ 'a');

    // Two keys of one bucket: the later one is visited first.
    CTextMap map(10);
    std::map<unsigned, std::string> firstOfBucket;
    std::string k1, k2;
    // The search must end: there are 17 buckets, so among "k0" to "k17", which are 18 keys, two at
    // least share one.
    for (int i = 0; k2.empty(); ++i) {
        std::string k = "k" + std::to_string(i);
        unsigned bucket = HashKey<const char *>(k.c_str()) % 17;
        if (firstOfBucket.count(bucket)) {
            k1 = firstOfBucket[bucket];
            k2 = k;
        } else {
            firstOfBucket[bucket] = k;
        }
    }
    map.SetAt(k1.c_str(), "1");
    map.SetAt(k2.c_str(), "2");
    auto *first = map.PGetFirstAssoc();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(str(first->key), k2);
    EXPECT_EQ(str(map.PGetNextAssoc(first)->key), k1);
    EXPECT_EQ(map.PGetNextAssoc(map.PGetNextAssoc(first)), nullptr);
}

} // namespace

} // namespace containers_test
