// Card models of the token applets: the JaCarta card with its PKI, GOST 2
// and GOST applets behind one ATR (the applet is picked by its AID), each
// answering from an in-memory store and recorded by VirtualCard like the
// file-system cards of vcard.h.
#pragma once

#include "vcard.h"

#include <cstdint>
#include <map>
#include <string>

namespace vrt::test {

// The JaCarta GOST applet: card objects with attributes instead of files.
// Objects marked private need the user PIN for their value to be read or
// set. The login answers 00A0 for a wrong PIN and 00A4 once blocked.
class JaCartaGOSTCard : public CardModel {
public:
    struct Object {
        uint8_t objectClass = 4;
        bool isPrivate = false;
        std::map<uint32_t, Bytes> attributes;
    };

    explicit JaCartaGOSTCard(std::string userPIN = "5038172946");
    Bytes atr() const override;
    Bytes process(const Bytes &apdu) override;
    void reset() override { loggedIn = false; appletSelected = false; }

    // A container part as the storage library lays them out: a public part
    // object with the identity (name bytes, then the part identifier as
    // stored) and the value length, and for key parts a private value
    // object it points to. Returns the part object's handle.
    uint16_t addPart(const Bytes &name, uint16_t part, const Bytes &value, bool keyPart, bool linkKey = true);
    Bytes value(uint16_t handle) const;

    std::map<uint16_t, Object> objects;
    std::string userPIN;
    int userTries = 3;
    bool loggedIn = false;
    bool appletSelected = false;
    uint16_t nextHandle = 0x0100;
};

// The JaCarta GOST 2 applet: the file system of FileSystemCard over the
// applet's commands (CLA 0x80, INS 0x4C), with its 6714 for a missing item
// and 6719 for a missing login.
class JaCartaGOST2Card : public FileSystemCard {
public:
    explicit JaCartaGOST2Card(std::string userPIN = "5038172946");
    Bytes process(const Bytes &apdu) override;
    void reset() override;
    // The applet's item answer.
    static Bytes item(const Node &node);

    bool appletSelected = false;

private:
    Node *selected_ = nullptr;
    Bytes pending_; // content of a file under creation
    bool creating_ = false;
};

// The JaCarta PKI applet ("Laser"): the file system of FileSystemCard over
// ISO-like commands with CLA 0x80, an FCP with the kind under tag 0x87, the
// folder listing 80 30 (D1 02 ..., one D2 entry per item), and folders that
// can carry a 16-byte name (tag 0x84) and be selected by it (80 A4 04 0C).
// The PIN goes as plain text; a wrong one answers 63Cx.
class JaCartaPKICard : public FileSystemCard {
public:
    explicit JaCartaPKICard(std::string userPIN = "64206420");
    Bytes process(const Bytes &apdu) override;
    void reset() override;
    static Bytes fcp(const Node &node);
    // Names a folder as the card's own tools would.
    void setName(const Node &node, const Bytes &name) { names[&node] = name; }

    bool appletSelected = false;
    std::map<const Node *, Bytes> names;

private:
    Node *selected_ = nullptr;
};

// ESMART Token, or ESMART Token ГОСТ with `gost`: ISO commands whose SELECT
// answers 61xx and hands the FCP over through GET RESPONSE, with the
// application folder 7F01 (under 8F01 on the ГОСТ model). UPDATE BINARY
// past the end of a file answers 6Cxx with the bytes left, or 6700.
class EsmartCard : public FileSystemCard {
public:
    explicit EsmartCard(bool gost = false, std::string userPIN = "40917253");
    Bytes process(const Bytes &apdu) override;
    static Bytes fcp(const Node &node);

private:
    bool gost_;
    Bytes pending_;
};

Bytes atrEsmart();
Bytes atrEsmartGOST();

} // namespace vrt::test
