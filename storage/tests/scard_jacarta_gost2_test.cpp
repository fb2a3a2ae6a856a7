// The JaCarta GOST 2 applet: its layout, its commands against the applet
// model through pcscd, and key containers over them.
#include "Application.h"
#include "Container.h"
#include "DeviceJaCartaGOST2.h"
#include "StorageErrors.h"

#include "container_fixtures.h"
#include "scard_card.h"
#include "vcard_tokens.h"

#include <gtest/gtest.h>

namespace scard_jacarta_gost2_test {

namespace {

using storage_test::CardBench;
using storage_test::hex;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::JaCartaGOST2Card;

// Checks the JaCarta GOST 2 device from fixed layout up to whole containers. Paths, file IDs and
// directory records are tested without a card. The later tests put the applet model in a bench and
// compare the exact commands sent, the results reported and the content read back. The round trip
// test keeps one card throughout, so its listing depends on both containers created before it, and
// the blocked PIN has to come last.
TEST(JaCartaGOST2, Layout)
{
    CDeviceJaCartaGOST2 device("r", 0, 0);
    unsigned short path[6] = {};
    // The path is only 2 entries long, yet room for 4 is refused with length 0. Callers must offer
    // 6 entries whatever the type.
    EXPECT_EQ(device.GetPathContainer(CContainer::TypePKCS15, path, 4), 0u);
    ASSERT_EQ(device.GetPathContainer(CContainer::TypePKCS15, path, 6), 2u);
    EXPECT_EQ(path[0], 0x5419);
    EXPECT_EQ(path[1], 0x4A54);
    // CryptoPro containers live in a tree of their own, E00E/0B00, while the other two types start
    // at 5419.
    ASSERT_EQ(device.GetPathContainer(CContainer::TypeCryptoPro, path, 6), 2u);
    EXPECT_EQ(path[0], 0xE00E);
    EXPECT_EQ(path[1], 0x0B00);
    ASSERT_EQ(device.GetPathContainer(CContainer::TypeVQR, path, 6), 1u);
    EXPECT_EQ(path[0], 0x5419);
    // The folder ID passed is 0B00 for every row, and the file IDs do not take their digits from
    // it. Part 64 leads to the same file as the header, F003.
    const struct {
        unsigned int type, part;
        unsigned short id;
    } ids[] = {
        {CContainer::TypePKCS15, CDeviceSCard::PartPrimary, 0x5C15}, {CContainer::TypePKCS15, CDeviceSCard::PartHeader, 0x5CCE},
        {CContainer::TypeCryptoPro, CDeviceSCard::PartMasks, 0xF001}, {CContainer::TypeCryptoPro, CDeviceSCard::PartPrimary, 0xF002},
        {CContainer::TypeCryptoPro, CDeviceSCard::PartHeader, 0xF003}, {CContainer::TypeCryptoPro, CDeviceSCard::PartName, 0xF006},
        {CContainer::TypeCryptoPro, 64, 0xF003},
    };
    for (const auto &c : ids)
        EXPECT_EQ(device.GetFileID(c.type, 0x0B00, c.part), c.id) << c.part;
    // Folder IDs rise by 1. Neighbouring folders cannot clash over part files, because the part
    // IDs are the same fixed ones in every folder.
    unsigned short folder = 0xCC00;
    EXPECT_TRUE(device.genNextFolderIDMemory(folder));
    EXPECT_EQ(folder, 0xCC01);
    EXPECT_STREQ(device.GetDefaultPINCode(true), "5038172946");
    EXPECT_EQ(device.GetCountFoldersToDelete(), 2u);

    unsigned short id, kind, size;
    // A record has 9 bytes: the ID first, the kind in byte 2 (01 a file, 02 a folder) and the size
    // in bytes 5 and 6. F0 02 01 00 00 01 2C 00 00 is therefore file F002 with 012C, or 300,
    // bytes.
    const Bytes item = fromHex("F0 02 01 00 00 01 2C 00 00"), folderItem = fromHex("0B 00 02 00 00 00 00 00 00");
    ASSERT_EQ(CDeviceJaCartaGOST2::ParseItem(item.data(), 9, id, kind, size), 0u);
    EXPECT_EQ(id, 0xF002);
    EXPECT_EQ(kind, CDeviceSCard::ItemFile);
    EXPECT_EQ(size, 300);
    ASSERT_EQ(CDeviceJaCartaGOST2::ParseItem(folderItem.data(), 9, id, kind, size), 0u);
    EXPECT_EQ(kind, CDeviceSCard::ItemFolder);
    // With 8 bytes the record is refused, although the ID, kind and size all lie within the first
    // 7.
    EXPECT_EQ(CDeviceJaCartaGOST2::ParseItem(item.data(), 8, id, kind, size), ERROR_INVALID_DATA);
    // Kind 07 is neither file nor folder, so a record of the right length is refused too.
    const Bytes odd = fromHex("F0 02 07 00 00 01 2C 00 00");
    EXPECT_EQ(CDeviceJaCartaGOST2::ParseItem(odd.data(), 9, id, kind, size), ERROR_INVALID_DATA);
}

TEST(JaCartaGOST2, SelectAnswers)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([&](CardBench &bench) {
        auto model = std::make_shared<JaCartaGOST2Card>();
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(dynamic_cast<CDeviceJaCartaGOST2 *>(device), nullptr);
        unsigned short id, kind, size;
        const unsigned short wanted = 0x1234;
        card.clear();
        EXPECT_EQ(device->scardSelectFile(&wanted, 1, CDeviceSCard::SelectID, id, kind, size), ERROR_FILE_NOT_FOUND);
        // The command carries length 02, the ID 1234 and a closing 00. Using at(0) makes an empty
        // log throw instead of reading past its end.
        EXPECT_EQ(hex(card.commands().at(0)), hex(fromHex("80 4C 80 03 02 12 34 00")));
        // The same selection now meets status 6A82 and gives ERROR_INVALID_FUNCTION. The missing
        // file above was thus not reported through that status, and the two results must stay
        // apart.
        card.setOverride([](const Bytes &c) -> std::optional<Bytes> {
            if (c.size() > 3 && c[1] == 0x4C && c[2] == 0x80)
                return fromHex("6A82");
            return std::nullopt;
        });
        EXPECT_EQ(device->scardSelectFile(&wanted, 1, CDeviceSCard::SelectID, id, kind, size), ERROR_INVALID_FUNCTION);
        card.setOverride(nullptr);
    });
}

TEST(JaCartaGOST2, ContainersRoundTrip)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([&](CardBench &bench) {
        auto model = std::make_shared<JaCartaGOST2Card>();
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        // The flag sits in the global application object, so it has to be cleared again before
        // other tests run.
        theApp.m_dwFlags |= CApplication::FlagDefaultPIN;
        // 600 bytes do not fit one command, which forces the write to be split.
        const Bytes key = vrt::test::randomBytes(600, 9);
        CContainer *out = nullptr;
        card.clear();
        ASSERT_EQ(device->CreateContainer(nullptr, key.data(), 600, nullptr, 0, out), 0u);
        // The container ID is the path down to the key file, joined with slashes.
        EXPECT_EQ(std::string(out->GetID()), "5419/4A54/5C15");
        delete out;
        // The content goes in pieces of 251 bytes behind offset, 00, length.
        std::vector<size_t> pieces;
        for (const Bytes &c : card.commands())
            if (c.size() > 9 && c[1] == 0x4C && c[2] == 0x20)
                pieces.push_back(c[8]);
        // 251 is the most a short command can take here: its data field holds 255 bytes, and 4 go
        // to the offset, the 00 and the length. 600 is then 251 + 251 + 98.
        EXPECT_EQ(pieces, (std::vector<size_t>{251, 251, 98}));

        // An element with 32 bytes of content is 34 bytes long, the length given in the call
        // below.
        const Bytes primary = storage_test::element(0x04, Bytes(32, 1)), masks = storage_test::element(0x04, Bytes(32, 2));
        ASSERT_EQ(device->CreateCProContainer(nullptr, primary.data(), 34, nullptr, 0, masks.data(), 34, nullptr, 0, nullptr, 0, out), 0u);
        // The ID is copied into a string because the container that owns it is deleted two lines
        // further on. The check that follows fixes only the leading folders.
        const std::string cpro = static_cast<const char *>(out->GetID());
        EXPECT_EQ(cpro.rfind("E00E/0B00/", 0), 0u) << cpro;
        delete out;
        // The first container folder is CC00, and F002 below it is the primary part from the table
        // in the Layout test.
        EXPECT_TRUE(model->exists({0xE00E, 0x0B00, 0xCC00, 0xF002}));

        // The CryptoPro container has no header yet and is not listed.
        device->RefreshListContainers();
        // The one entry is the PKCS15 container, so taking the head of the list is enough to get
        // it.
        ASSERT_EQ(device->GetContainers().GetCount(), 1u);
        unsigned char *data = nullptr;
        unsigned int length = 0;
        POSITION pos = device->GetContainers().GetHeadPosition();
        CContainer *p15 = device->GetContainers().GetNext(pos);
        ASSERT_EQ(device->ReadKeyData(*p15, data, length), 0u);
        EXPECT_EQ(hex(Bytes(data, data + length)), hex(key));
        delete[] data;
        theApp.m_dwFlags &= ~CApplication::FlagDefaultPIN;

        // Login answers: 6702 wrong, 6703 blocked.
        EXPECT_EQ(device->scardLogin("0000", true), ERROR_SCARD_WRONG_PIN);
        // 06 counts the data bytes: 02, the PIN length 04 and four digits as text, each 30.
        EXPECT_EQ(hex(card.commands().back()), hex(fromHex("80 0A 10 00 06 02 04 30303030 00")));
        // With no tries left, even the default PIN checked in the Layout test is answered as
        // blocked.
        model->userTries = 0;
        EXPECT_EQ(device->scardLogin("5038172946", true), ERROR_SCARD_PIN_BLOCKED);
    });
}

} // namespace

} // namespace scard_jacarta_gost2_test
