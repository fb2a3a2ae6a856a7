// The integrity model: checksum text and sums, the chained order of
// components, the lists' broken files, and the control's chained and
// independent runs over real files, with the checksum itself checked against
// OpenSSL's GOST R 34.11-2012 through its block composition.
#include "integrity/computer.h"
#include "integrity/control.h"
#include "integrity/installation.h"
#include "settings_test_util.h"
#include "test_util.h"
#include "vrtcore_settings.h"

#include <hlcrypt/hlc_checksum.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace integrity_model_test {

using vrt::integrity::Checksum;
using vrt::integrity::Component;
using vrt::integrity::Computer;
using vrt::integrity::Container;
using vrt::integrity::Control;
using vrt::integrity::FsbComputer;
using vrt::integrity::State;
using vrt::integrity::create_computer;
using vrt::integrity::invalid;
using vrt::integrity::missing;
using vrt::integrity::state2string;
using vrt::integrity::string2state;
using vrt::integrity::trusted;
using vrt::integrity::unknown;
using vrt::test::Bytes;
using vrt::test::TempDir;

namespace {

// Two digits make one byte, so zeros(62) plus two more digits is a full checksum of 64 digits, or
// 32 bytes.
std::string zeros(size_t digits) { return std::string(digits, '0'); }

// Malformed text fails the calling test without stopping it, since the fatal ASSERT macros need a
// void function. The sum returned is then blank, as HexText below requires of a failed read.
Checksum sumOf(const std::string &hex)
{
    Checksum c;
    EXPECT_TRUE(c.hex(hex)) << hex;
    return c;
}

// Byte 0 is the most significant and carries run towards it: FF + 01 leaves 00 in byte 31 and puts
// 01 in byte 30. The last case carries through 16 bytes of FF, so the 1 lands in byte 15.
TEST(IntegrityChecksum, AddsAs256BitBigEndianNumbers)
{
    struct Case {
        std::string a, b, sum;
    } cases[] = {
        {zeros(62) + "FF", zeros(62) + "01", zeros(60) + "0100"},
        {std::string(64, 'F'), zeros(63) + "1", zeros(64)}, // the carry out of byte 0 is dropped
        {"01" + zeros(62), "01" + zeros(62), "02" + zeros(62)},
        {zeros(32) + std::string(32, 'F'), zeros(63) + "1", zeros(31) + "1" + zeros(32)},
    };
    for (const Case &c : cases) {
        Checksum s = sumOf(c.a);
        s += sumOf(c.b);
        EXPECT_EQ(s.hex(), c.sum) << c.a << " + " << c.b;
    }
}

TEST(IntegrityChecksum, HexText)
{
    // A new checksum has to start as all zeros: just bytes 0 and 31 are set here, yet the 60
    // digits between them are expected to be 0.
    Checksum c;
    c.data()[0] = 0x0A;
    c.data()[31] = 0xFF;
    EXPECT_EQ(c.hex(), "0A" + zeros(60) + "FF");
    std::ostringstream out;
    out << c;
    EXPECT_EQ(out.str(), c.hex());
    EXPECT_FALSE(c.blank());

    EXPECT_TRUE(c.hex("ab" + zeros(60) + "cD"));
    EXPECT_EQ(c.hex(), "AB" + zeros(60) + "CD") << "lower case is read";

    // Each malformed text clears what was there.
    for (const std::string &bad : {zeros(63), zeros(65), std::string(), "0x" + zeros(62), "G" + zeros(63),
                                  " 1" + zeros(62), "-1" + zeros(62), zeros(62) + "1 "}) {
        // A non-zero sum goes in first, so that blank() afterwards proves the failed read cleared
        // it. Five of the eight bad texts have the right length of 64, so a length check alone
        // would not refuse them.
        c.hex(std::string(64, 'E'));
        EXPECT_FALSE(c.hex(bad)) << '"' << bad << '"';
        EXPECT_TRUE(c.blank()) << '"' << bad << '"';
    }
}

TEST(IntegrityState, Texts)
{
    const std::pair<State, const char *> table[] = {
        {unknown, "unknown"}, {missing, "missing"}, {invalid, "invalid"}, {trusted, "trusted"}};
    // One table drives both directions, so a state written as text reads back as the same state.
    for (auto [state, text] : table) {
        EXPECT_EQ(state2string(state), text);
        EXPECT_EQ(string2state(text), state);
    }
    // A number outside the table still gets a text, and text that differs by case or a trailing
    // space reads as unknown, not as the nearest state.
    EXPECT_EQ(state2string(static_cast<State>(7)), "unknown");
    EXPECT_EQ(string2state("Trusted"), unknown);
    EXPECT_EQ(string2state("trusted "), unknown);
}

TEST(IntegrityComponent, PathsAndReset)
{
    Component c("/boot/grub/grub.cfg");
    EXPECT_EQ(c.directory, "/boot/grub");
    EXPECT_EQ(c.name, "grub.cfg");
    // Every field gets a non-default value first, so that what reset() clears can be told from
    // what it keeps: size, state and checksum go, type and folder stay.
    c.type = 1;
    c.size = 5;
    c.state = trusted;
    c.checksum.data()[3] = 1;
    c.reset("initrd.img");
    EXPECT_EQ(c.directory, "/boot/grub") << "a bare name keeps the folder";
    EXPECT_EQ(c.filepath(), "/boot/grub/initrd.img");
    EXPECT_EQ(c.type, 1);
    EXPECT_TRUE(c.isUnknown());
    EXPECT_EQ(c.size, 0u);
    EXPECT_TRUE(c.checksum.blank());

    // Without a slash the folder is empty, and joining must not put a slash in front of the name.
    // A file directly under the root is the opposite case and must keep its single slash.
    Component bare("defconfig");
    EXPECT_EQ(bare.directory, "");
    EXPECT_EQ(bare.filepath(), "defconfig");
    EXPECT_EQ(Component("/vmlinuz").filepath(), "/vmlinuz");
    // A path that cannot be resolved gives an empty string, so callers have to test for that
    // before using the result.
    EXPECT_EQ(Component("/nonexistent/file").realpath(), "");

    Component printed("/etc/x");
    printed.size = 12;
    printed.stateString("invalid");
    std::ostringstream out;
    printed.print(out);
    EXPECT_EQ(out.str(), zeros(64) + " [invalid] : /etc/x [12 bytes]\n");
}

// Length decides before content, so "/etc/b" precedes "/boot/a" although 'b' is less than 'e'.
// Bytes are compared only between paths of equal length.
TEST(IntegrityComponent, ShorterPathsSortFirst)
{
    EXPECT_TRUE(Component("/etc/b") < Component("/boot/a")) << "6 characters before 7";
    EXPECT_FALSE(Component("/boot/a") < Component("/etc/b"));
    EXPECT_TRUE(Component("/boot/a") < Component("/boot/b"));
    // A path is not less than itself; sorting with this operator relies on that strictness.
    EXPECT_FALSE(Component("/boot/a") < Component("/boot/a"));
    // 0xC3 is 195 as an unsigned byte but -61 as a signed char, which would put it before 'A'
    // (65).
    EXPECT_TRUE(Component("/x/A") < Component("/x/\xc3")) << "bytes compare unsigned";

    Container list("system");
    // The type is set before the files are added, and the loop below expects each of them to carry
    // it, including the one from the second call.
    list.type(1);
    // The result is the length of the whole list, not the number just added: 5 here with "/etc/b"
    // counted twice, as duplicates are kept, then 6 after one more file.
    EXPECT_EQ(list.addList({"/boot/config", "/etc/b", "/boot/a", "/etc/a", "/etc/b"}), 5u);
    EXPECT_EQ(list.addList({"/ab"}), 6u);
    std::vector<std::string> order;
    for (const Component &c : list.components) {
        order.push_back(c.filepath());
        EXPECT_EQ(c.type, 1);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"/ab", "/etc/a", "/etc/b", "/etc/b", "/boot/a", "/boot/config"}));
    // setList replaces what was there, where addList would have returned 7.
    EXPECT_EQ(list.setList({"/z"}), 1u);
}

TEST(IntegrityContainer, BrokenFilesAndPrint)
{
    Container list("client");
    list.addList({"/a", "/b", "/c", "/d"});
    // The four paths are equally long and so stay in the order a, b, c, d, which lets the states
    // be set by index.
    list.components[0].state = trusted;
    list.components[1].state = invalid;
    list.components[2].state = unknown;
    list.components[3].state = missing;
    std::list<std::string> out{"first"};
    // Broken means invalid or missing; unknown is left out, as nothing was found wrong with that
    // file. The paths are appended to the caller's list and the result is its full length: "first"
    // plus two makes 3.
    EXPECT_EQ(list.getBrokenFiles(out), 3u);
    EXPECT_EQ(out, (std::list<std::string>{"first", "/b", "/d"}));
    EXPECT_EQ(list.getBrokenFiles(), (std::list<std::string>{"/b", "/d"}));

    std::ostringstream printed;
    list.print(printed);
    std::string text = printed.str();
    // Four components and the summary give five lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
    EXPECT_NE(text.find("] : client [0 bytes]\n"), std::string::npos) << "the summary comes last";

    list.reset("other");
    EXPECT_EQ(list.name(), "other");
    EXPECT_TRUE(list.components.empty());
    EXPECT_EQ(Container().name(), "");
}

// The computer through its interface reproduces libhlcrypt's reference
// value, whichever way the content is split.
TEST(IntegrityComputer, ReferenceValue)
{
    const Bytes content = vrt::test::fromHex("0123456789abcdeffedcba987654321011223344");
    // The 20 bytes go in whole, one at a time, and as 7, 7 and 6. Equal results show that the
    // computer joins partial updates itself, so callers may cut the content anywhere.
    for (size_t slice : {content.size(), size_t{1}, size_t{7}}) {
        FsbComputer computer;
        computer.reset();
        // The prefix goes in after the reset and before any content; it is part of what is summed.
        computer.prefix("Halderin");
        for (size_t off = 0; off < content.size(); off += slice)
            computer.update(content.data() + off, std::min(slice, content.size() - off));
        Checksum out;
        computer.finalize(out);
        EXPECT_EQ(out.hex(), "2D52EA3B6844CD3C1C510D3CF6FABFF2FAD4F6211D7AE849C406D79DD1ED01A8") << slice;
    }
}

// Three files in one folder, named so that their list order is a, bb, ccc.
class IntegrityControlFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With blocks of 1024 these sizes cover a partial last block (1024 + 1024 + 952), exactly
        // one block, and less than one block.
        const size_t sizes[] = {3000, 1024, 5};
        for (size_t i = 0; i < 3; ++i) {
            // Names grow by a letter each time, so sorting by length puts the files in the order
            // of their creation.
            paths.push_back(dir.file(std::string(i + 1, static_cast<char>('a' + i))));
            data.push_back(vrt::test::randomBytes(sizes[i], 40 + i));
            vrt::test::writeFile(paths.back(), data.back());
        }
    }

    // The files are added out of order on purpose. The list sorts them, so components[i] is the
    // file at paths[i], which the tests below rely on.
    Container listed(const std::string &name = "client")
    {
        Container c(name);
        c.addList({paths[2], paths[0], paths[1]});
        return c;
    }

    static std::vector<State> states(const Container &c)
    {
        std::vector<State> s;
        for (const Component &x : c.components)
            s.push_back(x.state);
        return s;
    }

    TempDir dir;
    // paths[i] and data[i] belong to the same file, and data keeps the original content for
    // restoring it.
    std::vector<std::string> paths;
    std::vector<Bytes> data;
};

TEST_F(IntegrityControlFiles, ChainedAndIndependentWithTheMiddleFileChanged)
{
    for (bool independent : {false, true}) {
        SCOPED_TRACE(independent ? "independent" : "chained");
        Control control(create_computer(), Control::Options{independent, 1024});
        Container list = listed();
        std::vector<std::string> computed;
        // The callback runs for each file in list order and then for the summary, whose path is
        // just the name of the list.
        control.withComputeCallback([&](const Component &c) { computed.push_back(c.filepath()); });
        ASSERT_TRUE(control.compute(list));
        EXPECT_EQ(computed, (std::vector<std::string>{paths[0], paths[1], paths[2], "client"}));
        EXPECT_EQ(list.summary.size, 3000u + 1024u + 5u);
        // The summary's checksum is the sum of the files' checksums modulo 2 to the 256th, the
        // addition tested at the top.
        Checksum total;
        for (const Component &c : list.components)
            total += c.checksum;
        EXPECT_EQ(list.summary.checksum, total);

        // Unchanged: all trusted, and the recorded sums stay.
        Container again = list;
        EXPECT_TRUE(control.check(again));
        EXPECT_EQ(states(again), (std::vector<State>{trusted, trusted, trusted}));

        Bytes changed = data[1];
        // One flipped bit leaves the size as it was, so only the checksum can give the change
        // away.
        changed[512] ^= 1;
        vrt::test::writeFile(paths[1], changed);
        Container after = list;
        std::vector<State> seen;
        control.withCheckCallback([&](const Component &c) { seen.push_back(c.state); });
        EXPECT_FALSE(control.check(after));
        // In a chain the sum of "ccc" also covers "bb", so once "bb" fails nothing can be said
        // about "ccc" and it becomes unknown. Independent sums still let it be judged, and it is
        // trusted.
        const std::vector<State> want = independent ? std::vector<State>{trusted, invalid, trusted}
                                                    : std::vector<State>{trusted, invalid, unknown};
        EXPECT_EQ(states(after), want);
        EXPECT_EQ(seen, (std::vector<State>{want[0], want[1], want[2], invalid})) << "the summary last";
        EXPECT_EQ(after.getBrokenFiles(), std::list<std::string>{paths[1]});
        EXPECT_EQ(after.components[1].checksum, list.components[1].checksum) << "the recorded sum is kept";
        // The original content must be back before the second round. Otherwise that round would
        // record the changed file as its reference, write the same bytes again and find nothing
        // wrong.
        vrt::test::writeFile(paths[1], data[1]);
    }
}

TEST_F(IntegrityControlFiles, ChainedSumsDependOnOrderAndNames)
{
    Container list = listed();
    ASSERT_TRUE(compute(list));
    EXPECT_NE(list.components[0].checksum, list.components[1].checksum);

    // A file's chained sum covers the ones before it: alone, "ccc" sums
    // differently.
    Container alone("x");
    alone.addList({paths[2]});
    ASSERT_TRUE(compute(alone));
    EXPECT_NE(alone.components[0].checksum, list.components[2].checksum);

    // Independent sums do not: each is the same in any list.
    Control independent(create_computer(), Control::Options{true, 1024});
    // The two lists differ in name, length and the position of "ccc", and its independent sum must
    // depend on none of these.
    Container a = listed(), b("y");
    ASSERT_TRUE(independent.compute(a));
    b.addList({paths[2]});
    ASSERT_TRUE(independent.compute(b));
    EXPECT_EQ(a.components[2].checksum, b.components[0].checksum);
}

TEST_F(IntegrityControlFiles, MissingFirstFileStopsAChain)
{
    Container list = listed();
    // The sums are recorded while all three files exist, so the check below fails only because the
    // first file is gone.
    ASSERT_TRUE(compute(list));
    ::unlink(paths[0].c_str());
    EXPECT_FALSE(check(list));
    // The chain stops at the missing file. The two after it are intact on disk but cannot be
    // verified without it, so they are unknown and not reported as broken.
    EXPECT_EQ(states(list), (std::vector<State>{missing, unknown, unknown}));
    EXPECT_EQ(list.getBrokenFiles(), std::list<std::string>{paths[0]});

    // Computing fails in the same way as checking, and leaves no size or sum that could be taken
    // for a recorded one.
    Container fresh = listed();
    EXPECT_FALSE(compute(fresh));
    EXPECT_TRUE(fresh.components[0].isMissing());
    EXPECT_EQ(fresh.components[0].size, 0u);
    EXPECT_TRUE(fresh.components[0].checksum.blank());
}

// A computer that records what it is fed.
class RecordingComputer : public Computer {
public:
    void reset() override { calls.push_back("reset"); }
    void prefix(const std::string &text) override { calls.push_back("prefix " + text); }
    // Only the length is kept, which is enough to see how the content is cut into blocks.
    void update(const void *, size_t n) override { calls.push_back("update " + std::to_string(n)); }
    void finalize(Checksum &) override { calls.push_back("finalize"); }
    std::vector<std::string> calls;
};

TEST_F(IntegrityControlFiles, ReadsInBlocksWithTheNameOrTheIdentifier)
{
    auto recorder = std::make_shared<RecordingComputer>();
    Control chained(recorder, Control::Options{false, 1024});
    Component first(paths[0]);
    // Computing one component in chained mode does not reset the computer, since that would drop
    // the files summed before it. The prefix is the bare file name, not the path.
    ASSERT_TRUE(chained.compute(first));
    EXPECT_EQ(recorder->calls,
              (std::vector<std::string>{"prefix a", "update 1024", "update 1024", "update 952", "finalize"}));
    EXPECT_EQ(first.size, 3000u);

    recorder->calls.clear();
    Control independent(recorder, Control::Options{true, 1024});
    Component second(paths[1]);
    ASSERT_TRUE(independent.compute(second));
    // Independent mode resets first and uses a fixed identifier as prefix, so neither earlier
    // files nor the file's own name enter the sum. A file of exactly one block gives one update,
    // with no empty one after it.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"reset", std::string("prefix ") + vrt::settings::kIntegrityIdentifier,
                                                         "update 1024", "finalize"}));

    // A file that is not there never reaches the computer.
    recorder->calls.clear();
    Component gone(dir.file("gone"));
    EXPECT_FALSE(independent.compute(gone));
    EXPECT_TRUE(gone.isMissing());
    EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(IntegrityControlFiles, EmptyFilesFoldersAndSizes)
{
    const std::string empty = dir.file("empty");
    vrt::test::writeFile(empty, {});
    Component e(empty);
    Control control(create_computer(), Control::Options{true, 1024});
    // An empty file is valid content: its sum covers the prefix alone and its state is trusted,
    // unlike that of a file which cannot be read.
    EXPECT_TRUE(control.compute(e));
    EXPECT_TRUE(e.isTrusted());
    EXPECT_EQ(e.size, 0u);

    // A folder opens, but reading it fails: that is no checksum of a file.
    Component folder(dir.path());
    EXPECT_FALSE(control.compute(folder));
    EXPECT_TRUE(folder.isMissing());

    // A list without sizes takes the size read; a recorded size stays.
    Component listed(paths[0]);
    ASSERT_TRUE(control.compute(listed));
    // Size 0 stands for "not recorded" and is filled in by the check. The wrong size 7 is neither
    // corrected nor a reason to fail, because the checksum alone decides the state.
    listed.size = 0;
    EXPECT_TRUE(control.check(listed));
    EXPECT_EQ(listed.size, 3000u);
    listed.size = 7;
    EXPECT_TRUE(control.check(listed));
    EXPECT_EQ(listed.size, 7u);

    Component gone(dir.file("gone"));
    // Starting from trusted shows that the check overwrites an earlier verdict.
    gone.state = trusted;
    EXPECT_FALSE(control.check(gone));
    EXPECT_TRUE(gone.isMissing());

    Container none("none");
    EXPECT_TRUE(control.check(none)) << "an empty list checks as trusted";
}

// The checksum is GOST R 34.11-2012 (256) over each record's prefix and the
// 16-byte MAG128 value of every 1024-byte block of its content. For
// contents of whole blocks (no padding) that message is built here and
// hashed by OpenSSL.
Bytes blockValues(const Bytes &content)
{
    Bytes values;
    // A tail shorter than 1024 bytes is skipped, so the result is right only for whole blocks:
    // 2048 bytes give two values, 32 bytes in all.
    for (size_t off = 0; off + 1024 <= content.size(); off += 1024) {
        uint8_t value[HLC_MAG128_OUT];
        // The length goes in as the room available in the buffer.
        uint64_t len = sizeof value;
        EXPECT_EQ(hlcMAG128(content.data() + off, 1024, value, &len), 0u);
        values.insert(values.end(), value, value + sizeof value);
    }
    return values;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

std::string opensslStreebog(const Bytes &message)
{
    TempDir work;
    vrt::test::writeFile(work.file("message"), message);
    const auto r = vrt::test::runOpenssl({"dgst", "-md_gost12_256", "-r", work.file("message")});
    EXPECT_EQ(r.status, 0);
    // With -r the digest comes first and ends at a space, so the file name after it is cut off. It
    // is then put in upper case to match what hex() writes.
    std::string digest = r.output.substr(0, r.output.find(' '));
    for (char &ch : digest)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return digest;
}

TEST_F(IntegrityControlFiles, ChecksumsMatchOpensslStreebog)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl has no GOST engine here";
    const Bytes id = text(vrt::settings::kIntegrityIdentifier);

    // Independent: the identifier and the file alone; an empty file is the
    // hash of the identifier.
    const std::string empty = dir.file("empty"), blocks = dir.file("blocks");
    const Bytes three = vrt::test::randomBytes(3 * 1024, 77);
    vrt::test::writeFile(empty, {});
    vrt::test::writeFile(blocks, three);
    Control independent(create_computer(), Control::Options{true, 1024});
    Container dist("dist");
    // "empty" has five letters and "blocks" six, so in the same folder "empty" sorts first and is
    // components[0].
    dist.addList({empty, blocks});
    ASSERT_TRUE(independent.compute(dist));
    EXPECT_EQ(dist.components[0].checksum.hex(), opensslStreebog(id));
    EXPECT_EQ(dist.components[1].checksum.hex(), opensslStreebog(id + blockValues(three)));

    // Chained: "bb" covers the record of "a" before its own.
    const Bytes whole = vrt::test::randomBytes(2048, 78);
    // The 3000 bytes of "a" would end in a partial block that blockValues skips, so 2048 bytes
    // replace them. "bb" is one whole block already; "ccc" with its 5 bytes is not compared.
    vrt::test::writeFile(paths[0], whole);
    Container list = listed();
    ASSERT_TRUE(compute(list));
    const Bytes first = text("a") + blockValues(whole);
    EXPECT_EQ(list.components[0].checksum.hex(), opensslStreebog(first));
    // The expected message is both records end to end, each a name followed by its block values.
    // Taking the sum of "a" therefore must not end the running hash that "bb" continues.
    EXPECT_EQ(list.components[1].checksum.hex(), opensslStreebog(first + text("bb") + blockValues(data[1])));
}

} // namespace

} // namespace integrity_model_test
