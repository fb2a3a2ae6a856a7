// The integrity lists: the JSON result list and the XML checksum lists as
// written (goldens) and read back, the relative remap of distribution lists,
// malformed lists reported through the error list, and the file search.
#include "integrity/search.h"
#include "integrity/storage.h"
#include "settings_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace integrity_lists_test {

using vrt::integrity::Component;
using vrt::integrity::Container;
using vrt::integrity::JsonStorage;
using vrt::integrity::Search;
using vrt::integrity::Storage;
using vrt::integrity::XmlStorage;
using vrt::integrity::invalid;
using vrt::integrity::trusted;
using vrt::test::TempDir;
using vrt::test::readText;
using vrt::test::writeText;

namespace {

// Two digits, 60 zeros and two digits make the 64 of a SHA-256 sized checksum. The leading zero
// and the capital letters show whether both survive writing and reading.
const std::string kA = "0A" + std::string(60, '0') + "FF";
const std::string kB = std::string(64, 'B');
// Parentheses are needed here: with braces the two values would be taken as a list of two
// characters. It is the text form of a checksum that was never set.
const std::string kZero(64, '0');

// Looks through all recorded errors, not just the last one, because one malformed list can record
// several and the expected one need not be the latest.
bool reported(const Storage &storage, const std::string &part)
{
    for (const std::string &e : storage.errors())
        if (e.find(part) != std::string::npos)
            return true;
    return false;
}

// Builds the container that the goldens below spell out. The second size and the summary's state
// are left at their defaults, so the written forms also show those as 0 and "unknown".
Container twoFiles()
{
    Container c("client");
    c.addList({"/opt/x/lib/a.so", "/opt/x/bin/tools"});
    // The type reaches the two components and the summary as well, which the summary golden shows;
    // it must come after addList, when the components exist.
    c.type(1);
    c.components[0].checksum.hex(kA);
    c.components[0].size = 10;
    c.components[0].state = trusted;
    c.components[1].checksum.hex(kB);
    c.components[1].state = invalid;
    c.summary.checksum.hex(kB);
    return c;
}

// The keys stand in alphabetical order because nlohmann::json sorts them when writing. Paths and
// states are pasted in without escaping, so they must not hold quotes or backslashes.
std::string record(const std::string &sum, const std::string &path, unsigned size, unsigned type,
                   const std::string &state)
{
    return "{\"checksum\":\"" + sum + "\",\"filepath\":\"" + path + "\",\"filesize\":" + std::to_string(size) +
           ",\"filetype\":" + std::to_string(type) + ",\"state\":\"" + state + "\"}";
}

TEST(IntegrityJsonStorage, WrittenForm)
{
    JsonStorage storage;
    storage.add(twoFiles());
    // The closing brace is left off so that the same text serves both forms: one adds "}" and the
    // other adds the summary first.
    const std::string components = "{\"components\":[" + record(kA, "/opt/x/lib/a.so", 10, 1, "trusted") + "," +
                                   record(kB, "/opt/x/bin/tools", 0, 1, "invalid") + "]";
    EXPECT_EQ(storage.stringify(), components + "}");

    JsonStorage withSummary;
    withSummary.summary = true;
    withSummary.add(twoFiles());
    // The summary record uses the container's name as its filepath, and is written only when the
    // flag is set before add().
    EXPECT_EQ(withSummary.stringify(), components + ",\"summary\":" + record(kB, "client", 0, 1, "unknown") + "}");

    // Two containers make one array, first container first; pretty output
    // indents by two and ends without a newline.
    JsonStorage pretty;
    pretty.pretty = true;
    Container empty("system");
    pretty.add(empty);
    // A container without components still yields the array, so a reader finds the key and does
    // not report it as absent.
    EXPECT_EQ(pretty.stringify(), "{\n  \"components\": []\n}");
    pretty.add(twoFiles()).add(twoFiles());
    Container back;
    // The records are read from the storage that wrote them, with no restore() between. The empty
    // container adds none, so the count is 0 + 2 + 2 = 4.
    pretty.get(back);
    ASSERT_EQ(back.components.size(), 4u);
    EXPECT_TRUE(pretty.good()) << pretty.lastError();
    // Index 2 is the first record of the second container, which shows that adding again appends
    // and does not replace.
    EXPECT_EQ(back.components[2].filepath(), "/opt/x/lib/a.so");
}

TEST(IntegrityJsonStorage, RoundTrip)
{
    JsonStorage out;
    out.summary = true;
    out.add(twoFiles());
    std::istringstream in(out.stringify());
    JsonStorage reader;
    // Both sides need the flag: the writer to put the summary in, the reader to take it out.
    reader.summary = true;
    Container back;
    reader.restore(in).get(back);
    ASSERT_TRUE(reader.good()) << reader.lastError();
    // The expected values come from a new container, so the comparison does not rest on anything
    // the writer may have done to its own.
    const Container want = twoFiles();
    ASSERT_EQ(back.components.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.components[i].filepath(), want.components[i].filepath());
        EXPECT_EQ(back.components[i].checksum, want.components[i].checksum);
        EXPECT_EQ(back.components[i].size, want.components[i].size);
        EXPECT_EQ(back.components[i].type, 1);
        EXPECT_EQ(back.components[i].state, want.components[i].state);
    }
    EXPECT_EQ(back.summary.checksum.hex(), kB);
}

// Each list, what is read of it, and whether it is reported.
TEST(IntegrityJsonStorage, MalformedLists)
{
    // The cases differ in what happens to the faulty record. A bad checksum keeps it with the
    // checksum cleared; a missing state, a wrong kind of value or a number out of range drops it.
    // Reading then goes on, so a good neighbour still counts as 1. The type 65536 is one past the
    // largest 16-bit value.
    const std::string good = record(kA, "/a", 1, 0, "trusted");
    struct Case {
        const char *what;
        std::string text;
        bool summary;
        size_t components;
        const char *error; // part of lastError(), "" when none
    } cases[] = {
        {"no filesize or filetype", "{\"components\":[{\"checksum\":\"" + kA + "\",\"filepath\":\"/a\",\"state\":\"trusted\"}]}",
         false, 1, ""},
        {"null numbers", "{\"components\":[{\"checksum\":\"" + kA +
                             "\",\"filepath\":\"/a\",\"filesize\":null,\"filetype\":null,\"state\":\"trusted\"}]}",
         false, 1, ""},
        {"63-digit checksum", "{\"components\":[" + record(kA.substr(1), "/a", 1, 0, "trusted") + "]}", false, 1,
         "not 64 hexadecimal digits"},
        {"bad hex digit", "{\"components\":[" + record("X" + kA.substr(1), "/a", 1, 0, "trusted") + "]}", false, 1,
         "not 64 hexadecimal digits"},
        {"no state", "{\"components\":[{\"checksum\":\"" + kA + "\",\"filepath\":\"/b\"}," + good + "]}", false, 1,
         "key 'state' not found"},
        {"filepath a number", "{\"components\":[" + good + ",{\"checksum\":\"" + kA + "\",\"filepath\":7,\"state\":\"x\"}]}",
         false, 1, "type must be string"},
        {"negative size", "{\"components\":[{\"checksum\":\"" + kA +
                              "\",\"filepath\":\"/a\",\"filesize\":-1,\"state\":\"trusted\"}]}",
         false, 0, "\"filesize\""},
        {"type out of range", "{\"components\":[{\"checksum\":\"" + kA +
                                  "\",\"filepath\":\"/a\",\"filetype\":65536,\"state\":\"trusted\"}]}",
         false, 0, "\"filetype\""},
        {"record not an object", "{\"components\":[[1]," + good + "]}", false, 1, "cannot use at()"},
        {"components an object", "{\"components\":{\"x\":" + good + "}}", false, 1, ""},
        {"components a string", "{\"components\":\"x\"}", false, 0, "neither an array nor an object"},
        {"no components", "{\"list\":[]}", false, 0, "key 'components' not found"},
        {"no summary", "{\"components\":[" + good + "]}", true, 1, "key 'summary' not found"},
        {"a top-level array", "[" + good + "]", false, 0, "cannot use at()"},
        {"null", "null", false, 0, "json is empty"},
        {"truncated", "{\"components\":[" + good, false, 0, "parse error"},
        {"empty", "", false, 0, "parse error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new storage for each case keeps the errors of one list from being taken for those of
        // the next.
        JsonStorage storage;
        storage.summary = c.summary;
        std::istringstream in(c.text);
        Container got;
        storage.restore(in).get(got); // never throws
        EXPECT_EQ(got.components.size(), c.components);
        if (*c.error) {
            // A list can be reported and still yield components, so the count and the error are
            // tested separately.
            EXPECT_FALSE(storage.good());
            EXPECT_TRUE(reported(storage, c.error)) << storage.lastError();
        } else {
            EXPECT_TRUE(storage.good()) << storage.lastError();
        }
        // Only the checksum cases are sure to have a component to look at. In others the container
        // is empty, and at(0) would throw.
        if (std::string(c.error).find("hexadecimal") != std::string::npos) {
            EXPECT_TRUE(got.components.at(0).checksum.blank()) << "kept, with a cleared checksum";
        }
    }
}

TEST(IntegrityXmlStorage, WrittenForm)
{
    XmlStorage storage;
    storage.add(twoFiles());
    // Each file gets a root element of its own with the full path, and the inner file element
    // holds just the last name. Size, type and state are not written, so they cannot come back
    // from this form. The total is written without the summary flag.
    EXPECT_EQ(storage.stringify(),
              "<?xml version=\"1.0\"?>"
              "<sum verifiable=\"true\">"
              "<root path=\"/opt/x/lib/a.so\" nesting=\"0\"><file path=\"a.so\">" + kA + "</file></root>"
              "<root path=\"/opt/x/bin/tools\" nesting=\"0\"><file path=\"tools\">" + kB + "</file></root>"
              "<total>" + kB + "</total></sum>");

    XmlStorage empty;
    empty.pretty = true;
    empty.add(Container("x"));
    // The total of a container that was not computed is 64 zeros. Unlike the JSON form, pretty XML
    // ends with a newline.
    EXPECT_EQ(empty.stringify(), "<?xml version=\"1.0\"?>\n<sum verifiable=\"true\">\n  <total>" + kZero +
                                     "</total>\n</sum>\n");
}

TEST(IntegrityXmlStorage, RoundTripThroughAFileAndRelative)
{
    TempDir dir;
    const std::string list = dir.file("list.csum");
    XmlStorage out;
    out.pretty = true;
    out.add(twoFiles()).store(list);
    ASSERT_TRUE(out.good()) << out.lastError();
    struct stat st {};
    ASSERT_EQ(stat(list.c_str(), &st), 0);
    // The list must be readable by everyone and writable by its owner alone, with no special bits,
    // which the mask 07777 includes.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    XmlStorage reader;
    reader.summary = true;
    Container back;
    reader.restore(list).get(back);
    ASSERT_TRUE(reader.good()) << reader.lastError();
    ASSERT_EQ(back.components.size(), 2u);
    // The absolute path comes back from the root element, so where the list itself lies plays no
    // part unless relative is set.
    EXPECT_EQ(back.components[0].filepath(), "/opt/x/lib/a.so");
    EXPECT_EQ(back.components[0].checksum.hex(), kA);
    EXPECT_EQ(back.components[1].filepath(), "/opt/x/bin/tools");
    EXPECT_EQ(back.summary.checksum.hex(), kB) << "summary reads \"total\"";

    XmlStorage relative;
    relative.relative = true;
    Container remapped;
    relative.restore(list).get(remapped);
    ASSERT_EQ(remapped.components.size(), 2u);
    // With relative set, the folder of the list replaces the whole recorded folder:
    // /opt/x/lib/a.so becomes a.so beside list.csum. The lib and bin parts are lost, so both files
    // land in the same folder.
    EXPECT_EQ(remapped.components[0].filepath(), dir.file("a.so"));
    EXPECT_EQ(remapped.components[1].filepath(), dir.file("tools"));
    EXPECT_TRUE(remapped.summary.checksum.blank()) << "\"total\" is read only with summary";
}

TEST(IntegrityXmlStorage, MalformedLists)
{
    // One well-formed record, placed beside the faulty ones to show whether reading goes on past
    // them. In the truncated case it is complete, yet nothing is read, because the parser gives no
    // tree at all.
    const std::string root = "<root path=\"/a\" nesting=\"0\"><file path=\"a\">" + kA + "</file></root>";
    struct Case {
        const char *what;
        std::string text;
        size_t components;
        const char *error;
    } cases[] = {
        {"truncated", "<?xml version=\"1.0\"?><sum verifiable=\"true\">" + root + "<root path=\"/b\"", 0,
         "Root node is nullptr"},
        {"empty", "", 0, "Root node is nullptr"},
        {"bad hex", "<sum>" + root + "<root path=\"/b\"><file>zz</file></root></sum>", 2, "not 64 hexadecimal"},
        {"no file element", "<sum><root path=\"/b\"/></sum>", 1, "not 64 hexadecimal"},
        {"no path", "<sum><root><file>" + kA + "</file></root>" + root + "</sum>", 1, "without \"path\""},
        {"other elements", "<sum><note/>" + root + "<total>" + kA + "</total></sum>", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XmlStorage storage;
        std::istringstream in(c.text);
        Container got;
        storage.restore(in).get(got);
        // A record with a path counts even when its checksum is bad or its file element is absent;
        // one without a path is left out, and elements of other names are passed over without an
        // error.
        EXPECT_EQ(got.components.size(), c.components);
        if (*c.error) {
            EXPECT_FALSE(storage.good());
            EXPECT_TRUE(reported(storage, c.error)) << storage.lastError();
        } else {
            EXPECT_TRUE(storage.good()) << storage.lastError();
        }
    }
    // A truncated list also records the parser's own description first.
    XmlStorage cut;
    std::istringstream in("<sum>" + root + "<root");
    Container none;
    cut.restore(in).get(none);
    // The two errors are the parser's description and the missing root node that follows from it.
    EXPECT_EQ(cut.errors().size(), 2u);
}

TEST(IntegrityStorage, FilesThatCannotBeReadOrWritten)
{
    TempDir dir;
    // Both formats run through the base class, so the same rules for files hold whichever storage
    // a caller uses.
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "xml");
        std::unique_ptr<Storage> storage;
        if (json)
            storage = std::make_unique<JsonStorage>();
        else
            storage = std::make_unique<XmlStorage>();
        Container got;
        storage->restore(dir.file("absent")).get(got);
        EXPECT_TRUE(got.components.empty());
        EXPECT_FALSE(storage->good());
        // A folder given as the list: its read error is reported, not thrown.
        storage->restore(dir.path()).get(got);
        EXPECT_TRUE(got.components.empty());

        // A list that cannot be written is a failure, and an old one stays.
        const std::string old = dir.file(json ? "old.json" : "old.csum");
        writeText(old, "old");
        ::chmod(dir.path().c_str(), 0500);
        // Both branches are spelled as pointers to Storage because the conditional operator needs
        // one common type.
        auto writer = json ? std::unique_ptr<Storage>(new JsonStorage) : std::unique_ptr<Storage>(new XmlStorage);
        writer->add(Container("x")).store(old);
        ::chmod(dir.path().c_str(), 0700);
        // Root passes over the folder's mode, so the failure can be expected only of other users.
        // For them the file itself could still be opened for writing, so the failure shows that
        // store() needs to create an entry in the folder.
        if (geteuid() != 0) {
            EXPECT_FALSE(writer->good());
            EXPECT_NE(writer->lastError().find("cannot write"), std::string::npos);
        }
        // A folder that does not exist stops root as well, so this failure is expected for every
        // user.
        writer->store(dir.file("missing-folder/list"));
        EXPECT_FALSE(writer->good());
        // For root the first store() went through and replaced the old text. For other users it
        // failed and must have left the old text whole.
        EXPECT_EQ(readText(old), geteuid() != 0 ? "old" : writer->stringify());
    }
}

TEST(IntegritySearch, Filter)
{
    Search::Options options;
    // Extensions are given without the dot.
    options.extensions = {"csum"};
    Search search(options);
    // The extension is what follows the last dot of the file name, compared with case. A dot in a
    // folder's name does not count, and a name that is nothing but the extension is taken.
    const std::pair<const char *, bool> byExtension[] = {
        {"a.csum", true}, {"/d/a.csum", true}, {"a.csum.bak", false}, {"README", false}, {"/d.csum/x", false},
        {".csum", true}, {"a.CSUM", false},
    };
    for (auto [path, taken] : byExtension)
        EXPECT_EQ(search.filter(path), taken) << path;

    // The three options are whether to go into subfolders, the extensions to take and the names to
    // ignore. With no extensions, a name passes whatever its ending.
    Search ignoring(Search::Options{true, {}, {"grubenv"}});
    EXPECT_FALSE(ignoring.filter("/boot/grub/grubenv"));
    EXPECT_FALSE(ignoring.filter("grubenv"));
    EXPECT_TRUE(ignoring.filter("/boot/grub/grubenv.bak"));
    // Only the last part of the path is compared with the ignored names, so a folder called
    // grubenv does not hide the files in it.
    EXPECT_TRUE(ignoring.filter("/boot/grubenv/x"));
    // The same filter runs before a path is added, and the result tells whether it was. The
    // refused one leaves the count at 1.
    EXPECT_TRUE(ignoring.enlist("/x"));
    EXPECT_FALSE(ignoring.enlist("/grubenv"));
    EXPECT_EQ(ignoring.count(), 1u);
}

TEST(IntegritySearch, WalksFoldersAndReadsPathFiles)
{
    TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(::mkdir((d + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((d + "/sub/deeper").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((d + "/...").c_str(), 0700), 0);
    for (const char *f : {"/a", "/sub/b", "/sub/deeper/c", "/sub/grubenv", "/.../hidden"})
        writeText(d + f, "x");
    ASSERT_EQ(::symlink((d + "/a").c_str(), (d + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((d + "/sub").c_str(), (d + "/linkdir").c_str()), 0);
    // A pipe without a writer would block whoever opens it for reading, so the search must pass
    // over it.
    ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);

    // Folders are read in no fixed order, so the results are compared sorted. A multiset, unlike a
    // set, still shows a file found twice.
    auto found = [](const Search &s) { return std::multiset<std::string>(s.files.begin(), s.files.end()); };
    Search flat;
    flat.inDirectory(d);
    EXPECT_EQ(found(flat), (std::multiset<std::string>{d + "/a"}));

    Search deep(Search::Options{true, {}, {"grubenv"}});
    // An absent folder adds nothing and does not stop the chain; the absent path file below
    // behaves the same way.
    deep.inDirectory(d).inDirectory(d + "/absent");
    EXPECT_EQ(found(deep), (std::multiset<std::string>{d + "/a", d + "/sub/b", d + "/sub/deeper/c"}))
        << "links, pipes, grubenv and dot-only folders are skipped";

    // The file is written after the walk, so it is not among the files found. It holds an empty
    // line, trailing spaces and a last line without a newline.
    writeText(d + "/paths", "/x/one\n\n/x/two  \n/x/last");
    deep.inFile(d + "/paths").inFile(d + "/absent");
    // Three files from the walk and three lines make six; the empty line adds nothing.
    EXPECT_EQ(deep.count(), 6u);
    EXPECT_EQ(deep.files.back(), "/x/last");
    EXPECT_EQ(*std::prev(deep.files.end(), 2), "/x/two  ") << "taken as it stands";

    Container c("system");
    EXPECT_EQ(deep.fill(c), 6u);
    // At six characters /x/one is shorter than /x/last, /x/two with its two spaces and the paths
    // in the temporary folder, so it moves to the front though it was found fourth.
    EXPECT_EQ(c.components.front().filepath(), "/x/one") << "sorted, shortest first";
}

TEST(IntegritySearch, FillReadsEveryListBesideItsFiles)
{
    TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(::mkdir((d + "/one").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((d + "/one/two").c_str(), 0700), 0);
    XmlStorage writer;
    // The recorded folders, /opt/x and /elsewhere, have nothing to do with where the lists are
    // stored, so the expected paths can come only from the remap.
    writer.add(twoFiles()).store(d + "/one/first.csum");
    Container other("x");
    other.addList({"/elsewhere/c"});
    XmlStorage second;
    second.add(other).store(d + "/one/two/second.csum");
    writeText(d + "/one/notes.txt", "x");

    // The extension filter keeps notes.txt out; without it the reader would be given a text that
    // is no list and would record an error.
    Search search(Search::Options{true, {"csum"}, {}});
    search.inDirectory(d);
    ASSERT_EQ(search.count(), 2u);
    XmlStorage reader;
    reader.relative = true;
    Container all;
    // One reader goes through both lists, and each must be resolved against its own folder. Two
    // records from the first and one from the second make three.
    EXPECT_EQ(search.fill(all, reader), 3u);
    EXPECT_TRUE(reader.good()) << reader.lastError();
    std::multiset<std::string> paths;
    for (const Component &c : all.components)
        paths.insert(c.filepath());
    EXPECT_EQ(paths, (std::multiset<std::string>{d + "/one/a.so", d + "/one/tools", d + "/one/two/c"}));
}

} // namespace

} // namespace integrity_lists_test
