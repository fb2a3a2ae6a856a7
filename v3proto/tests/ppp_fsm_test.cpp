// The negotiation automaton against its table, read from data: every
// (state, event) pair once, with the actions in the order they must run.
#include "ppp/ppp_fsm.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "v3_test_util.h"

#include <unistd.h>

namespace ppp_fsm_test {

namespace {

// Every callback appends its short tag to one list, so a test can compare both which actions ran
// and in what order. The tags are the words the table's rows use, while "left-opened" is added by
// the table test itself for rows that start in OPENED.
class Recorder : public PPP::Actions {
public:
    std::vector<std::string> calls;
    void thisLayerUp() override { calls.push_back("tlu"); }
    void thisLayerDown() override { calls.push_back("tld"); }
    void thisLayerStarted() override { calls.push_back("tls"); }
    void thisLayerFinished() override { calls.push_back("tlf"); }
    void initRestartCount() override { calls.push_back("irc"); }
    void zeroRestartCount() override { calls.push_back("zrc"); }
    void sendConfReq() override { calls.push_back("scr"); }
    void sendConfAck() override { calls.push_back("sca"); }
    void sendConfNakOrRej() override { calls.push_back("scn"); }
    void sendTermReq() override { calls.push_back("str"); }
    void sendTermAck() override { calls.push_back("sta"); }
    void sendCodeRej() override { calls.push_back("scj"); }
    void sendEchoReply() override { calls.push_back("ser"); }
    void onLeftOpenedState() override { calls.push_back("left-opened"); }
};

// Puts the automaton straight into the state a row starts from.
class TestFsm : public PPP::Fsm {
public:
    explicit TestFsm(PPP::Actions *a) : PPP::Fsm(a) {}
    // Bypasses the events, so nothing is recorded before the event under test and the list holds
    // that event's actions alone.
    void force(PPP::State s) { setState(s); }
};

// Relies on states and events being numbered from 0 without gaps, so that the position found is
// also the enumerator's value. An unknown name gives -1.
int indexOf(const std::string &name, bool event)
{
    for (int i = 0; i < (event ? PPP::eventCount : PPP::stateCount); ++i) {
        const char *n = event ? PPP::eventName(static_cast<PPP::Event>(i)) : PPP::stateName(static_cast<PPP::State>(i));
        if (name == n)
            return i;
    }
    return -1;
}

// The target state is filled in only for "->" rows; illegal and dropped rows name none.
struct Row {
    int line;
    PPP::State state;
    PPP::Event event;
    std::string kind; // "->", "illegal", "dropped"
    std::vector<std::string> actions;
    PPP::State next;
};

std::vector<Row> readTable()
{
    // The included file has to expand to string literals, since it stands as the initializer of
    // this array.
    static const char table[] =
#include "data/ppp_fsm_table.inc"
        ;
    std::istringstream in(table);
    std::vector<Row> rows;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Comment and blank lines count too, so the number in a failure message points at a line
        // of the table's text and not at a row index.
        ++n;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string st, ev, w;
        words >> st >> ev;
        Row r{n, static_cast<PPP::State>(indexOf(st, false)), static_cast<PPP::Event>(indexOf(ev, true)), "", {}, {}};
        EXPECT_GE(r.state, 0) << "line " << n;
        EXPECT_GE(r.event, 0) << "line " << n;
        while (words >> w) {
            if (w == "illegal" || w == "dropped") {
                r.kind = w;
            } else if (w == "->") {
                r.kind = w;
                words >> w;
                // "=" stands for the row's own state: a row in OPENED that ends in "-> =" expects
                // OPENED again.
                r.next = w == "=" ? r.state : static_cast<PPP::State>(indexOf(w, false));
            } else {
                // Any other word is an action tag, kept in the order written because that order is
                // compared later.
                r.actions.push_back(w);
            }
        }
        rows.push_back(r);
    }
    return rows;
}

TEST(PppFsm, EveryCellOfTheTable)
{
    std::vector<Row> rows = readTable();
    // The row count and the duplicate check below prove coverage together: as many distinct pairs
    // as states times events leaves no cell out.
    ASSERT_EQ(rows.size(), static_cast<size_t>(PPP::eventCount * PPP::stateCount));
    std::set<std::pair<int, int>> seen;
    for (const Row &r : rows) {
        SCOPED_TRACE("table line " + std::to_string(r.line));
        EXPECT_TRUE(seen.insert({r.state, r.event}).second) << "cell listed twice";
        Recorder rec;
        TestFsm fsm(&rec);
        fsm.force(r.state);
        if (r.kind == "illegal") {
            std::string message = std::string("illegal event ") + PPP::eventName(r.event) + " in state " +
                                  std::to_string(r.state);
            // Escape the regular expression's own characters in "TIMEOUT+".
            std::string pattern;
            for (char c : message) {
                if (c == '+' || c == '-')
                    pattern += '\\';
                pattern += c;
            }
            // The statement runs in a child process whose stderr is matched, so stdout is
            // redirected there first for the assertion text to be found. That text gives the event
            // by name but the state by number.
            EXPECT_DEATH((v3test::stdoutToStderr(), fsm.handleEvent(r.event)), "\\*\\*\\* Assert in .*" + pattern);
            continue;
        }
        // Drops text captured for earlier rows, which could otherwise satisfy the log check of
        // this one.
        v3test::clearCaptured();
        fsm.handleEvent(r.event);
        std::vector<std::string> expected = r.actions;
        if (r.state == PPP::OPENED)
            expected.push_back("left-opened"); // after every event in OPENED, whatever follows
        // A dropped event shows only in the log: the state stays and no callback runs, so the
        // expected list is not used here.
        if (r.kind == "dropped") {
            EXPECT_EQ(fsm.state(), r.state);
            EXPECT_TRUE(rec.calls.empty());
            EXPECT_TRUE(v3test::logged(std::string("event ") + PPP::eventName(r.event) + " dropped"));
            continue;
        }
        EXPECT_EQ(rec.calls, expected);
        EXPECT_EQ(fsm.state(), r.next);
    }
}

TEST(PppFsm, EventsOutsideTheRangeStopTheProcess)
{
    Recorder rec;
    PPP::Fsm fsm(&rec);
    EXPECT_DEATH((v3test::stdoutToStderr(), fsm.handleEvent(static_cast<PPP::Event>(17))), "illegal event 17");
}

// The two ways a layer starts: UP before OPEN, and OPEN before UP.
TEST(PppFsm, StartInEitherOrder)
{
    Recorder a;
    PPP::Fsm upFirst(&a);
    upFirst.handleEvent(PPP::UP);
    EXPECT_EQ(upFirst.state(), PPP::CLOSED);
    upFirst.handleEvent(PPP::OPEN);
    EXPECT_EQ(upFirst.state(), PPP::REQ_SENT);
    // The list spans both events. With UP first, "tls" does not run at all; with OPEN first, it
    // precedes the same two actions.
    EXPECT_EQ(a.calls, (std::vector<std::string>{"irc", "scr"}));

    Recorder b;
    PPP::Fsm openFirst(&b);
    openFirst.handleEvent(PPP::OPEN);
    EXPECT_EQ(openFirst.state(), PPP::STARTING);
    openFirst.handleEvent(PPP::UP);
    EXPECT_EQ(openFirst.state(), PPP::REQ_SENT);
    EXPECT_EQ(b.calls, (std::vector<std::string>{"tls", "irc", "scr"}));
}

} // namespace

} // namespace ppp_fsm_test
