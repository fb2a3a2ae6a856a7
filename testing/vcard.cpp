/*
 * Plays a smart card to vpcd over a loopback TCP connection. VirtualCard's thread reads
 * length-prefixed messages, handles one-byte control codes itself and passes the rest to a test's
 * override or to the CardModel, logging each exchange. FileSystemCard keeps a tree of nodes with a
 * current folder, a current file and a login state; RutokenCard and ETokenCard translate their own
 * command sets into its operations and answer with status words. One mutex guards model, log and
 * override, because tests look at them while the thread serves.
 */
#include "vcard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vrt::test {

namespace {

// vpcd sends a message's length and its bytes in two writes: acknowledging
// at once keeps Nagle's algorithm from holding the second back for the
// delayed acknowledgement of the first.
void ackNow(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// Loops because a stream read may return only part of what was asked. False means the connection
// closed or read failed, with the buffer perhaps partly filled; n of 0 succeeds without reading.
bool readFull(int fd, uint8_t *p, size_t n)
{
    while (n) {
        // Repeated before every read, since Linux does not keep TCP_QUICKACK set for good.
        ackNow(fd);
        ssize_t r = read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Sends the length, high byte first, and the payload from one buffer: 258 bytes are preceded by 01
// 02. The payload must not exceed 65535 bytes, the most the two length bytes can tell.
bool writeFrame(int fd, const Bytes &payload)
{
    Bytes frame{static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    const uint8_t *p = frame.data();
    size_t n = frame.size();
    while (n) {
        // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that would end
        // the test program.
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A short APDU taken apart: the data (Lc 0 with 256 bytes behind it counts
// as 256) and Le (0 means 256; absent gives -1).
struct Apdu {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;
    int le = -1;
    bool valid = false;
};

// Tells the forms apart by length alone. 00 A4 00 00 02 3F 00 has 5 + 2 bytes, so it carries the
// data 3F 00 and no Le; one byte more would be Le. A length that fits neither leaves valid false,
// and the cards answer 6700.
Apdu parse(const Bytes &a)
{
    Apdu out;
    if (a.size() < 4)
        return out;
    out.cla = a[0], out.ins = a[1], out.p1 = a[2], out.p2 = a[3];
    if (a.size() == 4) {
        out.valid = true;
    } else if (a.size() == 5) {
        // With five bytes in all the fifth is Le; in longer commands it is Lc.
        out.le = a[4] ? a[4] : 256;
        out.valid = true;
    } else {
        size_t lc = a[4] ? a[4] : 256;
        if (a.size() == 5 + lc || a.size() == 6 + lc) {
            out.data.assign(a.begin() + 5, a.begin() + 5 + static_cast<long>(lc));
            if (a.size() == 6 + lc)
                out.le = a[5 + lc] ? a[5 + lc] : 256;
            out.valid = true;
        }
    }
    return out;
}

// Simple TLVs: one-byte tag, one-byte length.
std::map<uint8_t, Bytes> simpleTLVs(const uint8_t *p, size_t n)
{
    // A repeated tag keeps its last value. An element running past the end stops the walk, and
    // those before it are kept.
    std::map<uint8_t, Bytes> out;
    for (size_t i = 0; i + 2 <= n;) {
        size_t l = p[i + 1];
        if (i + 2 + l > n)
            break;
        out[p[i]] = Bytes(p + i + 2, p + i + 2 + l);
        i += 2 + l;
    }
    return out;
}

} // namespace

// ---- VirtualCard

VirtualCard::VirtualCard(CardModel &model, int port) : model_(model)
{
    // Tries for up to ten seconds, so the listener may come up after this object is made. Each
    // attempt takes a new socket, and fd_ is set only once one is connected.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fd_ < 0 && std::chrono::steady_clock::now() < deadline) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            int one = 1;
            // Sends small answers at once instead of letting Nagle's algorithm hold them back.
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = s;
            break;
        }
        if (s >= 0)
            close(s);
        usleep(10000);
    }
    // Without a connection or a wake pipe no thread starts, and the destructor then has only
    // descriptors to close.
    if (fd_ < 0 || pipe2(wake_, O_CLOEXEC) != 0)
        return;
    // Started last, because serve reads fd_ and wake_ without the lock.
    thread_ = std::thread([this] { serve(); });
}

VirtualCard::~VirtualCard()
{
    if (thread_.joinable()) {
        char c = 0;
        // The byte ends the endless poll in serve. The descriptors are closed only after the join,
        // so the thread does not poll a number that is closed or already reused.
        if (write(wake_[1], &c, 1) != 1) {
        }
        thread_.join();
    }
    for (int fd : {fd_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
}

// The thread's loop. It ends when the wake pipe has a byte, when the connection closes or when an
// answer cannot be written; an interrupted poll is simply tried again.
void VirtualCard::serve()
{
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        // Looked at before the socket, so that destruction goes ahead of a waiting message.
        if (fds[1].revents)
            return;
        uint8_t head[2];
        if (!readFull(fd_, head, 2))
            return;
        Bytes message(get16(head));
        if (!readFull(fd_, message.data(), message.size()))
            return;
        // One byte is a control code; an APDU has at least four, so the two cannot be confused.
        // Only the ATR request gets an answer, and unknown codes are ignored.
        if (message.size() == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            switch (message[0]) {
            case 0: // power off
                model_.reset();
                break;
            case 1: // power on
            case 2: // reset
                model_.reset();
                // Power on and reset are counted, power off is not.
                ++resets_;
                break;
            case 4: // ATR
                if (!writeFrame(fd_, model_.atr()))
                    return;
                break;
            }
            continue;
        }
        Bytes response;
        {
            // The lock ends before the answer is written, so a slow socket does not hold up a test
            // that reads the log.
            std::lock_guard<std::mutex> lock(mutex_);
            std::optional<Bytes> answer;
            // An override that returns nothing lets the model answer. When it does answer, the
            // model never sees the command and its state stays as it was. It runs under mutex_, so
            // it must not call back into this VirtualCard's locking methods.
            if (override_)
                answer = override_(message);
            response = answer ? *answer : model_.process(message);
            // Logged before it is sent, so whoever has received the answer finds the exchange in
            // the log.
            apdus_.push_back({message, response});
        }
        if (!writeFrame(fd_, response))
            return;
    }
}

std::vector<ApduRecord> VirtualCard::apdus() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return apdus_;
}

// Takes no lock of its own: apdus() locks and returns a copy, and mutex_ cannot be taken twice by
// one thread.
std::vector<Bytes> VirtualCard::commands() const
{
    std::vector<Bytes> out;
    for (const auto &r : apdus())
        out.push_back(r.command);
    return out;
}

// Empties the log only; the reset count, the override and the model stay.
void VirtualCard::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    apdus_.clear();
}

void VirtualCard::setOverride(std::function<std::optional<Bytes>(const Bytes &)> answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    override_ = std::move(answer);
}

// Runs the callback under the lock, so a test can read or change the model between two commands.
// The callback must not call the other locking methods, which would deadlock.
void VirtualCard::inspect(const std::function<void()> &inspect) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    inspect();
}

// ---- FileSystemCard

FileSystemCard::Node *FileSystemCard::Node::child(uint16_t childID) const
{
    // Looks at direct children only; of two with the same ID the first added wins.
    for (const auto &c : children)
        if (c->id == childID)
            return c.get();
    return nullptr;
}

FileSystemCard::FileSystemCard(Bytes atr, uint16_t masterID, std::string user, std::string admin)
    : userPIN(std::move(user)), adminPIN(std::move(admin)), atr_(std::move(atr)), root_(std::make_unique<Node>())
{
    root_->id = masterID;
    root_->folder = true;
    currentFolder_ = root_.get();
}

// What a power cycle does: login and selection are lost, while the files and the count of PIN
// tries left survive.
void FileSystemCard::reset()
{
    loggedIn = false;
    currentFolder_ = root_.get();
    currentFile_ = nullptr;
}

// Paths start below the master folder, so an empty path gives the root. A missing ID, or a file in
// the middle of the path, gives null.
FileSystemCard::Node *FileSystemCard::find(const std::vector<uint16_t> &path) const
{
    Node *n = root_.get();
    for (uint16_t id : path) {
        if (!n->folder || !(n = n->child(id)))
            return nullptr;
    }
    return n;
}

// Makes the missing levels on the way and returns a folder already there unchanged. It is for a
// test's set-up, so neither login nor capacity is checked. The reference stays good while siblings
// are added, because the list holds pointers to the nodes.
FileSystemCard::Node &FileSystemCard::addFolder(const std::vector<uint16_t> &path)
{
    Node *n = root_.get();
    for (uint16_t id : path) {
        Node *c = n->child(id);
        if (!c) {
            auto made = std::make_unique<Node>();
            made->id = id;
            made->folder = true;
            made->parent = n;
            c = made.get();
            n->children.push_back(std::move(made));
        }
        n = c;
    }
    return *n;
}

// The path must have at least one ID, the last being the file's own; its folders are made as
// needed. An existing file of that ID is not replaced, and child() would go on finding the older
// one.
FileSystemCard::Node &FileSystemCard::addFile(const std::vector<uint16_t> &path, const Bytes &data, bool isPublic)
{
    std::vector<uint16_t> parentPath(path.begin(), path.end() - 1);
    Node &parent = addFolder(parentPath);
    auto made = std::make_unique<Node>();
    made->id = path.back();
    made->data = data;
    made->size = static_cast<uint16_t>(data.size());
    made->isPublic = isPublic;
    made->parent = &parent;
    Node &out = *made;
    parent.children.push_back(std::move(made));
    return out;
}

// Empty for a missing path and for a folder as well as for an empty file.
Bytes FileSystemCard::content(const std::vector<uint16_t> &path) const
{
    Node *n = find(path);
    return n && !n->folder ? n->data : Bytes();
}

void FileSystemCard::erase(const std::vector<uint16_t> &path)
{
    Node *n = find(path);
    // The root has no parent and is therefore never erased.
    if (!n || !n->parent)
        return;
    auto &list = n->parent->children;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == n) {
            if (currentFile_ == n)
                currentFile_ = nullptr;
            if (currentFolder_ == n)
                currentFolder_ = root_.get();
            list.erase(it);
            return;
        }
}

size_t FileSystemCard::usedBytes() const
{
    size_t total = 0;
    // A std::function rather than a plain lambda, because it has to call itself by name. Folders
    // made by create have size 0, so only file sizes add up.
    std::function<void(const Node &)> walk = [&](const Node &n) {
        total += n.size;
        for (const auto &c : n.children)
            walk(*c);
    };
    walk(*root_);
    return total;
}

Bytes FileSystemCard::sw(uint16_t status) { return Bytes{static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)}; }

Bytes FileSystemCard::withSW(Bytes data, uint16_t status)
{
    data.push_back(static_cast<uint8_t>(status >> 8));
    data.push_back(static_cast<uint8_t>(status));
    return data;
}

// The master ID can be chosen from anywhere, other IDs only among the current folder's children. A
// folder becomes current and drops the selected file; a file leaves the folder as it is. A failure
// changes nothing.
FileSystemCard::Node *FileSystemCard::selectByID(uint16_t id)
{
    if (id == root_->id) {
        currentFolder_ = root_.get();
        currentFile_ = nullptr;
        return root_.get();
    }
    Node *n = currentFolder_->child(id);
    if (!n)
        return nullptr;
    if (n->folder) {
        currentFolder_ = n;
        currentFile_ = nullptr;
    } else {
        currentFile_ = n;
    }
    return n;
}

// Takes two bytes per ID, high byte first, starting below the master folder: 66 66 50 00 is
// 0x6666, then 0x5000. Unlike selectByID it also moves the current folder to the file's parent.
FileSystemCard::Node *FileSystemCard::selectByPath(const Bytes &ids)
{
    if (ids.empty() || ids.size() % 2)
        return nullptr;
    std::vector<uint16_t> path;
    for (size_t i = 0; i < ids.size(); i += 2)
        path.push_back(get16(ids.data() + i));
    Node *n = find(path);
    if (!n)
        return nullptr;
    if (n->folder) {
        currentFolder_ = n;
        currentFile_ = nullptr;
    } else {
        currentFolder_ = n->parent;
        currentFile_ = n;
    }
    return n;
}

// Checks login, then a duplicate ID, then space, and the first that fails decides the status. With
// 900 bytes used and a capacity of 1000, a file of 200 is refused with 6A84. The new node is
// selected at once, so a write can follow without a select.
uint16_t FileSystemCard::create(uint16_t id, bool folder, uint16_t size, bool isPublic, const Bytes &attributes)
{
    if (!loggedIn)
        return 0x6982;
    if (currentFolder_->child(id))
        return 0x6A89;
    if (!folder && usedBytes() + size > capacity)
        return 0x6A84;
    auto made = std::make_unique<Node>();
    made->id = id;
    made->folder = folder;
    made->size = folder ? 0 : size;
    // A file has its full size from the start, filled with zeros; writeCurrent never makes it
    // longer.
    made->data.assign(made->size, 0);
    made->isPublic = isPublic;
    made->attributes = attributes;
    made->parent = currentFolder_;
    Node *n = made.get();
    currentFolder_->children.push_back(std::move(made));
    if (folder) {
        currentFolder_ = n;
        currentFile_ = nullptr;
    } else {
        currentFile_ = n;
    }
    return 0x9000;
}

// Removes only a direct child of the current folder, which can therefore not be the current folder
// itself. A folder that still has children is refused with 6985.
uint16_t FileSystemCard::removeChild(uint16_t id)
{
    if (!loggedIn)
        return 0x6982;
    auto &list = currentFolder_->children;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->id != id)
            continue;
        if ((*it)->folder && !(*it)->children.empty())
            return 0x6985;
        if (currentFile_ == it->get())
            currentFile_ = nullptr;
        list.erase(it);
        return 0x9000;
    }
    return 0x6A82;
}

// A read past the end is cut: from 10 bytes, offset 8 and length 256 give 2. An offset equal to
// the size succeeds with no bytes, and a greater one gives 6B00. On an error out is left alone.
uint16_t FileSystemCard::readCurrent(size_t offset, size_t length, Bytes &out) const
{
    if (!currentFile_)
        return 0x6986;
    if (!currentFile_->isPublic && !loggedIn)
        return 0x6982;
    if (offset > currentFile_->data.size())
        return 0x6B00;
    size_t end = std::min(currentFile_->data.size(), offset + length);
    out.assign(currentFile_->data.begin() + static_cast<long>(offset), currentFile_->data.begin() + static_cast<long>(end));
    return 0x9000;
}

// Needs a login even for a public file. The data must fit as a whole: 8 bytes at offset 10 of a
// 16-byte file end at 18, so nothing is written.
uint16_t FileSystemCard::writeCurrent(size_t offset, const Bytes &data)
{
    if (!currentFile_)
        return 0x6986;
    if (!loggedIn)
        return 0x6982;
    if (offset + data.size() > currentFile_->data.size())
        return 0x6B00;
    std::copy(data.begin(), data.end(), currentFile_->data.begin() + static_cast<long>(offset));
    return 0x9000;
}

// Both PINs draw on one counter. With 3 tries left a wrong PIN gives 63C2, then 63C1, then 6983,
// after which even the right PIN is refused. A right PIN before that restores the 3 tries.
uint16_t FileSystemCard::verify(const std::string &pin, bool user, const std::string &given)
{
    (void)user;
    if (userTries <= 0)
        return 0x6983;
    if (given == pin) {
        loggedIn = true;
        userTries = 3;
        return 0x9000;
    }
    --userTries;
    return userTries <= 0 ? 0x6983 : static_cast<uint16_t>(0x63C0 | userTries);
}

// ---- Рутокен

Bytes atrRutokenECP() { return fromHex("3B 8B 01 52 75 74 6F 6B 65 6E 20 44 53 20 C1"); }
Bytes atrRutokenS() { return fromHex("3B 6F 00 FF 00 56 72 75 54 6F 6B 6E 73 30 20 00 00 90 00"); }
Bytes atrEToken() { return fromHex("3B D5 18 00 81 31 FE 7D 80 73 C8 21 10 F4"); }
Bytes atrJaCarta() { return fromHex("3B DC 18 FF 81 91 FE 1F C3 80 73 C8 21 13 66 01 06 11 59 00 01 28"); }

// The flag s chooses the ATR and the master folder's ID, whose bytes are swapped between the two
// kinds, and later the byte order of file sizes.
RutokenCard::RutokenCard(bool s, std::string user)
    : FileSystemCard(s ? atrRutokenS() : atrRutokenECP(), s ? 0x003F : 0x3F00, std::move(user), "87654321"), s_(s)
{
}

// Describes a node as tagged values inside a 62 template. A file of size 0x0120 has 80 02 01 20,
// or 80 02 20 01 with sizeLowFirst; the ID is high byte first either way.
Bytes RutokenCard::fcp(const Node &node, bool sizeLowFirst)
{
    uint16_t size = node.size;
    Bytes inner{0x80, 0x02};
    if (sizeLowFirst)
        inner.insert(inner.end(), {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)});
    else
        inner.insert(inner.end(), {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    inner.insert(inner.end(), {0x82, 0x02, static_cast<uint8_t>(node.folder ? 0x38 : 0x01), 0x00});
    inner.insert(inner.end(), {0x83, 0x02, static_cast<uint8_t>(node.id >> 8), static_cast<uint8_t>(node.id)});
    inner.insert(inner.end(), {0x8A, 0x01, 0x05});
    Bytes out{0x62, static_cast<uint8_t>(inner.size())};
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

// Picks the operation by class and instruction byte; a malformed command gives 6700 and an unknown
// one 6D00.
Bytes RutokenCard::process(const Bytes &raw)
{
    Apdu a = parse(raw);
    if (!a.valid)
        return sw(0x6700);
    // P2 0C asks for the status alone, without the description. The node has been selected by then
    // in both cases.
    auto selected = [&](Node *n) { return !n ? sw(0x6A82) : a.p2 == 0x0C ? sw(0x9000) : withSW(fcp(*n, s_), 0x9000); };
    if (a.cla == 0x00 && a.ins == 0xA4) {
        if (a.p1 == 0x08)
            return selected(selectByPath(a.data));
        if (a.p1 != 0x00)
            return sw(0x6A82);
        // Selects the sibling after the given ID; the last one gives 6A82, which ends a listing.
        // As selectByID enters a folder, the caller has to select the parent again before asking
        // for that folder's next sibling.
        if (a.p2 == 0x06 && a.data.size() == 2) {
            auto &list = currentFolder_->children;
            uint16_t after = get16(a.data.data());
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i]->id == after)
                    return i + 1 < list.size() ? selected(selectByID(list[i + 1]->id)) : sw(0x6A82);
            return sw(0x6A82);
        }
        // No ID means the first child, the start of such a listing.
        if (a.data.empty())
            return currentFolder_->children.empty() ? sw(0x6A82) : selected(selectByID(currentFolder_->children.front()->id));
        if (a.data.size() != 2)
            return sw(0x6A87);
        return selected(selectByID(get16(a.data.data())));
    }
    if (a.cla == 0x00 && a.ins == 0xB0) {
        Bytes out;
        uint16_t status = readCurrent(static_cast<size_t>(a.p1 << 8 | a.p2), a.le < 0 ? 256 : static_cast<size_t>(a.le), out);
        return withSW(out, status);
    }
    if (a.cla == 0x00 && a.ins == 0xD6)
        return sw(writeCurrent(static_cast<size_t>(a.p1 << 8 | a.p2), a.data));
    if (a.cla == 0x00 && a.ins == 0xE0) {
        if (a.data.size() < 2 || a.data[0] != 0x62 || a.data[1] + 2u != a.data.size())
            return sw(0x6A80);
        std::map<uint8_t, Bytes> f = simpleTLVs(a.data.data() + 2, a.data.size() - 2);
        // Indexing the map yields an empty value for an absent tag, so a missing field fails the
        // same length test as a wrong one.
        if (f[0x80].size() != 2 || f[0x82].size() != 2 || f[0x83].size() != 2 || f[0x86].empty())
            return sw(0x6A80);
        // Must match the order fcp writes: 20 01 is 0x0120 when s_ is set and 0x2001 otherwise.
        uint16_t size = s_ ? static_cast<uint16_t>(f[0x80][1] << 8 | f[0x80][0]) : get16(f[0x80].data());
        return sw(create(get16(f[0x83].data()), f[0x82][0] == 0x38, size, f[0x86][0] == 0x42, f[0x86]));
    }
    if (a.cla == 0x00 && a.ins == 0xE4)
        return a.data.size() == 2 ? sw(removeChild(get16(a.data.data()))) : sw(0x6A80);
    if (a.cla == 0x00 && a.ins == 0x20) {
        std::string given(a.data.begin(), a.data.end());
        return sw(verify(a.p2 == 0x02 ? userPIN : adminPIN, a.p2 == 0x02, given));
    }
    if (a.cla == 0x80 && a.ins == 0x40) {
        loggedIn = false;
        return sw(0x9000);
    }
    return sw(0x6D00);
}

// ---- eToken

ETokenCard::ETokenCard(std::string user) : FileSystemCard(atrEToken(), 0x3F00, std::move(user), "0987654321")
{
    salt = randomBytes(20, 0x5A17);
    // The salt is a public file, so it can be read before login. addFile is used because create
    // would demand a login.
    addFile({0x6666, 0x5000, 0x000F}, salt, true);
}

// Kind, ID and size under the tags 01, 02 and 03, which the create command 80 16 also uses.
Bytes ETokenCard::itemRecord(const Node &node)
{
    return Bytes{0x01, 0x01, static_cast<uint8_t>(node.folder ? 1 : 2),
                 0x02, 0x02, static_cast<uint8_t>(node.id >> 8), static_cast<uint8_t>(node.id),
                 0x03, 0x02, static_cast<uint8_t>(node.size >> 8), static_cast<uint8_t>(node.size)};
}

// Computes the login answer the card expects: a 24-byte key derived from PIN and salt by the
// PKCS#12 scheme with SHA-1, then the challenge encrypted with it under triple DES. Empty when
// either step fails.
Bytes ETokenCard::cryptogram(const std::string &pin, const Bytes &saltBytes, const Bytes &challenge)
{
    // The PIN as big-endian UTF-16 with its terminating zero (ASCII PINs).
    Bytes unipass;
    // "12" becomes 00 31 00 32, and the zero pair after the loop makes it 00 31 00 32 00 00.
    for (char c : pin) {
        unipass.push_back(0);
        unipass.push_back(static_cast<uint8_t>(c));
    }
    unipass.push_back(0);
    unipass.push_back(0);
    uint8_t key[24];
    if (!PKCS12_key_gen_uni(unipass.data(), static_cast<int>(unipass.size()), const_cast<uint8_t *>(saltBytes.data()),
                            static_cast<int>(saltBytes.size()), 3, 999, sizeof key, key, EVP_sha1()))
        return {};
    Bytes out(challenge.size() + 8);
    int n = 0, m = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Padding is off so that 8 bytes of challenge give 8 of cryptogram; with it a further block
    // would follow. The challenge's length must then be a multiple of 8.
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key, nullptr) && EVP_CIPHER_CTX_set_padding(ctx, 0) &&
              EVP_EncryptUpdate(ctx, out.data(), &n, challenge.data(), static_cast<int>(challenge.size())) &&
              EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return {};
    out.resize(static_cast<size_t>(n + m));
    return out;
}

Bytes ETokenCard::process(const Bytes &raw)
{
    static const Bytes kApplet = fromHex("A0 00 00 03 12 02 02");
    Apdu a = parse(raw);
    if (!a.valid)
        return sw(0x6700);
    auto selected = [&](Node *n) { return !n ? sw(0x6A82) : a.p2 == 0x0C ? sw(0x9000) : withSW(itemRecord(*n), 0x9000); };
    if (a.cla == 0x00 && a.ins == 0xA4) {
        if (a.p1 == 0x04) {
            // Only records the outcome; no other branch here depends on it.
            appletSelected = a.data == kApplet;
            return sw(appletSelected ? 0x9000 : 0x6A82);
        }
        if (a.p1 == 0x08)
            return selected(selectByPath(a.data));
        if (a.data.size() != 2)
            return sw(0x6A87);
        return selected(selectByID(get16(a.data.data())));
    }
    if (a.cla == 0x80 && a.ins == 0x01) {
        if (a.data.size() != 4 || a.data[0] != 0x09 || a.data[1] != 0x02)
            return sw(0x6A80);
        uint16_t after = get16(a.data.data() + 2);
        auto &list = currentFolder_->children;
        size_t start = 0;
        // An ID of 0 starts at the first child, another one just after the child it names. An
        // unknown ID leaves start past the end, which gives an empty page.
        if (after) {
            while (start < list.size() && list[start]->id != after)
                ++start;
            ++start;
        }
        Bytes ids;
        size_t i = start;
        // With three children and a pageSize of 2, the first page has two IDs and a last byte of
        // 1, the second has one ID and 0. The length field is one byte, so a page can hold at most
        // 127 IDs.
        for (; i < list.size() && ids.size() < 2 * pageSize; ++i)
            ids.insert(ids.end(), {static_cast<uint8_t>(list[i]->id >> 8), static_cast<uint8_t>(list[i]->id)});
        Bytes out{0x0A, static_cast<uint8_t>(ids.size())};
        out.insert(out.end(), ids.begin(), ids.end());
        out.insert(out.end(), {0x0B, 0x01, static_cast<uint8_t>(i < list.size() ? 1 : 0)});
        return withSW(out, 0x9000);
    }
    // The offset comes in the data field here, not in P1 and P2 as with 00 B0.
    if (a.cla == 0x80 && a.ins == 0x18) {
        if (a.data.size() != 4 || a.data[0] != 0x0E || a.data[1] != 0x02)
            return sw(0x6A80);
        Bytes out;
        uint16_t status = readCurrent(get16(a.data.data() + 2), a.le < 0 ? 256 : static_cast<size_t>(a.le), out);
        return withSW(out, status);
    }
    if (a.cla == 0x00 && a.ins == 0xB0) {
        Bytes out;
        uint16_t status = readCurrent(static_cast<size_t>(a.p1 << 8 | a.p2), a.le < 0 ? 256 : static_cast<size_t>(a.le), out);
        return withSW(out, status);
    }
    if (a.cla == 0x80 && a.ins == 0x16) {
        std::map<uint8_t, Bytes> f = simpleTLVs(a.data.data(), a.data.size());
        if (f[0x01].size() != 1 || f[0x02].size() != 2 || f[0x03].size() != 2 || f[0x04].size() != 8)
            return sw(0x6A80);
        uint16_t status = create(get16(f[0x02].data()), f[0x01][0] == 1, get16(f[0x03].data()), f[0x04][0] == 0x00, f[0x04]);
        // This card reports a duplicate ID as 6703; the other statuses of create pass through.
        return sw(status == 0x6A89 ? 0x6703 : status);
    }
    if (a.cla == 0x80 && a.ins == 0x15) {
        // 0E 02 00 10 10 02 AA BB writes AA BB at offset 16: the inner length 2 plus the 6 bytes
        // before it must equal the data's size.
        if (a.data.size() < 6 || a.data[0] != 0x0E || a.data[1] != 0x02 || a.data[4] != 0x10 || a.data[5] + 6u != a.data.size())
            return sw(0x6A80);
        return sw(writeCurrent(get16(a.data.data() + 2), Bytes(a.data.begin() + 6, a.data.end())));
    }
    if (a.cla == 0x00 && a.ins == 0xE4)
        return a.data.size() == 2 ? sw(removeChild(get16(a.data.data()))) : sw(0x6A80);
    if (a.cla == 0x80 && a.ins == 0x17) {
        challenge_ = Bytes(8);
        RAND_bytes(challenge_.data(), 8);
        // A copy that stays readable after the login attempt has cleared challenge_.
        lastChallenge = challenge_;
        return withSW(challenge_, 0x9000);
    }
    if (a.cla == 0x80 && a.ins == 0x11) {
        if (a.data.size() != 10 || a.data[0] != 0x10 || a.data[1] != 0x08 || challenge_.empty())
            return sw(0x6A80);
        bool user = a.p2 == 0x11;
        lastCryptogram.assign(a.data.begin() + 2, a.data.end());
        // The salt is read back from its file, so changing that file changes the expected answer.
        Bytes expected = cryptogram(user ? userPIN : adminPIN, content({0x6666, 0x5000, 0x000F}), challenge_);
        // A challenge serves one attempt, right or wrong; the next login has to ask for a new one.
        challenge_.clear();
        // Turns the comparison into a PIN that verify accepts or refuses, so the try counter and
        // the login state work as in a plain PIN check.
        std::string given = lastCryptogram == expected ? (user ? userPIN : adminPIN) : std::string("\x01");
        return sw(verify(user ? userPIN : adminPIN, user, given));
    }
    if (a.cla == 0x80 && a.ins == 0x09) {
        loggedIn = false;
        return sw(0x9000);
    }
    return sw(0x6D00);
}

} // namespace vrt::test
