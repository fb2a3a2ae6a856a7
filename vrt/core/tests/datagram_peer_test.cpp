// The scripted peer that the service tests put on the system's socket names
// loses no frame and answers every question it was scripted for: a payload
// that comes long after its header (a loaded machine), with another
// sender's frame between the two, still makes its frame; a question sent
// the moment the name is bound is answered; and whatever makes no frame is
// counted, so that a test relying on every frame can say so.
#include "datagram_peer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace datagram_peer_test {

namespace {

using vrt::test::DatagramPeer;
using vrt::test::PeerFrame;

std::string header(int32_t code, int32_t length)
{
    const int32_t words[2] = {code, length};
    return std::string(reinterpret_cast<const char *>(words), sizeof words);
}

// A name of this test's own that no socket holds yet.
std::string freshName(const char *what)
{
    static int made = 0;
    return "/tmp/vrt_peer_test_" + std::to_string(getpid()) + "_" + what + std::to_string(++made);
}

constexpr int32_t kMarker = 99;

TEST(ScriptedPeer, APayloadThatComesLateStillMakesItsFrame)
{
    DatagramPeer peer, late, other;
    ASSERT_TRUE(late.sendDatagram(peer.name(), header(5, 4)));
    ASSERT_TRUE(other.send(peer.name(), 6, "abc"));
    ASSERT_TRUE(peer.waitForFrames(1));
    // Several of the peer's wake-ups pass before the payload comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(late.sendDatagram(peer.name(), "wxyz"));
    ASSERT_TRUE(peer.waitForFrames(2));
    const std::vector<PeerFrame> frames = peer.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].code, 6);
    EXPECT_EQ(frames[0].payload, "abc");
    EXPECT_EQ(frames[0].from, other.name());
    EXPECT_EQ(frames[1].code, 5);
    EXPECT_EQ(frames[1].payload, "wxyz");
    EXPECT_EQ(frames[1].from, late.name());
    EXPECT_EQ(peer.dropped(), 0u);
}

TEST(ScriptedPeer, WhatMakesNoFrameIsCounted)
{
    struct Case {
        const char *what;
        std::vector<std::string> datagrams;
        size_t dropped;
        std::vector<int32_t> codes; // of the frames before the marker
    } cases[] = {
        {"a whole frame", {header(3, 2), "ok"}, 0, {3}},
        {"a frame without a payload", {header(3, 0)}, 0, {3}},
        {"an empty datagram after a frame without a payload", {header(3, 0), ""}, 0, {3}},
        {"a header of 5 bytes", {std::string(5, '\1')}, 1, {}},
        {"a header of a negative length", {header(3, -1)}, 1, {}},
        {"a header of a length above every frame's", {header(3, 2 << 20)}, 1, {}},
        {"a payload shorter than its header said", {header(3, 4), "ab"}, 1, {}},
        {"a payload longer than its header said", {header(3, 4), "abcdef"}, 1, {}},
        {"a header in place of a payload", {header(3, 4), header(4, 1), "z"}, 1, {4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DatagramPeer peer, sender;
        for (const std::string &datagram : c.datagrams)
            ASSERT_TRUE(sender.sendDatagram(peer.name(), datagram));
        ASSERT_TRUE(sender.send(peer.name(), kMarker));
        ASSERT_TRUE(peer.waitForFrames(c.codes.size() + 1));
        std::vector<int32_t> codes;
        for (const PeerFrame &frame : peer.frames())
            codes.push_back(frame.code);
        EXPECT_EQ(codes.back(), kMarker);
        codes.pop_back();
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(peer.dropped(), c.dropped);
    }
}

TEST(ScriptedPeer, AHeaderStillWaitingWhenThePeerClosesIsCounted)
{
    DatagramPeer peer, sender, other;
    ASSERT_TRUE(sender.sendDatagram(peer.name(), header(3, 4)));
    ASSERT_TRUE(other.send(peer.name(), kMarker));
    ASSERT_TRUE(peer.waitForFrames(1));
    EXPECT_EQ(peer.dropped(), 0u) << "a header that waits is not lost yet";
    peer.close();
    EXPECT_EQ(peer.dropped(), 1u);
}

// A service asks the moment it sees the name: the script given to the
// peer as it is made answers that first question.
TEST(ScriptedPeer, AQuestionSentAsTheNameIsBoundIsAnswered)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string name = freshName("asked");
        DatagramPeer asker;
        std::atomic<bool> asked{false};
        // Asks until the name takes the question, and no more.
        std::thread asking([&] {
            while (!asker.send(name, 34))
                std::this_thread::yield();
            asked = true;
        });
        DatagramPeer gui(name, {{34, {{35, "root"}}}});
        asking.join();
        ASSERT_TRUE(asked);
        ASSERT_TRUE(asker.waitForFrames(1)) << "the question went unanswered";
        const PeerFrame answer = asker.frames().front();
        EXPECT_EQ(answer.code, 35);
        EXPECT_EQ(answer.payload, "root");
        EXPECT_EQ(gui.frames().size(), 1u);
    }
}

} // namespace

} // namespace datagram_peer_test
