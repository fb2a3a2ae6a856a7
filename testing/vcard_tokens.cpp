/*
 * Models four smart cards that answer APDUs in memory. One keeps a flat table of numbered objects
 * with typed attributes; the other three translate their own command sets into the FileSystemCard
 * operations on a tree of folders and files. Each process call first splits off the command data,
 * then dispatches on the class, instruction and parameter bytes, and returns a response that ends
 * in a status word. The three JaCarta models refuse other commands until their applet is selected;
 * the ESMART ones need no such step. State carries over between calls: login and tries, the
 * current folder and file, the last selected node, and a file or response still pending.
 */
#include "vcard_tokens.h"

namespace vrt::test {

namespace {

// FileSystemCard has static members with these two names, which hide these versions inside the
// classes derived from it. A change here therefore does not reach the file-system cards.
Bytes sw(uint16_t status) { return Bytes{static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)}; }
Bytes withSW(Bytes data, uint16_t status)
{
    data.push_back(static_cast<uint8_t>(status >> 8));
    data.push_back(static_cast<uint8_t>(status));
    return data;
}

// Command data of a short or extended case 3/4 APDU; false when the
// lengths do not add up.
bool commandData(const Bytes &a, Bytes &data)
{
    // Five bytes or fewer leave no room for data: a fifth byte can only be the expected length, so
    // data stays empty and the call succeeds.
    data.clear();
    if (a.size() <= 5)
        return a.size() >= 4;
    size_t lc = a[4], start = 5;
    // A zero length byte followed by at least two more bytes marks the extended form, with a
    // two-byte length and the data from index 7. In the short form, 80 4C 60 00 04 plus four bytes
    // gives lc 4, start 5 and total size 9.
    if (lc == 0 && a.size() >= 7) {
        lc = static_cast<size_t>(a[5] << 8 | a[6]);
        start = 7;
    }
    // One byte after the data is accepted as the expected response length and ignored.
    if (a.size() != start + lc && a.size() != start + lc + 1)
        return false;
    data.assign(a.begin() + static_cast<long>(start), a.begin() + static_cast<long>(start + lc));
    return true;
}

// Simple TLVs: one-byte tag, one-byte length.
std::map<uint8_t, Bytes> simpleTLVs(const uint8_t *p, size_t n)
{
    // A repeated tag keeps its last value. An element whose length runs past the end stops the
    // parse, and the elements read before it are still returned, so callers must check that the
    // tags they need are present.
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

// Attribute types travel low byte first, unlike handles: 61 01 00 00 is 0x161. The top byte is
// widened before its shift so that a value such as 0x8000F11E does not shift into the sign bit of
// an int.
uint32_t typeLowFirst(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

const Bytes kAidGOST = fromHex("A0 00 00 04 48 01 01 01 06 02");
const Bytes kAidGOST2 = fromHex("A0 00 00 04 48 00 01 01");
const Bytes kAidLaser = fromHex("A0 00 00 01 64 4C 41 53 45 52 00 01");

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

} // namespace

JaCartaGOSTCard::JaCartaGOSTCard(std::string pin) : userPIN(std::move(pin)) {}

Bytes JaCartaGOSTCard::atr() const { return atrJaCarta(); }

// Stores one part of a named item and returns the handle of its describing object. With keyPart
// the value goes into a second, private object of class 3, and the describing object has no
// attribute 0x11 of its own. Its 0x161 still holds the size of the data in both cases.
uint16_t JaCartaGOSTCard::addPart(const Bytes &name, uint16_t part, const Bytes &data, bool keyPart, bool linkKey)
{
    uint16_t handle = nextHandle++;
    Object &o = objects[handle];
    // The identity is the name followed by the part number, high byte first: the name bytes 61 62
    // with part 1 give 61 62 00 01.
    Bytes identity = name;
    identity.push_back(static_cast<uint8_t>(part >> 8));
    identity.push_back(static_cast<uint8_t>(part));
    o.attributes[0x8000F11E] = identity;
    o.attributes[0x161] = Bytes{static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    if (!keyPart) {
        o.attributes[0x11] = data;
        return handle;
    }
    // The key object takes the next handle, so if the describing object got 5, this one is 6.
    // Without linkKey nothing in the describing object points to it.
    uint16_t key = nextHandle++;
    Object &k = objects[key];
    k.objectClass = 3;
    k.isPrivate = true;
    k.attributes[0x11] = data;
    // The link is written low byte first, the reverse of handles in commands and lists: key handle
    // 6 is stored as 06 00.
    if (linkKey)
        objects[handle].attributes[0x8000BADA] = Bytes{static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8)};
    return handle;
}

// Reads the value directly, without the login check that process applies. An unknown handle and an
// object without attribute 0x11 both give empty bytes, so the describing object of a key part
// reads as empty.
Bytes JaCartaGOSTCard::value(uint16_t handle) const
{
    auto o = objects.find(handle);
    if (o == objects.end())
        return {};
    auto v = o->second.attributes.find(0x11);
    return v == o->second.attributes.end() ? Bytes{} : v->second;
}

Bytes JaCartaGOSTCard::process(const Bytes &apdu)
{
    Bytes data;
    if (apdu.size() < 4 || !commandData(apdu, data))
        return sw(0x6700);
    const uint8_t cla = apdu[0], ins = apdu[1], p1 = apdu[2];
    if (cla == 0x00 && ins == 0xA4 && p1 == 0x04) {
        // The identifier must match in full. Selecting anything else also deselects the applet, so
        // later commands get 0x6D00 until it is selected again.
        appletSelected = data == kAidGOST;
        return sw(appletSelected ? 0x9000 : 0x6A82);
    }
    if (!appletSelected)
        return sw(0x6D00);
    if (cla != 0x80)
        return sw(0x6E00);
    // Looks up a handle sent high byte first, without adding an entry for an unknown one.
    auto object = [&](const uint8_t *p) -> Object * {
        auto o = objects.find(static_cast<uint16_t>(p[0] << 8 | p[1]));
        return o == objects.end() ? nullptr : &o->second;
    };
    switch (ins) {
    case 0x10: { // login
        // The second data byte is the PIN length and must account for all the rest: an eight-digit
        // PIN makes ten bytes with data[1] equal to 8. The first byte is not examined.
        if (data.size() < 2 || data[1] + 2u != data.size())
            return sw(0x6700);
        // Tested before the PIN is compared, so once the tries run out even the right PIN is
        // refused.
        if (userTries <= 0)
            return sw(0x00A4);
        if (std::string(data.begin() + 2, data.end()) != userPIN) {
            --userTries;
            // The attempt that uses up the last try already reports the blocked status. With three
            // tries left, three wrong PINs answer 0x00A0, 0x00A0 and 0x00A4.
            return sw(userTries <= 0 ? 0x00A4 : 0x00A0);
        }
        userTries = 3;
        loggedIn = true;
        return sw(0x9000);
    }
    case 0x15:
        loggedIn = false;
        return sw(0x9000);
    case 0x12:
        if (p1 == 0x10) { // list
            // The list is a zero byte, a two-byte count, then three bytes per object: handle and
            // class. Two objects make nine bytes before the status word.
            Bytes out{0x00, static_cast<uint8_t>(objects.size() >> 8), static_cast<uint8_t>(objects.size())};
            for (const auto &[handle, o] : objects) {
                out.push_back(static_cast<uint8_t>(handle >> 8));
                out.push_back(static_cast<uint8_t>(handle));
                out.push_back(o.objectClass);
            }
            return withSW(out, 0x9000);
        }
        if (p1 == 0x30) { // delete
            if (data.size() != 2)
                return sw(0x6700);
            if (!loggedIn)
                return sw(0x6982);
            // Only the named object goes; a key object linked from it through 0x8000BADA stays in
            // the table.
            return sw(objects.erase(static_cast<uint16_t>(data[0] << 8 | data[1])) ? 0x9000 : 0x6A88);
        }
        return sw(0x6B00);
    case 0x13:
        if (p1 == 0x20) { // get attribute
            if (data.size() != 6)
                return sw(0x6700);
            Object *o = object(data.data());
            if (!o)
                return sw(0x6A88);
            auto a = o->attributes.find(typeLowFirst(data.data() + 2));
            if (a == o->attributes.end())
                return sw(0x6A88);
            // Login guards just the value 0x11 of a private object; its other attributes can be
            // read without it. An absent attribute has already been answered with 0x6A88 by this
            // point.
            if (o->isPrivate && a->first == 0x11 && !loggedIn)
                return sw(0x6982);
            // The reply repeats the six request bytes, then gives a two-byte length and the value.
            // A three-byte value of type 0x11 in object 1 comes back as 00 01 11 00 00 00 00 03
            // and the three bytes.
            Bytes out(data.begin(), data.end());
            out.push_back(static_cast<uint8_t>(a->second.size() >> 8));
            out.push_back(static_cast<uint8_t>(a->second.size()));
            out.insert(out.end(), a->second.begin(), a->second.end());
            return withSW(out, 0x9000);
        }
        if (p1 == 0x30) { // set attribute
            // Handle, type and length take eight bytes, so a request of exactly eight with length
            // zero is valid and stores an empty value.
            if (data.size() < 8 || static_cast<size_t>(data[6] << 8 | data[7]) + 8 != data.size())
                return sw(0x6700);
            Object *o = object(data.data());
            if (!o)
                return sw(0x6A88);
            if (!loggedIn)
                return sw(0x6982);
            // Adds the attribute or replaces it whole. No other attribute follows the change, so
            // 0x161 keeps its earlier size when 0x11 is rewritten.
            o->attributes[typeLowFirst(data.data() + 2)] = Bytes(data.begin() + 8, data.end());
            return sw(0x9000);
        }
        return sw(0x6B00);
    default:
        return sw(0x6D00);
    }
}

// ---- JaCarta GOST 2

JaCartaGOST2Card::JaCartaGOST2Card(std::string pin) : FileSystemCard(atrJaCarta(), 0x3F00, std::move(pin), "1234567890") {}

// Clearing creating_ is enough to abandon an upload: the bytes left in pending_ cannot be reached
// until a new upload begins and overwrites them.
void JaCartaGOST2Card::reset()
{
    FileSystemCard::reset();
    appletSelected = false;
    selected_ = nullptr;
    creating_ = false;
}

// Nine bytes describe a node: identifier, 2 for a folder or 1 for a file, two zeros, size, two
// zeros. File 0x0102 of 300 bytes gives 01 02 01 00 00 01 2C 00 00.
Bytes JaCartaGOST2Card::item(const Node &node)
{
    return Bytes{static_cast<uint8_t>(node.id >> 8), static_cast<uint8_t>(node.id), static_cast<uint8_t>(node.folder ? 2 : 1), 0x00, 0x00,
                 static_cast<uint8_t>(node.size >> 8), static_cast<uint8_t>(node.size), 0x00, 0x00};
}

Bytes JaCartaGOST2Card::process(const Bytes &apdu)
{
    Bytes data;
    if (apdu.size() < 4 || !commandData(apdu, data))
        return sw(0x6700);
    const uint8_t cla = apdu[0], ins = apdu[1], p1 = apdu[2], p2 = apdu[3];
    if (cla == 0x00 && ins == 0xA4 && p1 == 0x04) {
        appletSelected = data == kAidGOST2;
        return sw(appletSelected ? 0x9000 : 0x6A82);
    }
    if (!appletSelected)
        return sw(0x6D00);
    if (cla != 0x80)
        return sw(0x6E00);
    // This applet has its own status for a missing login, so the ISO one from the shared file
    // operations is translated; other statuses pass unchanged.
    auto security = [](uint16_t status) { return status == 0x6982 ? uint16_t(0x6719) : status; };
    if (ins == 0x0A) { // login
        if (data.size() < 2 || data[1] + 2u != data.size())
            return sw(0x6700);
        if (userTries <= 0)
            return sw(0x6703);
        uint16_t status = verify(userPIN, true, std::string(data.begin() + 2, data.end()));
        // Statuses from verify are mapped to the applet's own: blocked becomes 0x6703, and any
        // other failure 0x6702.
        return sw(status == 0x9000 ? 0x9000 : status == 0x6983 ? 0x6703 : 0x6702);
    }
    if (ins == 0x38) {
        loggedIn = false;
        return sw(0x9000);
    }
    if (ins != 0x4C)
        return sw(0x6D00);
    // A failed selection clears selected_ too, so a delete sent after it answers 0x6714 instead of
    // removing the node selected earlier.
    auto found = [&](Node *n) {
        selected_ = n;
        return n ? withSW(item(*n), 0x9000) : sw(0x6714);
    };
    switch (p1) {
    case 0x80:
        if (p2 == 0x01)
            return found(selectByID(root_->id));
        if (p2 == 0x02)
            return found(selectByPath(data));
        if (p2 == 0x03 && data.size() == 2)
            return found(selectByID(get16(data.data())));
        return sw(0x6B00);
    case 0x70: {
        // Lists the current folder one item per command. With p2 zero the answer is the item after
        // the given identifier, otherwise the first. For children A and B, asking after A gives B,
        // and asking after B moves the index to 2 and ends with 0x6714. An unknown identifier ends
        // the same way.
        auto &list = currentFolder_->children;
        size_t i = 0;
        if (p2 == 0x00) {
            if (data.size() != 2)
                return sw(0x6700);
            while (i < list.size() && list[i]->id != get16(data.data()))
                ++i;
            ++i;
        }
        return i < list.size() ? withSW(item(*list[i]), 0x9000) : sw(0x6714);
    }
    case 0x60: {
        if (data.size() != 4)
            return sw(0x6700);
        Bytes out;
        uint16_t status = readCurrent(get16(data.data()), get16(data.data() + 2), out);
        return status == 0x9000 ? withSW(out, 0x9000) : sw(security(status));
    }
    case 0x10:
        if (data.size() != 2)
            return sw(0x6700);
        // Starts an upload of the announced size and drops any earlier one. No node exists yet,
        // and ranges that are never written stay zero.
        pending_.assign(get16(data.data()), 0);
        creating_ = true;
        return sw(0x9000);
    case 0x20: {
        if (!creating_ || data.size() < 4 || data[3] + 4u != data.size())
            return sw(0x6700);
        size_t offset = get16(data.data());
        // A chunk must lie wholly inside the announced size. With 16 bytes announced, eight bytes
        // at offset 8 fit, while eight at offset 9 would end at 17 and are refused.
        if (offset + data[3] > pending_.size())
            return sw(0x6700);
        std::copy(data.begin() + 4, data.end(), pending_.begin() + static_cast<long>(offset));
        return sw(0x9000);
    }
    case 0x30:
    case 0x40: {
        // A file can be created only after an upload was started; a folder needs none. The fourth
        // byte is the access value, and 0xB7 makes the item public.
        if (data.size() != 4 || data[2] != 0x0D || (p1 == 0x30 && !creating_))
            return sw(0x6700);
        const bool folder = p1 == 0x40;
        uint16_t status = create(get16(data.data()), folder, static_cast<uint16_t>(folder ? 0 : pending_.size()), data[3] == 0xB7, {data[3]});
        // create has made the new file current, so the uploaded bytes go straight into it; its
        // size was taken from the same buffer.
        if (status == 0x9000 && !folder)
            currentFile_->data = pending_;
        if (status == 0x9000 && folder)
            currentFolder_ = currentFolder_->parent; // the device selects it itself
        // Ends the upload whatever the outcome, and also when a folder was created in between.
        // After a failed file creation the client has to start the upload again.
        creating_ = false;
        return sw(status == 0x6A89 ? 0x6718 : security(status));
    }
    case 0x50: {
        // The master file has no parent to remove it from, so it is refused along with an empty
        // selection.
        if (!selected_ || selected_ == root_.get())
            return sw(0x6714);
        // removeChild works on the children of the current folder, so the parent is made current
        // for the call. After a successful delete the folder that was current stays so, unless it
        // was the deleted one, in which case the parent takes its place.
        Node *parent = selected_->parent;
        const uint16_t id = selected_->id;
        Node *keep = currentFolder_ == selected_ ? parent : currentFolder_;
        currentFolder_ = parent;
        uint16_t status = removeChild(id);
        currentFolder_ = status == 0x9000 ? keep : (keep == parent ? selected_ : keep);
        // The tree owned the node, so the pointer would dangle after the delete.
        if (status == 0x9000)
            selected_ = nullptr;
        return sw(security(status));
    }
    default:
        return sw(0x6B00);
    }
}

// ---- JaCarta PKI

JaCartaPKICard::JaCartaPKICard(std::string pin) : FileSystemCard(atrJaCarta(), 0x3F00, std::move(pin), "73957395")
{
    addFolder({0x3000, 0x3002, 0x5000});
}

// The names map is left alone: folder names belong to the stored tree, not to the session.
void JaCartaPKICard::reset()
{
    FileSystemCard::reset();
    appletSelected = false;
    selected_ = nullptr;
}

// The body is always 11 bytes: size, identifier and type. File 0x0102 of 300 bytes gives 62 0B 80
// 02 01 2C 83 02 01 02 87 01 01.
Bytes JaCartaPKICard::fcp(const Node &node)
{
    Bytes body{0x80, 0x02, static_cast<uint8_t>(node.size >> 8), static_cast<uint8_t>(node.size)};
    body.insert(body.end(), {0x83, 0x02, static_cast<uint8_t>(node.id >> 8), static_cast<uint8_t>(node.id)});
    body.insert(body.end(), {0x87, 0x01, static_cast<uint8_t>(node.folder ? 0x38 : 0x01)});
    Bytes out{0x62, static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes JaCartaPKICard::process(const Bytes &apdu)
{
    Bytes data;
    if (apdu.size() < 4 || !commandData(apdu, data))
        return sw(0x6700);
    const uint8_t cla = apdu[0], ins = apdu[1], p1 = apdu[2];
    if (cla == 0x00 && ins == 0xA4 && p1 == 0x04) {
        appletSelected = data == kAidLaser;
        return sw(appletSelected ? 0x9000 : 0x6A82);
    }
    if (!appletSelected)
        return sw(0x6D00);
    auto found = [&](Node *n) {
        selected_ = n;
        return n ? withSW(fcp(*n), 0x9000) : sw(0x6A82);
    };
    if (cla == 0x80 && ins == 0xA4) {
        if (p1 == 0x08) {
            // selectByPath starts below the master file, so a leading master identifier is
            // dropped: 3F 00 30 00 becomes 30 00. A path with nothing left selects the master file
            // itself.
            if (data.size() >= 2 && get16(data.data()) == root_->id)
                data.erase(data.begin(), data.begin() + 2);
            if (data.empty())
                return found(selectByID(root_->id));
            return found(selectByPath(data));
        }
        if (p1 == 0x00 && data.size() == 2)
            return found(selectByID(get16(data.data())));
        if (p1 == 0x04 && data.size() == 16) {
            // Looks for a 16-byte folder name among the children of the current folder only. The
            // count test comes first because indexing the map would add an empty entry for an
            // unnamed folder. When no name matches, selected_ keeps its value, unlike in the other
            // failed selections.
            for (auto &child : currentFolder_->children)
                if (child->folder && names.count(child.get()) && names[child.get()] == data)
                    return found(selectByID(child->id));
            return sw(0x6A82);
        }
        return sw(0x6B00);
    }
    if (cla == 0x80 && ins == 0x30) {
        // The header carries the number of children, and each follows as a four-byte element with
        // its identifier, so two children make 12 bytes.
        Bytes out{0xD1, 0x02, 0x00, static_cast<uint8_t>(currentFolder_->children.size())};
        for (auto &child : currentFolder_->children)
            out.insert(out.end(), {0xD2, 0x02, static_cast<uint8_t>(child->id >> 8), static_cast<uint8_t>(child->id)});
        return withSW(out, 0x9000);
    }
    if (cla == 0x80 && ins == 0x28) {
        loggedIn = false;
        return sw(0x9000);
    }
    if (cla == 0x00 && ins == 0x20 && p1 == 0x00)
        return sw(verify(userPIN, true, std::string(data.begin(), data.end())));
    if (cla == 0x00 && ins == 0xB0) {
        Bytes out;
        // A length byte of zero means 256, as does any command that is not exactly five bytes
        // long.
        size_t le = apdu.size() == 5 ? (apdu[4] ? apdu[4] : 256) : 256;
        const size_t offset = static_cast<size_t>(p1 << 8 | apdu[3]);
        uint16_t status = readCurrent(offset, le, out);
        if (status != 0x9000)
            return sw(status);
        // The applet announces what is left when it fits one byte.
        const size_t left = currentFile_->data.size() - offset - out.size();
        // Reading 256 bytes from the start of a 300-byte file leaves 44, so the status is 0x612C.
        // With 600 bytes, 344 remain, which does not fit one byte, and the status is 0x9000.
        return withSW(out, left > 0 && left < 0x100 ? static_cast<uint16_t>(0x6100 | left) : 0x9000);
    }
    if (cla == 0x00 && ins == 0xD6)
        return sw(writeCurrent(static_cast<size_t>(p1 << 8 | apdu[3]), data));
    if (cla == 0x00 && ins == 0xE0) {
        if (data.size() < 2 || data[0] != 0x62 || data[1] + 2u != data.size())
            return sw(0x6700);
        auto fields = simpleTLVs(data.data() + 2, data.size() - 2);
        // The identifier and an access record of at least two bytes are required. The size is
        // optional and counts as zero when absent; the second access byte decides whether the item
        // is public.
        if (!fields.count(0x83) || fields[0x83].size() != 2 || !fields.count(0x86) || fields[0x86].size() < 2)
            return sw(0x6A80);
        const bool folder = p1 == 0x38;
        const uint16_t size = fields.count(0x80) && fields[0x80].size() == 2 ? get16(fields[0x80].data()) : 0;
        Node *folderBefore = currentFolder_;
        uint16_t status = create(get16(fields[0x83].data()), folder, size, fields[0x86][1] == 0x00, fields[0x86]);
        // After success a new folder stays current, which is why its name can be filed under
        // currentFolder_. After a failure the previous folder is put back.
        if (status != 0x9000)
            currentFolder_ = folderBefore;
        else if (folder && fields.count(0x84))
            names[currentFolder_] = fields[0x84];
        return sw(status);
    }
    if (cla == 0x00 && ins == 0xE4) {
        if (!selected_ || selected_ == root_.get())
            return sw(0x6A82);
        // The command states which kind it deletes: p1 zero is for files, any other value for
        // folders. A mismatch with the selected node is refused before anything is touched.
        if ((p1 == 0x00) == selected_->folder)
            return sw(0x6981);
        Node *parent = selected_->parent, *gone = selected_;
        Node *keep = currentFolder_ == gone ? parent : currentFolder_;
        currentFolder_ = parent;
        uint16_t status = removeChild(gone->id);
        currentFolder_ = status == 0x9000 ? keep : (keep == parent ? gone : keep);
        if (status == 0x9000) {
            // Names are keyed by node address. An entry left behind could attach the old name to a
            // later node allocated at the same address.
            names.erase(gone);
            selected_ = nullptr;
        }
        return sw(status);
    }
    return sw(0x6D00);
}

// ---- ESMART

Bytes atrEsmart() { return fromHex("3B BE 96 00 00 42 06 21 00 00 00 00 00 00 00 00 00 90 00"); }
Bytes atrEsmartGOST() { return fromHex("3B 7C 95 00 00 45 53 4D 41 52 54 47 4F 53 54 31 30"); }

EsmartCard::EsmartCard(bool gost, std::string pin)
    : FileSystemCard(gost ? atrEsmartGOST() : atrEsmart(), 0x3F00, std::move(pin), "87654321"), gost_(gost)
{
    if (gost_)
        addFolder({0x8F01, 0x7F01});
    else
        addFolder({0x7F01});
}

// Only files carry a size element, so the whole record is 13 bytes for a file and 9 for a folder.
Bytes EsmartCard::fcp(const Node &node)
{
    Bytes body;
    if (!node.folder)
        body.insert(body.end(), {0x80, 0x02, static_cast<uint8_t>(node.size >> 8), static_cast<uint8_t>(node.size)});
    body.insert(body.end(), {0x82, 0x01, static_cast<uint8_t>(node.folder ? 0x38 : 0x01)});
    body.insert(body.end(), {0x83, 0x02, static_cast<uint8_t>(node.id >> 8), static_cast<uint8_t>(node.id)});
    Bytes out{0x62, static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes EsmartCard::process(const Bytes &apdu)
{
    Bytes data;
    if (apdu.size() < 4 || !commandData(apdu, data))
        return sw(0x6700);
    const uint8_t cla = apdu[0], ins = apdu[1], p1 = apdu[2], p2 = apdu[3];
    // Selection does not return the record at once: it is kept in pending_ and its length is
    // announced in the status, 0x610D for a file and 0x6109 for a folder. The client collects it
    // with instruction 0xC0. A failed selection leaves an uncollected record in place.
    auto selected = [&](Node *n) {
        if (!n)
            return sw(0x6A82);
        pending_ = fcp(*n);
        return sw(static_cast<uint16_t>(0x6100 | pending_.size()));
    };
    if (cla == 0x00 && ins == 0xA4) {
        if (p1 == 0x08)
            return selected(selectByPath(data));
        if (data.size() != 2)
            return sw(0x6700);
        // The current folder answers to its own identifier too.
        if (get16(data.data()) == currentFolder_->id) {
            // Selecting the folder itself leaves no file current, so a read or write that follows
            // cannot reach the file opened before.
            currentFile_ = nullptr;
            return selected(currentFolder_);
        }
        return selected(selectByID(get16(data.data())));
    }
    if (cla == 0x00 && ins == 0xC0) {
        // The record can be collected once; a second request finds nothing and gets 0x6985.
        Bytes out = pending_;
        pending_.clear();
        return out.empty() ? sw(0x6985) : withSW(out, 0x9000);
    }
    if (cla == 0x00 && ins == 0xB0) {
        Bytes out;
        size_t le = apdu.size() == 5 ? (apdu[4] ? apdu[4] : 256) : 256;
        uint16_t status = readCurrent(static_cast<size_t>(p1 << 8 | p2), le, out);
        return status == 0x9000 ? withSW(out, 0x9000) : sw(status);
    }
    if (cla == 0x00 && ins == 0xD6) {
        size_t offset = static_cast<size_t>(p1 << 8 | p2);
        // A write past the end is refused whole, and the status tells how much would fit. Ten
        // bytes at offset 10 of a 16-byte file answer 0x6C06. From an offset at or beyond the end,
        // the answer is 0x6700.
        if (currentFile_ && offset + data.size() > currentFile_->data.size())
            return sw(offset < currentFile_->data.size() ? static_cast<uint16_t>(0x6C00 | (currentFile_->data.size() - offset)) : 0x6700);
        return sw(writeCurrent(offset, data));
    }
    if (cla == 0x00 && ins == 0xE0) {
        if (data.size() < 2 || data[0] != 0x62)
            return sw(0x6700);
        auto fields = simpleTLVs(data.data() + 2, data.size() - 2);
        if (!fields.count(0x82) || !fields.count(0x83) || fields[0x83].size() != 2)
            return sw(0x6A80);
        const bool folder = fields[0x82].at(0) == 0x38;
        const uint16_t size = fields.count(0x80) && fields[0x80].size() == 2 ? get16(fields[0x80].data()) : 0;
        // The access record is taken from tag 0x86, or else from 0x8C. With neither, it is empty
        // and the item becomes private.
        const Bytes attributes = fields.count(0x86) ? fields[0x86] : fields[0x8C];
        // Which byte marks a public item depends on the card: the fourth on the GOST one, the last
        // on the other. Records shorter than four bytes count as private.
        const bool isPublic = attributes.size() >= 4 && (gost_ ? attributes[3] == 0x00 : attributes.back() == 0x00);
        Node *folderBefore = currentFolder_;
        uint16_t status = create(get16(fields[0x83].data()), folder, size, isPublic, attributes);
        if (status != 0x9000)
            currentFolder_ = folderBefore;
        return sw(status);
    }
    // Deletes by identifier among the children of the current folder, whatever was selected last.
    if (cla == 0x00 && ins == 0xE4)
        return data.size() == 2 ? sw(removeChild(get16(data.data()))) : sw(0x6700);
    if (cla == 0x00 && ins == 0x20 && p1 == 0x00) {
        if (data.size() != 8)
            return sw(0x6700);
        std::string given(data.begin(), data.end());
        // PINs arrive padded with 0xFF to eight bytes, so 1234 and four 0xFF bytes become 1234. If
        // all eight are padding, the search returns npos, adding one wraps to zero, and the PIN is
        // empty.
        given.erase(given.find_last_not_of('\xFF') + 1);
        return sw(verify(userPIN, true, given));
    }
    // Two commands log out: verify with p1 0xFF, and instruction 0x2E of class 0x80.
    if ((cla == 0x00 && ins == 0x20 && p1 == 0xFF) || (cla == 0x80 && ins == 0x2E)) {
        loggedIn = false;
        return sw(0x9000);
    }
    return sw(0x6D00);
}

} // namespace vrt::test
