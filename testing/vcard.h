// Card models for the smart-card tests: a client of vpcd's card socket
// (PcscdWithVpcd in pcscd.h) that serves an in-memory card and records every
// APDU, and file-system cards that answer the Рутокен ISO command set and
// the eToken command set from a small tree of folders and files.
//
// vpcd's framing: each message is a 2-byte big-endian length and its bytes.
// A 1-byte message from the reader is a control: 0 power off, 1 power on,
// 2 reset, 4 ATR (answered with the ATR); anything longer is an APDU,
// answered with the response and its status word.
#pragma once

#include "test_util.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vrt::test {

// What a card answers with: an ATR, and a response (status word last) for
// each APDU. Called on the card's serving thread only.
class CardModel {
public:
    virtual ~CardModel() = default;
    virtual Bytes atr() const = 0;
    virtual Bytes process(const Bytes &apdu) = 0;
    // Power-on or reset: the card forgets its security state.
    virtual void reset() {}
};

struct ApduRecord {
    Bytes command;
    Bytes response;
};

// One card in a vpcd slot: connects to the slot's port and serves the model
// on a thread of its own until destroyed (the card leaves the reader).
class VirtualCard {
public:
    VirtualCard(CardModel &model, int port);
    ~VirtualCard();
    VirtualCard(const VirtualCard &) = delete;
    VirtualCard &operator=(const VirtualCard &) = delete;

    bool connected() const { return fd_ >= 0; }
    // Every APDU served since the last clear, in order.
    std::vector<ApduRecord> apdus() const;
    std::vector<Bytes> commands() const;
    void clear();
    // Power-on and reset controls seen.
    int resets() const { return resets_; }
    // Answers an APDU in place of the model when it returns a value.
    void setOverride(std::function<std::optional<Bytes>(const Bytes &)> answer);
    // Runs `inspect` while the card serves nothing, to look at the model.
    void inspect(const std::function<void()> &inspect) const;

private:
    void serve();

    CardModel &model_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ApduRecord> apdus_;
    std::function<std::optional<Bytes>(const Bytes &)> override_;
    std::atomic<int> resets_{0};
};

// A card that answers with a function: for recognition and exchange tests.
class ScriptedCard : public CardModel {
public:
    ScriptedCard(Bytes atr, std::function<Bytes(const Bytes &)> answer) : atr_(std::move(atr)), answer_(std::move(answer)) {}
    Bytes atr() const override { return atr_; }
    Bytes process(const Bytes &apdu) override { return answer_(apdu); }

private:
    Bytes atr_;
    std::function<Bytes(const Bytes &)> answer_;
};

// A card with a file system of 16-bit identifiers under the master file.
// Identifiers are kept as they travel (high byte first). Private files need
// the user PIN for reading, writing and deleting; folders that still hold
// items cannot be deleted; `capacity` bounds the bytes of all files.
class FileSystemCard : public CardModel {
public:
    struct Node {
        uint16_t id = 0;
        bool folder = false;
        bool isPublic = true;
        uint16_t size = 0;
        Bytes data;
        Bytes attributes; // the access record the card was given at creation
        Node *parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        Node *child(uint16_t childID) const;
    };

    FileSystemCard(Bytes atr, uint16_t masterID, std::string userPIN, std::string adminPIN);
    Bytes atr() const override { return atr_; }
    void reset() override;

    // Building and inspecting the tree; a path starts below the master file.
    Node *find(const std::vector<uint16_t> &path) const;
    Node &addFolder(const std::vector<uint16_t> &path);
    Node &addFile(const std::vector<uint16_t> &path, const Bytes &data, bool isPublic = false);
    bool exists(const std::vector<uint16_t> &path) const { return find(path) != nullptr; }
    Bytes content(const std::vector<uint16_t> &path) const;
    void erase(const std::vector<uint16_t> &path);
    size_t usedBytes() const;

    size_t capacity = 32768;
    int userTries = 3;
    bool loggedIn = false;
    std::string userPIN;
    std::string adminPIN;

protected:
    static Bytes sw(uint16_t status);
    static Bytes withSW(Bytes data, uint16_t status);
    // ISO SELECT by identifier from the current folder, by path from the
    // master file; the selection becomes current.
    Node *selectByID(uint16_t id);
    Node *selectByPath(const Bytes &ids);
    // A new item in the current folder, made current; the status word.
    uint16_t create(uint16_t id, bool folder, uint16_t size, bool isPublic, const Bytes &attributes);
    uint16_t removeChild(uint16_t id);
    uint16_t readCurrent(size_t offset, size_t length, Bytes &out) const;
    uint16_t writeCurrent(size_t offset, const Bytes &data);
    uint16_t verify(const std::string &pin, bool user, const std::string &given);

    Bytes atr_;
    std::unique_ptr<Node> root_;
    Node *currentFolder_;
    Node *currentFile_ = nullptr;
};

// Рутокен ЭЦП, or the Рутокен S with `s` (its ATR, its T=0, the master file
// 0x003F and sizes low byte first).
class RutokenCard : public FileSystemCard {
public:
    explicit RutokenCard(bool s = false, std::string userPIN = "12345678");
    Bytes process(const Bytes &apdu) override;
    static Bytes fcp(const Node &node, bool sizeLowFirst);

private:
    bool s_;
};

// eToken Pro Java: the applet, the listing command in pages of `pageSize`
// identifiers, and the challenge-response login checked with OpenSSL's
// PKCS#12 key derivation and triple DES.
class ETokenCard : public FileSystemCard {
public:
    explicit ETokenCard(std::string userPIN = "1234567890");
    Bytes process(const Bytes &apdu) override;
    static Bytes itemRecord(const Node &node);
    // The cryptogram the card expects for a PIN, salt and challenge.
    static Bytes cryptogram(const std::string &pin, const Bytes &salt, const Bytes &challenge);

    unsigned pageSize = 8;
    bool appletSelected = false;
    Bytes salt;
    Bytes lastChallenge;
    Bytes lastCryptogram;

private:
    Bytes challenge_;
};

// ATRs of the supported card families.
Bytes atrRutokenECP();
Bytes atrRutokenS();
Bytes atrEToken();
Bytes atrJaCarta();

} // namespace vrt::test
