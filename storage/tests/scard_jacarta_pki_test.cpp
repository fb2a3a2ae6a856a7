// The JaCarta PKI applet: its layout and answer readers, folder resolution
// by name or by free identifiers, and key containers over the applet model
// through pcscd.
#include "Application.h"
#include "Container.h"
#include "DeviceJaCartaPKI.h"
#include "StorageErrors.h"

#include "container_fixtures.h"
#include "scard_card.h"
#include "vcard_tokens.h"

#include <gtest/gtest.h>

#include <functional>

namespace scard_jacarta_pki_test {

namespace {

using storage_test::CardBench;
using storage_test::hex;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::JaCartaPKICard;

// Exercises the JaCarta PKI device in layers: fixed layout and answer parsing, then the choice of
// the two container folders, then a container's whole life on a simulated card. The last test
// widens to ESMART and checks that a refused built-in PIN is not spent twice. It installs userPIN
// as the global PIN hook, and g_hookCalls counts how often that hook is asked. Hook, flags and the
// list of refused PINs are shared by the whole process, so the test puts them back after each
// card.
int g_hookCalls = 0;
// Stands in for the user. It ignores its first argument, counts the call and hands out 11223344,
// the PIN the cards of the last test are made with. Returning 0 tells the caller that a PIN was
// given.
int userPIN(const char *, CStringA &pin)
{
    ++g_hookCalls;
    pin = "11223344";
    return 0;
}

// Lists each command with its response for failure messages. Streamed into an assertion, it is
// built only when that assertion fails.
std::string trace(const vrt::test::VirtualCard &card)
{
    std::string t;
    for (auto &r : card.apdus())
        t += hex(r.command) + " -> " + hex(r.response) + "\n";
    return t;
}

TEST(JaCartaPKI, LayoutAndAnswers)
{
    CDeviceJaCartaPKI device("r", 0, 0);
    unsigned short path[6] = {};
    // The CryptoPro path is exactly 4 entries long, yet room for 4 is refused. The call demands 6
    // entries for every type tried here, not just enough for the result.
    EXPECT_EQ(device.GetPathContainer(CContainer::TypeCryptoPro, path, 4), 0u);
    ASSERT_EQ(device.GetPathContainer(CContainer::TypeCryptoPro, path, 6), 4u);
    EXPECT_EQ(path[3], 0x5000);
    // The own-format path goes one folder deeper than the CryptoPro one, to 0001 below 5000.
    ASSERT_EQ(device.GetPathContainer(CContainer::TypeVQR, path, 6), 5u);
    EXPECT_EQ(path[4], 0x0001);
    EXPECT_EQ(device.GetFileID(CContainer::TypePKCS15, 0x0006, CDeviceSCard::PartPrimary), 0x5C15);
    // Part 64 leads to the header file F003, and the folder ID 0003 does not enter into it.
    EXPECT_EQ(device.GetFileID(CContainer::TypeCryptoPro, 0x0003, 64), 0xF003);
    EXPECT_STREQ(device.GetDefaultPINCode(true), "64206420");
    EXPECT_STREQ(device.GetDefaultPINCode(false), "73957395");
    EXPECT_EQ(device.GetCountFoldersToDelete(), 1u);

    // Field 87 decides the kind: 01 a file, 38 a folder, 39 an object. It is the one field that
    // may not be missing, while the third row shows that ID and size may. In the first row 0B is
    // 11, the sum of 4 bytes for the size, 4 for the ID and 3 for the kind. No status word is
    // attached to these answers.
    const struct {
        const char *answer;
        unsigned int result;
        unsigned short kind;
    } fcps[] = {
        {"62 0B 80 02 01 2C 83 02 F0 02 87 01 01", 0, CDeviceSCard::ItemFile},
        {"6F 07 83 02 00 06 87 01 38", 0, CDeviceSCard::ItemFolder},
        {"62 03 87 01 39", 0, CDeviceSCard::ItemObject},
        {"62 04 83 02 00 06", ERROR_INVALID_DATA, CDeviceSCard::ItemUnknown},       // no kind
        {"62 09 83 02 00 06 87 01 38", ERROR_INVALID_DATA, CDeviceSCard::ItemUnknown}, // length says more
        {"62 05 87 05 01", ERROR_INVALID_DATA, CDeviceSCard::ItemUnknown},          // field past the end
        {"62", ERROR_INVALID_DATA, CDeviceSCard::ItemUnknown},
        {"90 03 87 01 01", ERROR_INVALID_DATA, CDeviceSCard::ItemUnknown},
    };
    for (const auto &c : fcps) {
        const Bytes a = fromHex(c.answer);
        unsigned short id = 0, kind = 0, size = 0;
        EXPECT_EQ(CDeviceJaCartaPKI::ParseFCP(a.data(), static_cast<unsigned int>(a.size()), id, kind, size), c.result) << c.answer;
        EXPECT_EQ(kind, c.kind) << c.answer;
    }
    unsigned short id, kind, size;
    // The loop compares only result and kind, so the first row is parsed again for its ID and for
    // the size 012C, which is 300.
    const Bytes file = fromHex(fcps[0].answer);
    ASSERT_EQ(CDeviceJaCartaPKI::ParseFCP(file.data(), static_cast<unsigned int>(file.size()), id, kind, size), 0u);
    EXPECT_EQ(id, 0xF002);
    EXPECT_EQ(size, 300);

    // D1 holds the number of entries and each D2 one ID. A count of 0 succeeds only if something
    // follows it, as D3 does in the second row; D1 02 00 00 alone means not found. An entry that
    // runs past the end or holds a single byte is bad data, which is a different error.
    const struct {
        const char *answer;
        unsigned int result, count;
    } listings[] = {
        {"D1 02 00 02 D2 02 00 01 D2 02 50 00", 0, 2},
        {"D1 02 00 00 D3 01 00", 0, 0},
        {"D1 02 00 00", ERROR_FILE_NOT_FOUND, 0}, // an empty folder's short answer
        {"D0 02 00 01 D2 02 00 01", ERROR_FILE_NOT_FOUND, 0},
        {"D1 02 00 01 D2 04 00 01", ERROR_INVALID_DATA, 0}, // entry past the end
        {"D1 02 00 01 D2 01 00", ERROR_INVALID_DATA, 0},    // entry too short
    };
    for (const auto &c : listings) {
        const Bytes a = fromHex(c.answer);
        unsigned short ids[4];
        // 99 is a value no row expects, so a parser that succeeds without setting the count is
        // caught.
        unsigned int count = 99;
        EXPECT_EQ(CDeviceJaCartaPKI::ParseListing(a.data(), static_cast<unsigned int>(a.size()), ids, count, 4), c.result) << c.answer;
        if (c.result == 0) {
            EXPECT_EQ(count, c.count) << c.answer;
        }
    }
}

TEST(JaCartaPKI, FolderResolution)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([&](CardBench &bench) {
        auto model = std::make_shared<JaCartaPKICard>();
        for (uint16_t id = 1; id <= 4; ++id)
            model->addFolder({0x3000, 0x3002, 0x5000, id});
        vrt::test::VirtualCard &card = bench.insert(model);
        // The concrete type is needed because the folder getters used below belong to this class.
        auto *device = dynamic_cast<CDeviceJaCartaPKI *>(bench.device());
        ASSERT_NE(device, nullptr);
        // No folder carries the names: the first free identifiers are taken.
        device->ReadContainerNext(0);
        // Folders 1 to 4 are taken, so the outer folder gets 5 and the PKCS15 folder the next one,
        // 6.
        EXPECT_EQ(device->GetOuterFolder(), 0x0005) << trace(card);
        EXPECT_EQ(device->GetPKCS15Folder(), 0x0006);

        // Named folders keep their identifiers.
        card.inspect([&] {
            // The two 16-byte names tell the folders apart: s_abtFolderName_x marks the outer
            // folder and s_abtFolderName the PKCS15 one. Swapping them would swap the expected
            // identifiers.
            model->setName(model->addFolder({0x3000, 0x3002, 0x5000, 0x0040}), Bytes(CDeviceJaCartaPKI::s_abtFolderName_x,
                                                                                        CDeviceJaCartaPKI::s_abtFolderName_x + 16));
            model->setName(model->addFolder({0x3000, 0x3002, 0x5000, 0x0041}), Bytes(CDeviceJaCartaPKI::s_abtFolderName,
                                                                                        CDeviceJaCartaPKI::s_abtFolderName + 16));
        });
        card.clear();
        device->ReadContainerNext(0);
        // The second call resolves the folders afresh, and 0040 and 0041 replace the 5 and 6 found
        // before.
        EXPECT_EQ(device->GetOuterFolder(), 0x0040);
        EXPECT_EQ(device->GetPKCS15Folder(), 0x0041);
        // The prefix is a selection by name: 10 is the length 16, followed by the 16 bytes of the
        // name. One such command anywhere in the log is enough.
        bool byName = false;
        for (const Bytes &c : card.commands())
            byName |= hex(c).rfind(hex(fromHex("80 A4 04 0C 10 19 54 54 4A 00 00 00 00 00 00 00 00 00 00 00 00")), 0) == 0;
        EXPECT_TRUE(byName) << trace(card);

        // A card that answers neither names nor listings: 2 and 1.
        card.setOverride([](const Bytes &c) -> std::optional<Bytes> {
            // Only listings (30) and selections by name (A4 with 04) are refused. Selections by ID
            // still reach the model.
            if (c.size() > 3 && c[0] == 0x80 && (c[1] == 0x30 || (c[1] == 0xA4 && c[2] == 0x04)))
                return fromHex("6A82");
            return std::nullopt;
        });
        device->ReadContainerNext(0);
        // With nothing to go by, the device uses 1 for the outer folder and 2 for the PKCS15
        // folder, although both identifiers are taken on this card.
        EXPECT_EQ(device->GetOuterFolder(), 1);
        EXPECT_EQ(device->GetPKCS15Folder(), 2);
        card.setOverride(nullptr);
    });
}

TEST(JaCartaPKI, ContainerRoundTrip)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([&](CardBench &bench) {
        // The model starts without container folders, which is why 0001 and 0002 are the
        // identifiers expected further down.
        auto model = std::make_shared<JaCartaPKICard>();
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(dynamic_cast<CDeviceJaCartaPKI *>(device), nullptr);
        theApp.m_dwFlags |= CApplication::FlagDefaultPIN;
        const Bytes key = vrt::test::randomBytes(600, 5);
        CContainer *out = nullptr;
        card.clear();
        ASSERT_EQ(device->CreateContainer(nullptr, key.data(), 600, nullptr, 0, out), 0u) << trace(card);
        ASSERT_NE(out, nullptr);
        delete out;
        // The PKCS#15 folder went in behind its outer folder, both named,
        // and the key file is private.
        card.inspect([&] {
            const auto *outer = model->find({0x3000, 0x3002, 0x5000, 0x0001});
            const auto *p15 = model->find({0x3000, 0x3002, 0x5000, 0x0002});
            // These checks guard the pointers used below. A failed one leaves only the inspect
            // lambda, and the test body goes on.
            ASSERT_NE(outer, nullptr);
            ASSERT_NE(p15, nullptr);
            EXPECT_EQ(hex(model->names[outer]), hex(Bytes(CDeviceJaCartaPKI::s_abtFolderName_x, CDeviceJaCartaPKI::s_abtFolderName_x + 16)));
            EXPECT_EQ(hex(model->names[p15]), hex(Bytes(CDeviceJaCartaPKI::s_abtFolderName, CDeviceJaCartaPKI::s_abtFolderName + 16)));
            const auto *file = model->find({0x3000, 0x3002, 0x5000, 0x0002, 0x5C15});
            ASSERT_NE(file, nullptr);
            // A key file open to everyone would still read back correctly, so this has to be
            // checked on the model.
            EXPECT_FALSE(file->isPublic);
            EXPECT_EQ(hex(file->attributes), hex(fromHex("00 20 00 20 00 20 00 20")));
        });
        // Reading answers 61xx while more is left; the content comes back whole.
        device->RefreshListContainers();
        ASSERT_EQ(device->GetContainers().GetCount(), 1u) << trace(card);
        POSITION pos = device->GetContainers().GetHeadPosition();
        CContainer *p15 = device->GetContainers().GetNext(pos);
        unsigned char *data = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(device->ReadKeyData(*p15, data, length), 0u) << trace(card);
        EXPECT_EQ(hex(Bytes(data, data + length)), hex(key));
        delete[] data;

        // Answers the device cannot trust give 13.
        for (const char *bad : {"62 09 83 02 5C 15 87 01 01 90 00", "62 02 83 90 00", "90"}) {
            // The first answer announces 9 bytes with only 7 before the status word, the second
            // announces 2 with 1 present, and the third is too short to hold a status word. The
            // lambda refers to the loop variable, so it has to be replaced before a command is
            // sent after the loop.
            card.setOverride([&](const Bytes &c) -> std::optional<Bytes> {
                if (c.size() > 3 && c[0] == 0x80 && c[1] == 0xA4)
                    return fromHex(bad);
                return std::nullopt;
            });
            const unsigned short want = 0x5C15;
            unsigned short id, kind, size;
            const unsigned int result = device->scardSelectFile(&want, 1, CDeviceSCard::SelectID, id, kind, size);
            // The single byte 90 must fail, but no particular error code is fixed for it.
            if (std::string(bad) == "90")
                EXPECT_NE(result, 0u) << bad;
            else
                EXPECT_EQ(result, static_cast<unsigned int>(ERROR_INVALID_DATA)) << bad;
        }
        card.setOverride([](const Bytes &c) -> std::optional<Bytes> {
            // Selection works again here and only reading is refused, so the failure comes from
            // the content and not from finding the file.
            if (c.size() > 1 && c[0] == 0x00 && c[1] == 0xB0)
                return fromHex("6F00");
            return std::nullopt;
        });
        EXPECT_EQ(device->ReadKeyData(*p15, data, length), static_cast<unsigned int>(ERROR_INVALID_DATA));
        // The deletion that follows needs the model's real answers again.
        card.setOverride(nullptr);

        // Deleting the container takes the PKCS#15 folder and its outer folder.
        ASSERT_EQ(device->DeleteContainer(*p15), 0u) << trace(card);
        card.inspect([&] {
            EXPECT_FALSE(model->exists({0x3000, 0x3002, 0x5000, 0x0002}));
            EXPECT_FALSE(model->exists({0x3000, 0x3002, 0x5000, 0x0001}));
        });
        theApp.m_dwFlags &= ~CApplication::FlagDefaultPIN;

        // The emptied folder lists as D1 02 00 00: no first child, not a bad answer.
        const unsigned short app[] = {0x3F00, 0x3000, 0x3002, 0x5000};
        unsigned short id, kind, size;
        // The child lookup below takes no ID and works on the current folder, so the container
        // folder has to be selected first.
        ASSERT_EQ(device->scardSelectFile(app, 4, CDeviceSCard::SelectPath, id, kind, size), 0u);
        EXPECT_EQ(device->scardSelectFile(nullptr, 0, CDeviceSCard::SelectChild, id, kind, size), static_cast<unsigned int>(ERROR_FILE_NOT_FOUND));

        // Login: plain-text VERIFY, 63Cx a wrong PIN, 6983 blocked.
        EXPECT_EQ(device->scardLogin("0000", true), ERROR_SCARD_WRONG_PIN);
        // The length 04 is followed by the PIN digits as text, and the command ends with 00.
        EXPECT_EQ(hex(card.commands().back()), hex(fromHex("00 20 00 00 04 30303030 00")));
        // Even the default PIN is refused once the tries are used up.
        model->userTries = 0;
        EXPECT_EQ(device->scardLogin("64206420", true), ERROR_SCARD_PIN_BLOCKED);
    });
}

// Cards that count PIN tries: a built-in PIN the card refused costs a try
// and is not sent again to that card; the user is asked instead.
TEST(TokenPIN, RefusedBuiltInPINNotTriedAgain)
{
    SKIP_WITHOUT_BENCH();
    // Both cards are made with the PIN the hook returns, so the built-in one is certain to be
    // wrong and the user's certain to be right. Each make call builds a fresh model, because PIN
    // tries are state of the card.
    const struct {
        const char *name;
        std::function<std::shared_ptr<vrt::test::FileSystemCard>()> make;
        std::string builtIn;
    } cards[] = {
        {"JaCarta PKI", [] { return std::make_shared<JaCartaPKICard>("11223344"); }, "64206420"},
        {"ESMART", [] { return std::make_shared<vrt::test::EsmartCard>(false, "11223344"); }, "40917253"},
    };
    for (const auto &c : cards) {
        storage_test::runWithCards([&](CardBench &bench) {
            auto model = c.make();
            vrt::test::VirtualCard &card = bench.insert(model);
            CDeviceSCard *device = bench.device();
            ASSERT_NE(device, nullptr) << c.name;
            // The whole flag word is saved and restored, so the flag's earlier value survives the
            // test.
            const unsigned int saved = theApp.m_dwFlags;
            theApp.m_dwFlags |= CApplication::FlagDefaultPIN;
            CDevice::s_pfnGetPINCode = userPIN;
            // Counts the VERIFY commands since the last clear whose data begins with the built-in
            // PIN. The PIN starts at offset 5, behind the four header bytes and the length.
            auto builtInSent = [&] {
                int n = 0;
                for (const Bytes &cmd : card.commands())
                    if (cmd.size() > 5 && cmd[0] == 0x00 && cmd[1] == 0x20 && cmd[2] == 0x00 &&
                        std::string(cmd.begin() + 5, cmd.begin() + 5 + static_cast<long>(c.builtIn.size())) == c.builtIn)
                        ++n;
                return n;
            };
            // Round 0 sends the built-in PIN once, is refused, and asks the user. Rounds 1 and 2
            // send it zero times and go straight to the user, so the hook is called exactly once
            // in every round.
            for (int round = 0; round < 3; ++round) {
                g_hookCalls = 0;
                card.clear();
                EXPECT_EQ(device->ProcessPINCode(), 0u) << c.name << round;
                EXPECT_EQ(builtInSent(), round == 0 ? 1 : 0) << c.name << round;
                EXPECT_EQ(g_hookCalls, 1) << c.name << round;
                // Without the logout the next round would start on a card that is already logged
                // in and would prove nothing about which PIN is tried.
                device->Logout();
            }
            CDevice::s_pfnGetPINCode = nullptr;
            // The list is static and outlives the device. Left filled, it could keep the built-in
            // PIN from a later card, whose first round expects it to be sent.
            CDeviceSCard::s_listRefusedDefaults.RemoveAll();
            theApp.m_dwFlags = saved;
        });
    }
}

} // namespace

} // namespace scard_jacarta_pki_test
