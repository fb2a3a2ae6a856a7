// ESMART Token and ESMART Token ГОСТ against their card models through
// pcscd: selection with GET RESPONSE, the marker byte of part files and
// their deletion by overwriting.
#include "Application.h"
#include "Container.h"
#include "DeviceEsmart.h"
#include "StorageErrors.h"

#include "container_fixtures.h"
#include "scard_card.h"
#include "vcard_tokens.h"

#include <gtest/gtest.h>

namespace scard_esmart_test {

namespace {

using storage_test::CardBench;
using storage_test::element;
using storage_test::hex;
using vrt::test::Bytes;
using vrt::test::EsmartCard;
using vrt::test::fromHex;

// Checks the ESMART device class on two levels. Path, file ID and answer parsing are tried first
// on device objects built by hand, with no bench and no card. The other tests insert a card model
// into a bench, take the device the bench offers, drive it, and then compare either the recorded
// commands or the model's files. Card state carries through the last test, so its create, read,
// delete and refused overwrite steps depend on their order.
TEST(Esmart, LayoutAndFCP)
{
    CDeviceEsmart token("r", CDeviceSCard::SCardEsmart, 0, 0), gost("r", CDeviceSCard::SCardEsmartGOST, 0, 0);
    unsigned short path[6] = {};
    // The last argument is the room in path. With 4 entries the length comes back as 0; the calls
    // that expect a path pass all 6.
    EXPECT_EQ(token.GetPathContainer(CContainer::TypeCryptoPro, path, 4), 0u);
    ASSERT_EQ(token.GetPathContainer(CContainer::TypeVQR, path, 6), 1u);
    EXPECT_EQ(path[0], 0x7F01);
    // The GOST variant keeps the same 7F01 folder one level deeper, below 8F01.
    ASSERT_EQ(gost.GetPathContainer(CContainer::TypePKCS15, path, 6), 2u);
    EXPECT_EQ(path[0], 0x8F01);
    EXPECT_EQ(path[1], 0x7F01);
    // In these CryptoPro cases the part goes into the digits the folder ID leaves at zero: F200
    // gives F202 for the primary part, F020 gives F026 for the name part. The PKCS15 header gets
    // the fixed 5CCE with a folder ID of 0.
    EXPECT_EQ(token.GetFileID(CContainer::TypeCryptoPro, 0xF200, CDeviceSCard::PartPrimary), 0xF202);
    EXPECT_EQ(gost.GetFileID(CContainer::TypeCryptoPro, 0xF020, CDeviceSCard::PartName), 0xF026);
    EXPECT_EQ(gost.GetFileID(CContainer::TypePKCS15, 0, CDeviceSCard::PartHeader), 0x5CCE);
    // The step matches that numbering: F100 moves to F200 on one variant and F010 to F020 on the
    // other, so the IDs between two folders stay free for part files.
    unsigned short t = 0xF100, g = 0xF010;
    EXPECT_TRUE(token.genNextFolderIDMemory(t));
    EXPECT_TRUE(gost.genNextFolderIDMemory(g));
    EXPECT_EQ(t, 0xF200);
    EXPECT_EQ(g, 0xF020);
    EXPECT_STREQ(token.GetDefaultPINCode(true), "40917253");
    EXPECT_TRUE(CDeviceEsmart::IsMarkerFile(0xF101));
    EXPECT_FALSE(CDeviceEsmart::IsMarkerFile(0xF011));

    // First row: 62 opens the answer and 0B announces 11 bytes, which are 80 with size 012C (300),
    // 82 with kind 01 and 83 with ID F102, or 4 + 3 + 4. The closing 90 00 is not counted. The
    // size may also take one byte, as in the second row, and kind 02 is refused although its
    // lengths agree.
    const struct {
        const char *answer;
        unsigned int result;
        unsigned short kind, size;
    } cases[] = {
        {"62 0B 80 02 01 2C 82 01 01 83 02 F1 02 90 00", 0, CDeviceSCard::ItemFile, 300},
        {"62 0A 80 01 20 82 01 01 83 02 F1 02 90 00", 0, CDeviceSCard::ItemFile, 0x20},
        {"6F 07 82 01 3F 83 02 7F 01 90 00", 0, CDeviceSCard::ItemFolder, 0},
        {"62 07 82 01 02 83 02 7F 01 90 00", ERROR_INVALID_DATA, 0, 0},
        {"62 09 82 01 01 83 02 7F 01 90 00", ERROR_INVALID_DATA, 0, 0}, // length byte disagrees
        {"62 05 82 09 01 83 02 90 00", ERROR_INVALID_DATA, 0, 0},       // field runs past the answer
    };
    // The failing rows also expect kind and size to be 0 afterwards, so no half-read values reach
    // the caller.
    for (const auto &c : cases) {
        const Bytes a = fromHex(c.answer);
        unsigned short id = 0, kind = 0, size = 0;
        EXPECT_EQ(CDeviceEsmart::ParseFCP(a.data(), static_cast<unsigned int>(a.size()), id, kind, size), c.result) << c.answer;
        EXPECT_EQ(kind, c.kind) << c.answer;
        EXPECT_EQ(size, c.size) << c.answer;
    }
}

TEST(Esmart, GOSTApplicationPath)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([&](CardBench &bench) {
        auto model = std::make_shared<EsmartCard>(true);
        model->addFile({0x8F01, 0x7F01, 0xBEF0}, Bytes(80, 7), true);
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        // The cast shows that the bench picked this class for the inserted card, and it stops the
        // test before a null device is used.
        ASSERT_NE(dynamic_cast<CDeviceEsmart *>(device), nullptr);
        unsigned short id, kind, size;
        const unsigned short app[] = {0x8F01, 0x7F01, 0xBEF0};
        // The log is emptied so that the count of one command below covers this selection alone.
        card.clear();
        ASSERT_EQ(device->scardSelectFile(app, 2, CDeviceSCard::SelectPath, id, kind, size), 0u);
        EXPECT_EQ(id, 0x7F01);
        EXPECT_EQ(kind, CDeviceSCard::ItemFolder);
        ASSERT_EQ(card.commands().size(), 1u);
        // 18 hex digits are 9 bytes: the command header, the length 04 and the two folder IDs.
        // Whatever follows them is left open.
        EXPECT_EQ(hex(card.commands()[0]).substr(0, 18), hex(fromHex("00 A4 08 00 04 8F 01 7F 01")));
        card.clear();
        ASSERT_EQ(device->scardSelectFile(app, 3, CDeviceSCard::SelectPath, id, kind, size), 0u);
        EXPECT_EQ(id, 0xBEF0);
        EXPECT_EQ(size, 80);
        // Only A4 commands are counted, because the GET RESPONSE exchanges stand in the same log.
        // Adding the file to the path raises the number of selections from one to two.
        int selects = 0;
        for (const Bytes &c : card.commands())
            selects += c[1] == 0xA4;
        EXPECT_EQ(selects, 2);
        // The FCP comes by GET RESPONSE with the length the card announced.
        EXPECT_EQ(card.commands().back()[1], 0xC0);
        // 0D is 13 bytes, which fits an answer built like the first row of the table above: 2 + 4
        // + 3 + 4.
        EXPECT_EQ(card.commands().back()[4], 0x0D);
    });
}

TEST(Esmart, MarkerAndOverwrite)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([&](CardBench &bench) {
        auto model = std::make_shared<EsmartCard>(false);
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        theApp.m_dwFlags |= CApplication::FlagDefaultPIN;
        // Each part is 44 bytes, 40 of content inside two elements with 2 bytes of head each. The
        // parts differ in content, so swapping them would show.
        const Bytes primary = element(0x30, element(0x04, vrt::test::randomBytes(40, 3)));
        const Bytes masks = element(0x30, element(0x04, vrt::test::randomBytes(40, 4)));
        CContainer *out = nullptr;
        ASSERT_EQ(device->CreateCProContainer(nullptr, primary.data(), static_cast<unsigned int>(primary.size()), nullptr, 0, masks.data(),
                                              static_cast<unsigned int>(masks.size()), nullptr, 0, nullptr, 0, out),
                  0u) << [&] { std::string t; for (auto &r : card.apdus()) t += hex(r.command) + " -> " + hex(r.response) + "\n"; return t; }();
        ASSERT_NE(out, nullptr);
        // The part files stand in 7F01 itself and carry the marker.
        Bytes stored;
        card.inspect([&] { stored = model->content({0x7F01, 0xF102}); });
        // F102 is folder F100 plus 2 for the primary part. The file holds 45 bytes, the marker 01
        // and then the 44 given.
        EXPECT_EQ(hex(stored), hex(storage_test::concat({Bytes{0x01}, primary})));
        unsigned char *data = nullptr;
        unsigned int length = 0;
        // Reading strips the markers and wraps both parts in one 0x30 element, primary first: 2 +
        // 44 + 44 = 90 bytes. The caller frees the buffer with delete[].
        ASSERT_EQ(device->ReadKeyData(*out, data, length), 0u);
        EXPECT_EQ(hex(Bytes(data, data + length)), hex(element(0x30, storage_test::concat({primary, masks}))));
        delete[] data;

        // Deleting leaves the files, holding the marker and zeros only.
        ASSERT_EQ(device->DeleteContainer(*out), 0u);
        delete out;
        for (uint16_t file : {0xF101, 0xF102}) {
            card.inspect([&] { stored = model->content({0x7F01, file}); });
            // This must be an assertion that stops, since the next two lines read byte 0 and start
            // counting at byte 1.
            ASSERT_FALSE(stored.empty()) << file;
            EXPECT_EQ(stored[0], 0x01) << file;
            EXPECT_EQ(std::count(stored.begin() + 1, stored.end(), 0), static_cast<long>(stored.size() - 1)) << file;
        }
        // The files still exist at this point, so the empty list shows that zeroed files are not
        // taken for a container.
        device->RefreshListContainers();
        EXPECT_EQ(device->GetContainers().GetCount(), 0u);

        // An overwrite the card refuses is reported.
        card.setOverride([](const Bytes &c) -> std::optional<Bytes> {
            // Only the write instruction D6 is refused. Selection still reaches the model, so the
            // error below comes from the overwrite itself.
            if (c.size() > 4 && c[1] == 0xD6)
                return fromHex("6581");
            return std::nullopt;
        });
        EXPECT_EQ(device->scardDeleteFile(0xF101), static_cast<unsigned int>(ERROR_INVALID_FUNCTION));
        card.setOverride(nullptr);
        theApp.m_dwFlags &= ~CApplication::FlagDefaultPIN;
    });
}

} // namespace

} // namespace scard_esmart_test
