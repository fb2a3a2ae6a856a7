#include "vcard_tokens.h"

namespace vrt::test {

namespace {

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
    data.clear();
    if (a.size() <= 5)
        return a.size() >= 4;
    size_t lc = a[4], start = 5;
    if (lc == 0 && a.size() >= 7) {
        lc = static_cast<size_t>(a[5] << 8 | a[6]);
        start = 7;
    }
    if (a.size() != start + lc && a.size() != start + lc + 1)
        return false;
    data.assign(a.begin() + static_cast<long>(start), a.begin() + static_cast<long>(start + lc));
    return true;
}

uint32_t typeLowFirst(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

const Bytes kAidGOST = fromHex("A0 00 00 04 48 01 01 01 06 02");
const Bytes kAidGOST2 = fromHex("A0 00 00 04 48 00 01 01");

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

} // namespace

JaCartaGOSTCard::JaCartaGOSTCard(std::string pin) : userPIN(std::move(pin)) {}

Bytes JaCartaGOSTCard::atr() const { return atrJaCarta(); }

uint16_t JaCartaGOSTCard::addPart(const Bytes &name, uint16_t part, const Bytes &data, bool keyPart, bool linkKey)
{
    uint16_t handle = nextHandle++;
    Object &o = objects[handle];
    Bytes identity = name;
    identity.push_back(static_cast<uint8_t>(part >> 8));
    identity.push_back(static_cast<uint8_t>(part));
    o.attributes[0x8000F11E] = identity;
    o.attributes[0x161] = Bytes{static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    if (!keyPart) {
        o.attributes[0x11] = data;
        return handle;
    }
    uint16_t key = nextHandle++;
    Object &k = objects[key];
    k.objectClass = 3;
    k.isPrivate = true;
    k.attributes[0x11] = data;
    if (linkKey)
        objects[handle].attributes[0x8000BADA] = Bytes{static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8)};
    return handle;
}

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
        appletSelected = data == kAidGOST;
        return sw(appletSelected ? 0x9000 : 0x6A82);
    }
    if (!appletSelected)
        return sw(0x6D00);
    if (cla != 0x80)
        return sw(0x6E00);
    auto object = [&](const uint8_t *p) -> Object * {
        auto o = objects.find(static_cast<uint16_t>(p[0] << 8 | p[1]));
        return o == objects.end() ? nullptr : &o->second;
    };
    switch (ins) {
    case 0x10: { // login
        if (data.size() < 2 || data[1] + 2u != data.size())
            return sw(0x6700);
        if (userTries <= 0)
            return sw(0x00A4);
        if (std::string(data.begin() + 2, data.end()) != userPIN) {
            --userTries;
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
            if (o->isPrivate && a->first == 0x11 && !loggedIn)
                return sw(0x6982);
            Bytes out(data.begin(), data.end());
            out.push_back(static_cast<uint8_t>(a->second.size() >> 8));
            out.push_back(static_cast<uint8_t>(a->second.size()));
            out.insert(out.end(), a->second.begin(), a->second.end());
            return withSW(out, 0x9000);
        }
        if (p1 == 0x30) { // set attribute
            if (data.size() < 8 || static_cast<size_t>(data[6] << 8 | data[7]) + 8 != data.size())
                return sw(0x6700);
            Object *o = object(data.data());
            if (!o)
                return sw(0x6A88);
            if (!loggedIn)
                return sw(0x6982);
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

void JaCartaGOST2Card::reset()
{
    FileSystemCard::reset();
    appletSelected = false;
    selected_ = nullptr;
    creating_ = false;
}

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
    auto security = [](uint16_t status) { return status == 0x6982 ? uint16_t(0x6719) : status; };
    if (ins == 0x0A) { // login
        if (data.size() < 2 || data[1] + 2u != data.size())
            return sw(0x6700);
        if (userTries <= 0)
            return sw(0x6703);
        uint16_t status = verify(userPIN, true, std::string(data.begin() + 2, data.end()));
        return sw(status == 0x9000 ? 0x9000 : status == 0x6983 ? 0x6703 : 0x6702);
    }
    if (ins == 0x38) {
        loggedIn = false;
        return sw(0x9000);
    }
    if (ins != 0x4C)
        return sw(0x6D00);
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
        pending_.assign(get16(data.data()), 0);
        creating_ = true;
        return sw(0x9000);
    case 0x20: {
        if (!creating_ || data.size() < 4 || data[3] + 4u != data.size())
            return sw(0x6700);
        size_t offset = get16(data.data());
        if (offset + data[3] > pending_.size())
            return sw(0x6700);
        std::copy(data.begin() + 4, data.end(), pending_.begin() + static_cast<long>(offset));
        return sw(0x9000);
    }
    case 0x30:
    case 0x40: {
        if (data.size() != 4 || data[2] != 0x0D || (p1 == 0x30 && !creating_))
            return sw(0x6700);
        const bool folder = p1 == 0x40;
        uint16_t status = create(get16(data.data()), folder, static_cast<uint16_t>(folder ? 0 : pending_.size()), data[3] == 0xB7, {data[3]});
        if (status == 0x9000 && !folder)
            currentFile_->data = pending_;
        if (status == 0x9000 && folder)
            currentFolder_ = currentFolder_->parent; // the device selects it itself
        creating_ = false;
        return sw(status == 0x6A89 ? 0x6718 : security(status));
    }
    case 0x50: {
        if (!selected_ || selected_ == root_.get())
            return sw(0x6714);
        Node *parent = selected_->parent;
        const uint16_t id = selected_->id;
        Node *keep = currentFolder_ == selected_ ? parent : currentFolder_;
        currentFolder_ = parent;
        uint16_t status = removeChild(id);
        currentFolder_ = status == 0x9000 ? keep : (keep == parent ? selected_ : keep);
        if (status == 0x9000)
            selected_ = nullptr;
        return sw(security(status));
    }
    default:
        return sw(0x6B00);
    }
}

} // namespace vrt::test
