// The connections of the profile being edited: changed in memory only, and
// written by the next save.
#include "models/ProfilesModel.h"

#include <algorithm>
#include <utility>

namespace {

// Edits a profile's connection list in memory and sends nothing to the engine. An edit asks
// targetConnections for its list, which is pendingConnections for index -1 or the loaded row's own
// vector, and changes it in place. Most edits then call getConnections, which rebuilds the rows
// handed to QML. Removing from a loaded profile differs: the name is only queued in
// removedConnectionNames. The lists, that queue and connectionsReordered are what the next set()
// turns into commands.
constexpr int kNewProfile = -1;

// Text that does not parse as a number gives 0. A larger number keeps its low 16 bits, so "65537"
// is stored as 1.
uint16_t portOf(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    return ok ? static_cast<uint16_t>(value) : 0;
}

// What hasConnection compares: a text that is no 16-bit number is 0.
uint16_t exactPortOf(const QString &text)
{
    bool ok = false;
    const ushort value = text.toUShort(&ok);
    return ok ? value : 0;
}

uint16_t activePort(const ConnectionConfigStruct &c)
{
    return c.tcp ? c.tcpPort : c.udpPort;
}

// Only the port of the chosen protocol is written. A connection with TCP port 443 that is switched
// to UDP 8443 keeps 443 in tcpPort, and both ports are sent at the next save.
void setPort(ConnectionConfigStruct &c, bool tcp, const QString &port)
{
    (tcp ? c.tcpPort : c.udpPort) = portOf(port);
}

} // namespace

std::vector<ConnectionConfigStruct> *ProfilesModel::targetConnections(int profileIndex)
{
    // The const form finds the list; the row is then reached through the
    // detaching access, since the list is written.
    if (!std::as_const(*this).targetConnections(profileIndex))
        return nullptr;
    return profileIndex == kNewProfile ? &pendingConnections : &profiles[profileIndex].connections;
}

// Callers must test for null: with three profiles loaded, 0 to 2 give a row's list, -1 the pending
// one, and 3 or -2 nothing.
const std::vector<ConnectionConfigStruct> *ProfilesModel::targetConnections(int profileIndex) const
{
    if (profileIndex == kNewProfile)
        return &pendingConnections;
    if (profileIndex < 0 || profileIndex >= profileCount())
        return nullptr;
    return &profiles[profileIndex].connections;
}

void ProfilesModel::addConnection(int profileIndex, const QString &connectionName, const QString &remoteAddress,
                                  const QString &remotePort, int connectionType, const QString &note)
{
    auto *list = targetConnections(profileIndex);
    if (!list)
        return;
    ConnectionConfigStruct c;
    c.name = connectionName.toStdString();
    c.serverAddressText = remoteAddress.toStdString();
    // Only the low byte of the type counts, so 1 and 257 both mean TCP and 0 means UDP.
    c.tcp = (connectionType & 0xff) == 1;
    setPort(c, c.tcp, remotePort);
    c.note = note.toStdString();
    list->push_back(c);
}

void ProfilesModel::setConnectionParams(int profileIndex, const QString &connectionName,
                                        const QString &remoteAddress, const QString &remotePort,
                                        int connectionType, const QString &note)
{
    if (auto *list = targetConnections(profileIndex)) {
        const std::string name = connectionName.toStdString();
        // Searched from the back, so of several connections with one name the latest added is
        // changed. The name itself is the search key and stays as it is.
        const auto found = std::find_if(list->rbegin(), list->rend(),
                                        [&](const ConnectionConfigStruct &c) { return c.name == name; });
        if (found != list->rend()) {
            found->serverAddressText = remoteAddress.toStdString();
            found->tcp = (connectionType & 0xff) == 1;
            setPort(*found, found->tcp, remotePort);
            found->note = note.toStdString();
        }
    }
    getConnections();
}

void ProfilesModel::removeConnection(int profileIndex, const QString &connectionName)
{
    if (profileIndex == kNewProfile) {
        const std::string name = connectionName.toStdString();
        const auto found = std::find_if(pendingConnections.begin(), pendingConnections.end(),
                                        [&](const ConnectionConfigStruct &c) { return c.name == name; });
        if (found != pendingConnections.end())
            pendingConnections.erase(found);
    } else {
        // The row's list is left whole until the engine has accepted the deletion in set(), which
        // erases the entry then.
        removedConnectionNames.append(connectionName);
    }
    getConnections();
    beginResetModel();
    endResetModel();
}

void ProfilesModel::upConnection(int profileIndex, int connectionIndex)
{
    auto *list = targetConnections(profileIndex);
    // The first entry cannot move up. Testing for less than 1 first also keeps a negative index
    // from becoming a huge size_t.
    if (connectionIndex < 1 || !list || static_cast<size_t>(connectionIndex) >= list->size())
        return;
    connectionsReordered = true;
    std::swap((*list)[connectionIndex - 1], (*list)[connectionIndex]);
    getConnections();
}

void ProfilesModel::downConnection(int profileIndex, int connectionIndex)
{
    connectionsReordered = true;
    auto *list = targetConnections(profileIndex);
    // Adding 1 on the left avoids subtracting from an unsigned size, which would wrap for an empty
    // list. With three entries, index 1 can move down and index 2 cannot.
    if (list && connectionIndex >= 0 && static_cast<size_t>(connectionIndex) + 1 < list->size())
        std::swap((*list)[connectionIndex], (*list)[connectionIndex + 1]);
    getConnections();
}

bool ProfilesModel::hasConnection(int profileIndex, const QString &connectionName, const QString &remoteAddress,
                                  const QString &remotePort) const
{
    const auto *list = targetConnections(profileIndex);
    if (!list)
        return false;
    const std::string name = connectionName.toStdString();
    const std::string address = remoteAddress.toStdString();
    const uint16_t port = exactPortOf(remotePort);
    return std::any_of(list->begin(), list->end(), [&](const ConnectionConfigStruct &c) {
        // The name must differ, so a connection being edited does not count as a duplicate of
        // itself. The port compared is that of the connection's active protocol.
        return c.serverAddressText == address && activePort(c) == port && c.name != name;
    });
}

QVariantList ProfilesModel::getConnections()
{
    connectionRows.clear();
    // The rows follow currentProfile, not the index an edit was given, so setCurrentProfile has to
    // run before edits of another profile show up here. An index outside the list yields no rows.
    if (const auto *list = targetConnections(currentProfile))
        for (const auto &c : *list)
            connectionRows.append(QStringList{QString::fromStdString(c.name),
                                              QString::fromStdString(c.serverAddressText),
                                              QString::number(activePort(c)), QString::fromStdString(c.note)});
    return connectionRows;
}
