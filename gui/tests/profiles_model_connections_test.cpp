// The connection edits of the profile being edited: kept in memory until
// the profile is saved.
#include "profiles_model_home.h"

#include <gtest/gtest.h>

namespace profiles_model_connections_test {

using namespace profileshome;
using namespace UserInterface;

namespace {

// An index past the end gives an empty map instead of a crash, so a missing connection shows up as
// empty fields in the expectations that follow.
QVariantMap connectionOf(const QVariantMap &profile, int i)
{
    return profile["connections"].toList().value(i).toMap();
}

// Each row is a string list of name, address, port and note. Only the first entry is taken, which
// is enough to check the order.
QStringList namesOf(const QVariantList &rows)
{
    QStringList names;
    for (const auto &row : rows)
        names.append(row.toStringList().value(0));
    return names;
}

// A stored profile "office" with the connections "a" (TCP 443), "b" (UDP
// 4433) and "c" (TCP 8443), all to 10.0.0.1; row 0.
void storeOffice(Home &home)
{
    // Command 6 creates the profile and must come first, since each command 18 names it as the
    // owner of the connection it adds.
    home.run(6, bagOf({{PT_ACCOUNT_NAME, "office"}}));
    home.run(18, bagOf({{PT_OWNER_ACCOUNT, "office"}, {PT_SERVER_ADDRESS, "10.0.0.1"}, {PT_ACCOUNT_NAME, "a"}}));
    home.run(18, bagOf({{PT_OWNER_ACCOUNT, "office"}, {PT_SERVER_ADDRESS, "10.0.0.1"}, {PT_ACCOUNT_NAME, "b"}},
                       {{PT_CONNECTION_TYPE, 0}, {PT_UDP_PORT, 4433}}));
    home.run(18, bagOf({{PT_OWNER_ACCOUNT, "office"}, {PT_SERVER_ADDRESS, "10.0.0.1"}, {PT_ACCOUNT_NAME, "c"}},
                       {{PT_TCP_PORT, 8443}}));
}

} // namespace

TEST(ProfilesModelConnections, AddToNewProfileByTransport)
{
    PROFILES_IN_FRESH_HOME([](Home &) {
        // The type picks which port the text sets, and the other port keeps its default, TCP 443
        // or UDP 4433. Text that is no number gives 0. In the last case 0x101 has the low byte 1,
        // so it means TCP, and 70000 - 65536 leaves 4464.
        struct Case {
            int type;
            const char *port;
            int tcp;
            int udp;
            int protocol;
        } cases[] = {
            {1, "8443", 8443, 4433, 1},
            {0, "8443", 443, 8443, 0},
            {1, "not a port", 0, 4433, 1},
            {0x101, "70000", 4464, 4433, 1}, // the low byte of the type, 16 bits of the port
        };
        for (const auto &c : cases) {
            RecordingModel model;
            // Row -1 stands for the profile that is being created and has no row in the list yet.
            model.setCurrentProfile(-1);
            model.addConnection(-1, "srv", "10.0.0.1", c.port, c.type, "first");
            const QVariantMap map = connectionOf(model.get(-1), 0);
            EXPECT_EQ(map["tcpPort"].toInt(), c.tcp) << c.port;
            EXPECT_EQ(map["udpPort"].toInt(), c.udp) << c.port;
            EXPECT_EQ(map["protocol"].toInt(), c.protocol) << c.port;
            EXPECT_EQ(map["connectionName"].toString(), "srv");
            EXPECT_EQ(map["note"].toString(), "first");
            EXPECT_EQ(map["attemptsCount"].toInt(), 5);
            // The row shows a single port, that of the transport in use: for type 0 with "8443" it
            // is the UDP port 8443, not the TCP port 443.
            EXPECT_EQ(model.getConnections(),
                      (QVariantList{QStringList{"srv", "10.0.0.1", QString::number(c.protocol ? c.tcp : c.udp),
                                                "first"}}));
        }
    });
}

TEST(ProfilesModelConnections, HasConnectionComparesTheActivePort)
{
    PROFILES_IN_FRESH_HOME([](Home &home) {
        storeOffice(home);
        RecordingModel model;
        model.setCurrentProfile(0);
        // The name is that of the connection being edited, and the entry with that name is left
        // out of the comparison; an empty name leaves out none. 65979 would become 443 if it were
        // cut to 16 bits and so match "a", but here an oversized port counts as 0, unlike in
        // addConnection().
        struct Case {
            const char *name;
            const char *address;
            const char *port;
            bool expected;
        } cases[] = {
            {"", "10.0.0.1", "443", true},       // "a" by its TCP port
            {"", "10.0.0.1", "4433", true},      // "b" by its UDP port
            {"", "10.0.0.1", "8443", true},      // "c"
            {"a", "10.0.0.1", "443", false},     // its own entry
            {"b", "10.0.0.1", "443", true},      // "a" stands there
            {"", "10.0.0.2", "443", false},      // another address
            {"", "10.0.0.1", "65979", false},    // no 16-bit number: 0
            {"", "10.0.0.1", "x", false},
        };
        for (const auto &c : cases)
            EXPECT_EQ(model.hasConnection(0, c.name, c.address, c.port), c.expected)
                << c.name << " " << c.address << ":" << c.port;
        // A new profile's own list.
        model.setCurrentProfile(-1);
        // The list of the new profile starts empty, so the stored "a" of "office" with the same
        // address and port does not count.
        EXPECT_FALSE(model.hasConnection(-1, "", "10.0.0.1", "443"));
        // Type 0 puts 443 into the UDP port and replaces the default 4433, which is why the last
        // check with 4433 finds nothing.
        model.addConnection(-1, "u", "10.0.0.1", "443", 0, "");
        EXPECT_TRUE(model.hasConnection(-1, "", "10.0.0.1", "443"));
        EXPECT_FALSE(model.hasConnection(-1, "u", "10.0.0.1", "443"));
        EXPECT_FALSE(model.hasConnection(-1, "", "10.0.0.1", "4433"));
    });
}

TEST(ProfilesModelConnections, ChangeMoveAndRemoveInMemory)
{
    PROFILES_IN_FRESH_HOME([](Home &home) {
        storeOffice(home);
        RecordingModel model;
        model.setProfileLocked(true);
        model.setCurrentProfile(0);
        EXPECT_EQ(namesOf(model.getConnections()), (QStringList{"a", "b", "c"}));

        // Change: the port of the given transport, the other kept.
        model.setConnectionParams(0, "b", "10.0.0.9", "5000", 1, "changed");
        QVariantMap b = connectionOf(model.get(0), 1);
        EXPECT_EQ(b["address"].toString(), "10.0.0.9");
        EXPECT_EQ(b["tcpPort"].toInt(), 5000);
        EXPECT_EQ(b["udpPort"].toInt(), 4433);
        EXPECT_EQ(b["protocol"].toInt(), 1);
        EXPECT_EQ(b["note"].toString(), "changed");

        // Moves at the ends change nothing.
        model.upConnection(0, 0);
        EXPECT_EQ(namesOf(model.getConnections()), (QStringList{"a", "b", "c"}));
        model.downConnection(0, 2);
        EXPECT_EQ(namesOf(model.getConnections()), (QStringList{"a", "b", "c"}));
        // A move swaps a connection with its neighbour: row 2 going up turns a, b, c into a, c, b,
        // and then row 0 going down gives c, a, b.
        model.upConnection(0, 2);
        EXPECT_EQ(namesOf(model.getConnections()), (QStringList{"a", "c", "b"}));
        model.downConnection(0, 0);
        EXPECT_EQ(namesOf(model.getConnections()), (QStringList{"c", "a", "b"}));

        // A stored connection stays until the save.
        model.removeConnection(0, "a");
        // The removal is only noted for the save, so "a" is still listed both here and in the
        // profile's map.
        EXPECT_EQ(namesOf(model.getConnections()), (QStringList{"c", "a", "b"}));
        EXPECT_EQ(model.get(0)["connections"].toList().size(), 3);
        // None of the edits so far has sent a command, and the configuration still holds the
        // original order and all three connections.
        EXPECT_TRUE(model.sent.empty());
        EXPECT_EQ(connectionNames("office"), (std::vector<std::string>{"a", "b", "c"}));

        // Selecting the profile again forgets the removal.
        model.setCurrentProfile(0);
        model.setProfileLocked(false);
        // Saving with an empty map still sends whatever connection edits are pending. A removal
        // that was still remembered would appear as command 20, so its absence proves that
        // selecting the profile dropped it.
        EXPECT_TRUE(model.set(0, {}));
        EXPECT_EQ(model.timesSent(20), 0);
    });
}

TEST(ProfilesModelConnections, SameNamesInANewProfile)
{
    PROFILES_IN_FRESH_HOME([](Home &) {
        RecordingModel model;
        model.setCurrentProfile(-1);
        // Names are not required to be unique while the profile is new, so both entries are
        // accepted.
        model.addConnection(-1, "twin", "10.0.0.1", "443", 1, "first");
        model.addConnection(-1, "twin", "10.0.0.2", "443", 1, "second");
        // With two entries of one name, the change goes to the one added last: "first" keeps its
        // note and the second gets the new address.
        model.setConnectionParams(-1, "twin", "10.0.0.3", "444", 1, "changed");
        EXPECT_EQ(connectionOf(model.get(-1), 0)["note"].toString(), "first");
        EXPECT_EQ(connectionOf(model.get(-1), 1)["address"].toString(), "10.0.0.3");
        // The removal takes the earlier entry instead, so the one that stays is the entry changed
        // above. It disappears at once, as nothing is stored that would have to wait for a save.
        model.removeConnection(-1, "twin");
        const QVariantList left = model.get(-1)["connections"].toList();
        ASSERT_EQ(left.size(), 1);
        EXPECT_EQ(left[0].toMap()["address"].toString(), "10.0.0.3");
        // A name that is not in the list leaves it untouched.
        model.removeConnection(-1, "none");
        EXPECT_EQ(model.get(-1)["connections"].toList().size(), 1);
    });
}

} // namespace profiles_model_connections_test
