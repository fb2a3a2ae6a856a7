// The configuration's XML subset: what a text loads into and how a tree is
// written (goldens), text that could inject markup, malformed and deep
// input, and the locked file: busy, locked, failed writes, links.
#include "settings_test_util.h"
#include "test_util.h"
#include "write_limit.h"
#include "xml/xml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace xml_test {

using vrt::test::readText;
using vrt::test::TempDir;
using vrt::test::writeText;

namespace {

std::string stored(XMLTag &tag, int depth = 0)
{
    std::string out;
    tag.Store(out, depth);
    return out;
}

std::string roundTrip(const std::string &text)
{
    XMLTag root;
    root.Load(text);
    return stored(root);
}

struct GrammarCase {
    const char *what;
    const char *input;
    const char *written;
};

TEST(XmlTag, LoadsAndStoresTheSubset)
{
    // Some rows turn on how the scan pairs tags: an A inside an A ends the outer one at the inner
    // end tag, so the outer one holds the inner start tag and the 1 as text. Of the entities, lt,
    // gt and amp are decoded once, while quot stays as text, so its ampersand is escaped on
    // writing.
    const GrammarCase cases[] = {
        {"nested elements, text around them skipped", "junk<R> a <A>1</A>\n<B>two words</B> b </R>tail",
         "<R>\n\t<A>1</A>\n\t<B>two words</B>\n</R>\n"},
        {"three levels", "<R><G><A>1</A></G></R>", "<R>\n\t<G>\n\t\t<A>1</A>\n\t</G>\n</R>\n"},
        {"an element with empty content is dropped", "<R><A></A><B>x</B></R>", "<R>\n\t<B>x</B>\n</R>\n"},
        {"a newline keeps an element", "<R><A>\n</A></R>", "<R>\n\t<A>\n</A>\n</R>\n"},
        {"attributes belong to the name", "<R><A x=1>v</A x=1></R>", "<R>\n\t<A x=1>v</A x=1>\n</R>\n"},
        {"values keep blanks, newlines and tabs", "<R><A>  a\n\tb  </A></R>", "<R>\n\t<A>  a\n\tb  </A>\n</R>\n"},
        {"root without end tag: no content", "<R><A>1</A>", "<R></R>\n"},
        {"no markup at all: an empty root", "just text", "<></>\n"},
        {"empty file", "", "<></>\n"},
        {"start tag never closed", "<R", "<></>\n"},
        {"a child without end tag ends the scan", "<R><A>1</A><B>2<C>3</C></R>", "<R>\n\t<A>1</A>\n</R>\n"},
        {"an element inside one of its own name stays text", "<R><A><A>1</A></A></R>",
         "<R>\n\t<A>&lt;A&gt;1</A>\n</R>\n"},
        {"entities in the file are read back", "<R><A>&lt;b&gt; &amp;amp; &quot; &</A></R>",
         "<R>\n\t<A>&lt;b&gt; &amp;amp; &amp;quot; &amp;</A>\n</R>\n"},
        {"children that all vanish leave text", "<R><A></A></R>", "<R>&lt;A&gt;&lt;/A&gt;</R>\n"},
    };
    for (const GrammarCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string once = roundTrip(c.input);
        EXPECT_EQ(once, c.written);
        // What is written loads back into the same tree.
        EXPECT_EQ(roundTrip(once), once);
    }
}

TEST(XmlTag, LoadReportsHowFarItGot)
{
    XMLTag tag;
    // Just past the "<" of the end tag: a parent's scan goes on from there.
    EXPECT_EQ(tag.Load("xx<A>1</A>yy"), 7);
    EXPECT_EQ(tag.name, "A");
    EXPECT_EQ(tag.value, "1");
    // Without a complete element Load answers the text's length: 9 here, 15 in the next call,
    // where the name is still taken and the value left from the first load is cleared.
    EXPECT_EQ(tag.Load("no markup"), 9);
    EXPECT_EQ(tag.Load("<A>never closed"), 15);
    EXPECT_EQ(tag.name, "A");
    EXPECT_EQ(tag.value, "");
}

TEST(XmlTag, ValuesStayTextWhateverTheyHold)
{
    // Written raw, the first value would close NAME early and add a sibling, and the fourth would
    // come back as child elements. The third must be escaped again, or it would be read back as a
    // bare ampersand.
    const std::string values[] = {"</NAME><NAME>x", "a&b>c<d", "&amp;", "<R><A>1</A></R>", "\n"};
    for (const std::string &v : values) {
        SCOPED_TRACE(v);
        XMLTag root("R");
        root.Add(XMLTag("NAME", v));
        root.Add(XMLTag("NEXT", "after"));
        const std::string text = stored(root);
        XMLTag back;
        back.Load(text);
        ASSERT_EQ(back.children.size(), 2u);
        EXPECT_EQ(back.children.front().name, "NAME");
        EXPECT_EQ(back.children.front().value, v);
        EXPECT_TRUE(back.children.front().children.empty());
        EXPECT_EQ(back.children.back().value, "after");
    }
}

TEST(XmlTag, NameOnlyElementSurvivesAReload)
{
    XMLTag e("E");
    // An element without a value is written with a newline as its content, because a child with
    // empty content is dropped on loading. The end tag carries no tab, which would become part of
    // the value.
    EXPECT_EQ(stored(e, 1), "\t<E>\n</E>\n");
    XMLTag back;
    back.Load(stored(e, 1));
    EXPECT_EQ(back.name, "E");
    EXPECT_EQ(back.value, "\n");
    EXPECT_TRUE(back.children.empty());
}

TEST(XmlTag, StoreInsertsInFront)
{
    XMLTag a("A", "1");
    std::string out = "rest";
    a.Store(out, 0);
    EXPECT_EQ(out, "<A>1</A>\nrest");
}

TEST(XmlTag, FindAddDelClear)
{
    XMLTag root;
    root.Load("<R><S>1</S><s>2</s><S>3</S><T>4</T></R>");
    std::vector<XMLTag *> &found = root.FindTag("S");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->value, "1");
    EXPECT_EQ(found[1]->value, "3");
    EXPECT_EQ(root.FindTag("s").size(), 1u);
    EXPECT_TRUE(root.FindTag("t").empty());

    XMLTag added("U", "5");
    // Fills the result list again, which the search for "t" left empty; otherwise the check after
    // Add would pass without Add clearing anything.
    root.FindTag("S");
    root.Add(added);
    EXPECT_TRUE(root.found.empty());
    added.value = "changed";
    EXPECT_EQ(root.children.back().value, "5");

    // Del goes by identity: an equal copy is not the child.
    XMLTag copy = root.children.front();
    root.Del(copy);
    EXPECT_EQ(root.children.size(), 5u);
    while (!root.children.empty())
        root.Del(root.children.front());
    // Removing the last child leaves a newline as the value, the same content a tag with only a
    // name is written with, so the emptied tag is not taken for one with empty content.
    EXPECT_EQ(root.value, "\n");
    XMLTag back;
    back.Load(stored(root));
    EXPECT_EQ(back.name, "R");
    EXPECT_TRUE(back.children.empty());

    root.Add(XMLTag("A", "1"));
    root.FindTag("A");
    root.Clear();
    EXPECT_TRUE(root.children.empty());
    EXPECT_TRUE(root.found.empty());
    EXPECT_EQ(root.name, "R");
}

TEST(XmlTag, CopiesAreDeep)
{
    XMLTag root;
    root.Load("<R><G><A>1</A></G></R>");
    XMLTag copy(root);
    copy.children.front().children.front().value = "2";
    EXPECT_EQ(root.children.front().children.front().value, "1");
    // Assigning a child to its own parent keeps the child's content.
    root = root.children.front();
    // The source lay inside the children being replaced, so the assignment has to take its content
    // before it drops them.
    EXPECT_EQ(root.name, "G");
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children.front().value, "1");
}

TEST(XmlTag, DeepNestingEndsAsText)
{
    std::string open, close;
    // Each level has its own name, since an element nested in one of the same name would end at
    // the first matching end tag.
    for (int i = 0; i < 20000; ++i)
        open += "<e" + std::to_string(i) + ">";
    for (int i = 20000; i-- > 0;)
        close += "</e" + std::to_string(i) + ">";
    XMLTag root;
    root.Load(open + "x" + close);
    // Goes down by pointer, not recursion; the deepest element has no children because what lies
    // below the limit stays as its text.
    unsigned depth = 0;
    for (XMLTag *t = &root; !t->children.empty(); t = &t->children.front())
        ++depth;
    EXPECT_EQ(depth, XMLTag::kMaxDepth);
    // Many unclosed start tags end quickly too.
    std::string unclosed = "<R>";
    for (int i = 0; i < 20000; ++i)
        unclosed += "<a" + std::to_string(i) + ">";
    root.Load(unclosed + "</R>");
    // The first child has no end tag, which ends the scan of R; the tree from the deep load is
    // gone as well.
    EXPECT_TRUE(root.children.empty());
}

class XmlFile : public ::testing::Test {
protected:
    TempDir dir;
    // Initialized from dir, so it must stay declared after it. The file itself is not created
    // here.
    std::string path = dir.file("cfg");
    // Exactly as Store writes this tree, so a file stored unchanged and one never touched both
    // compare equal to it.
    static constexpr char kText[] = "<R>\n\t<A>1</A>\n</R>\n";
};

TEST_F(XmlFile, LoadEditStore)
{
    writeText(path, "<R><A>1</A></R>");
    XML xml(path.c_str());
    EXPECT_TRUE(xml.needsLoad);
    xml.Load();
    EXPECT_FALSE(xml.needsLoad);
    xml.root.Add(XMLTag("B", "x&y"));
    // A second Load keeps the edits.
    xml.Load();
    ASSERT_EQ(xml.root.children.size(), 2u);
    xml.Store();
    EXPECT_TRUE(xml.needsLoad);
    EXPECT_EQ(readText(path), "<R>\n\t<A>1</A>\n\t<B>x&amp;y</B>\n</R>\n");
    EXPECT_EQ(xml.text, readText(path));
    // Every store needs a fresh load.
    try {
        xml.Store();
        FAIL() << "a second store went through";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "locked");
    }
}

TEST_F(XmlFile, FileErrors)
{
    auto message = [](auto &&op) {
        try {
            op();
        } catch (const std::runtime_error &e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    XML missing(path.c_str());
    EXPECT_EQ(message([&] { missing.Load(); }), "file not found");
    EXPECT_TRUE(missing.needsLoad);
    EXPECT_EQ(message([&] { missing.Store(); }), "locked");
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // A link is never followed, so its target is neither read nor written.
    const std::string target = dir.file("target");
    writeText(target, kText);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    XML linked(path.c_str());
    EXPECT_EQ(message([&] { linked.Load(); }), "file not found");
    XML other(target.c_str());
    other.Load();
    // Loading through the link would fail at once, so the tree comes from the real file and the
    // path is switched afterwards; that way Store gets past its check for a load and reaches the
    // open.
    other.path = path;
    other.root.Add(XMLTag("B", "2"));
    EXPECT_EQ(message([&] { other.Store(); }), "open failed");
    EXPECT_EQ(readText(target), kText);
}

TEST_F(XmlFile, StoreRecreatesADeletedFilePrivate)
{
    writeText(path, kText);
    XML xml(path.c_str());
    xml.Load();
    ASSERT_EQ(unlink(path.c_str()), 0);
    xml.Store();
    EXPECT_EQ(readText(path), kText);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(XmlFile, ShorterTextLeavesNoTail)
{
    writeText(path, "<R><A>a long value that the next store drops</A><B>2</B></R>");
    XML xml(path.c_str());
    xml.Load();
    xml.root.Del(xml.root.children.front());
    xml.Store();
    EXPECT_EQ(readText(path), "<R>\n\t<B>2</B>\n</R>\n");
}

// A child process that holds the file's lock until it is killed.
class LockHolder {
public:
    // The child opens the file itself, after the fork, so the flock belongs to its own open file
    // description and goes when the child dies. The constructor waits for one byte over the pipe,
    // so the lock is held, or known to have failed, before the test goes on.
    explicit LockHolder(const std::string &path)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(path.c_str(), O_RDONLY);
            const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
            const char c = locked ? 'L' : 'F';
            (void)!write(fds[1], &c, 1);
            // pause returns after a handled signal, and the child must not run on into the test's
            // code.
            for (;;)
                pause();
        }
        // With this end still open, the read would see no end of the pipe if the child died before
        // writing, and would block.
        close(fds[1]);
        char c = 0;
        locked_ = pid_ > 0 && read(fds[0], &c, 1) == 1 && c == 'L';
        close(fds[0]);
    }
    ~LockHolder() { release(); }
    void release()
    {
        // kill with -1 would signal every process within reach, so the id is checked first and
        // reset afterwards, which lets the destructor follow an explicit release. Once waitpid
        // returns, the child and its lock are gone.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool locked() const { return locked_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

// The one real-time case: the default wait gives up after about three
// seconds while another process holds the lock for longer.
TEST_F(XmlFile, BusyFileAfterTheDefaultWait)
{
    writeText(path, kText);
    XML xml(path.c_str());
    xml.Load();
    xml.root.Add(XMLTag("B", "2"));
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    // The holder keeps the lock past the whole wait (which counts tries, so
    // a loaded machine only makes it longer).
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    try {
        xml.Store();
    } catch (const std::runtime_error &e) {
        error = e.what();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    holder.release();
    EXPECT_EQ(error, "file busy");
    EXPECT_GE(waited, std::chrono::milliseconds(3000));
    EXPECT_EQ(readText(path), kText);
    // A failed store keeps the loaded tree for the next try.
    EXPECT_FALSE(xml.needsLoad);
    xml.Store();
    EXPECT_EQ(readText(path), "<R>\n\t<A>1</A>\n\t<B>2</B>\n</R>\n");
}

TEST_F(XmlFile, WaitsForAShortLock)
{
    writeText(path, kText);
    // Has to give up while the lock is still held; the patient setting below has to outlast the 50
    // ms until the release.
    XML::LockRetry quick{2, 1000};
    {
        LockHolder holder(path);
        ASSERT_TRUE(holder.locked());
        XML busy(path.c_str(), quick);
        EXPECT_THROW(busy.Load(), std::runtime_error);
        EXPECT_TRUE(busy.needsLoad);
        std::thread release([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            holder.release();
        });
        XML patient(path.c_str(), XML::LockRetry{1000, 1000});
        // An exception leaving the scope here would destroy the unjoined thread and end the
        // process; the macro catches it, so join is reached.
        EXPECT_NO_THROW(patient.Load());
        // The thread uses holder by reference and changes its pid_, so it must finish before
        // holder is destroyed.
        release.join();
        EXPECT_EQ(patient.root.children.size(), 1u);
    }
}

// A write cut short (here by the file-size limit) puts the old text back.
TEST_F(XmlFile, FailedWriteKeepsTheOldText)
{
    writeText(path, kText);
    // The old text has 19 bytes and fits in the 64, the new one has 228 and does not, so the write
    // fails part-way while putting the old text back still works. The lambda runs in a child
    // process; its message and the file are what this one can check.
    const std::string error = vrt::test::errorUnderWriteLimit(64, [&] {
        XML xml(path.c_str());
        xml.Load();
        xml.root.Add(XMLTag("B", std::string(200, 'b')));
        xml.Store();
    });
    EXPECT_EQ(error, "write failed");
    EXPECT_EQ(readText(path), kText);
}

} // namespace

} // namespace xml_test
