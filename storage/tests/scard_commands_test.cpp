// The card file system over the Рутокен and eToken command sets, against
// the card models through pcscd: the exact APDUs, the status words, the
// eToken challenge login checked by OpenSSL inside the card model.
#include "Application.h"
#include "DeviceSCard.h"
#include "StorageErrors.h"

#include "scard_card.h"

#include <gtest/gtest.h>

namespace scard_commands_test {

namespace {

using storage_test::CardBench;
using storage_test::hex;
using vrt::test::Bytes;
using vrt::test::fromHex;

// High byte first, as a card sends SW1 and SW2: 0x6C20 becomes 6C 20. The casts drop the higher
// bits.
Bytes sw(unsigned status) { return Bytes{static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)}; }

std::vector<std::string> hexes(const std::vector<Bytes> &commands)
{
    std::vector<std::string> out;
    for (const Bytes &c : commands)
        out.push_back(hex(c));
    return out;
}

// Commands with this INS byte.
std::vector<Bytes> withINS(const vrt::test::VirtualCard &card, uint8_t ins)
{
    // Byte 1 of a command is its INS. The length check keeps c[1] inside commands shorter than two
    // bytes.
    std::vector<Bytes> out;
    for (const Bytes &c : card.commands())
        if (c.size() >= 2 && c[1] == ins)
            out.push_back(c);
    return out;
}

// Drops the identifier and the kind. Callers want the size, or just the side effect: the selected
// file or folder is the one that the next read, create or delete works on.
unsigned int selectPath(const CDeviceSCard &device, std::vector<unsigned short> path, unsigned short &size)
{
    unsigned short id, kind;
    return device.scardSelectFile(path.data(), static_cast<unsigned int>(path.size()), CDeviceSCard::SelectPath, id, kind, size);
}

// Reads three files: one whose size is true and two that announce more than they hold. Then it
// forces error status words on the read command and checks the result, the output pointer and, for
// 6982, the login flag.
TEST(SCardCommands, RutokenReadsInPiecesAndStopsWhereTheFileEnds)
{
    // GTEST_SKIP returns from the function it stands in, so the check belongs in the test body,
    // before runWithCards, and not in the lambda.
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([](CardBench &bench) {
        auto model = std::make_shared<vrt::test::RutokenCard>();
        const Bytes content = vrt::test::randomBytes(600, 7);
        model->addFile({0x5419, 0xBEF0}, content, true);
        model->addFile({0x5419, 0xBEF1}, Bytes(100, 0x11), true).size = 300; // says 300, holds 100
        model->addFile({0x5419, 0xBEF2}, Bytes(32, 0x22), true).size = 300;
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);

        unsigned short size = 0;
        ASSERT_EQ(selectPath(*device, {0x5419, 0xBEF0}, size), 0u);
        EXPECT_EQ(size, 600u);
        EXPECT_EQ(hex(card.commands().back()), "00a4080404" "5419bef0" "00");
        card.clear();
        // scardReadFile allocates the buffer and the caller releases it with delete[]. The size
        // argument works both ways: the length to read goes in, the length really read comes out.
        unsigned char *data = nullptr;
        ASSERT_EQ(device->scardReadFile(data, size), 0u);
        // 600 bytes are 256 + 256 + 88. P1 and P2 carry the offsets 0000, 0100 and 0200; Le 00
        // asks for 256 bytes, and the last Le, 58, is 88.
        EXPECT_EQ(hexes(card.commands()), (std::vector<std::string>{"00b0000000", "00b0010000", "00b0020058"}));
        ASSERT_EQ(size, 600u);
        EXPECT_EQ(hex(Bytes(data, data + size)), hex(content));
        delete[] data;

        ASSERT_EQ(selectPath(*device, {0x5419, 0xBEF1}, size), 0u);
        EXPECT_EQ(size, 300u);
        card.clear();
        // 300 goes in and 100 comes out. The first command asks for 256 bytes, and an answer
        // shorter than that marks the end of the file, so no second command is sent.
        ASSERT_EQ(device->scardReadFile(data, size), 0u);
        EXPECT_EQ(size, 100u);
        EXPECT_EQ(card.commands().size(), 1u);
        delete[] data;

        // 6C 20: asked again with Le 20, and the file is those 32 bytes.
        ASSERT_EQ(selectPath(*device, {0x5419, 0xBEF2}, size), 0u);
        bool first = true;
        // Answers the first read with 6C 20 and hands everything else to the model by returning
        // nullopt. The flag is captured by reference so that the change lasts from one call to the
        // next.
        card.setOverride([&first](const Bytes &apdu) -> std::optional<Bytes> {
            if (apdu[1] != 0xB0 || !first)
                return std::nullopt;
            first = false;
            return sw(0x6C20);
        });
        card.clear();
        ASSERT_EQ(device->scardReadFile(data, size), 0u);
        // The repeated command keeps offset 0000 and takes its Le from the low byte of the status
        // word. The 32 bytes it brings are the whole file, so no read at 0020 follows although the
        // size said 300.
        EXPECT_EQ(hexes(card.commands()), (std::vector<std::string>{"00b0000000", "00b0000020"}));
        EXPECT_EQ(hex(Bytes(data, data + size)), hex(Bytes(32, 0x22)));
        delete[] data;

        // The status words of a read.
        struct Case {
            // The first read of a case gets the status in "first", each later one the status in
            // "repeated". The 6C10 row thus makes the library ask again and then fail on 6A82,
            // with 8 as the result.
            unsigned first, repeated, result;
        } cases[] = {
            {0x6982, 0, ERROR_ACCESS_DENIED},
            {0x6B00, 0, ERROR_INVALID_DATA},
            {0x6C10, 0x6A82, 8},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.first);
            // Declared inside the loop so that each case starts again with its first status word.
            int n = 0;
            card.setOverride([&n, c](const Bytes &apdu) -> std::optional<Bytes> {
                if (apdu[1] != 0xB0)
                    return std::nullopt;
                return sw(n++ == 0 ? c.first : c.repeated);
            });
            model->loggedIn = true;
            // Without this login the flag could be clear from the start, and the check after 6982
            // would prove nothing.
            device->scardLogin(model->userPIN.c_str(), true);
            size = 300;
            // A junk pointer goes in, so the null check below shows that a failed read resets the
            // output and leaves the caller nothing to free.
            data = reinterpret_cast<unsigned char *>(1);
            EXPECT_EQ(device->scardReadFile(data, size), c.result);
            EXPECT_EQ(data, nullptr);
            if (c.first == 0x6982) {
                EXPECT_FALSE(device->GetState() & CDeviceSCard::FlagLoggedIn);
            }
        }
        // The last override still refers to n of a finished loop pass, so it is taken away before
        // another command can call it.
        card.setOverride(nullptr);
    });
}

// Files are written in pieces of 255 (Рутокен) and 249 bytes (eToken).
TEST(SCardCommands, CreationRecordsAndWritePieces)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([](CardBench &bench) {
        auto rutoken = std::make_shared<vrt::test::RutokenCard>();
        rutoken->addFolder({0x5419});
        auto eToken = std::make_shared<vrt::test::ETokenCard>();
        eToken->addFolder({0x6666, 0x5000, 0x5419, 0x4A54});
        vrt::test::VirtualCard &rc = bench.insert(rutoken, 0);
        vrt::test::VirtualCard &ec = bench.insert(eToken, 1);
        // Both readers are needed here, and device() would give just the first. The casts below
        // rely on the list being in slot order: the Рутокен of slot 0, then the eToken of slot 1.
        CList<CDevice *> &devices = bench.discover();
        ASSERT_EQ(devices.GetCount(), 2u);
        POSITION pos = devices.GetHeadPosition();
        auto *r = static_cast<CDeviceSCard *>(devices.GetNext(pos));
        auto *e = static_cast<CDeviceSCard *>(devices.GetNext(pos));
        const Bytes key = vrt::test::randomBytes(600, 11);
        unsigned short size;

        ASSERT_EQ(r->scardLogin(rutoken->userPIN.c_str(), true), 0u);
        ASSERT_EQ(selectPath(*r, {0x5419}, size), 0u);
        rc.clear();
        ASSERT_EQ(r->scardCreateFile(0xBEF0, key.data(), 600, false), 0u);
        auto sent = rc.commands();
        // One create command and three writes, as 600 = 255 + 255 + 90.
        ASSERT_EQ(sent.size(), 4u);
        // The size 600 is 0x0258 in field 80, high byte first, and the identifier is in field 83.
        // The fields take 4 + 4 + 4 + 3 + 17 = 32 bytes, which is the 20 after 62; with those two
        // header bytes Lc is 34, or 22 in hex.
        EXPECT_EQ(hex(sent[0]), "00e0000022" "6220" "80020258" "82020100" "8302bef0" "8a0105" "860f430202000000000200000000000000" "00");
        // Each row is an offset and a length. The offsets run on without a gap: 0x00FF is 255,
        // 0x01FE is 510, and 510 + 90 = 600.
        const unsigned pieces[][2] = {{0x0000, 255}, {0x00FF, 255}, {0x01FE, 90}};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const Bytes &c = sent[1 + i];
            EXPECT_EQ(hex(Bytes(c.begin(), c.begin() + 5)), hex(Bytes{0x00, 0xD6, static_cast<uint8_t>(pieces[i][0] >> 8),
                                                                      static_cast<uint8_t>(pieces[i][0]), static_cast<uint8_t>(pieces[i][1])}));
            EXPECT_EQ(c.size(), 5 + pieces[i][1] + 1u); // and Le on T=1
        }
        // The loop above compares headers and lengths only, so the content is checked here, on the
        // card's side.
        rc.inspect([&] { EXPECT_EQ(hex(rutoken->content({0x5419, 0xBEF0})), hex(key)); });
        // A public folder: descriptor 38 00, size 0, no write.
        rc.clear();
        ASSERT_EQ(r->scardCreateFile(0x4A54, nullptr, 0, true), 0u);
        // Compared with the private file above, the access rules in field 86 begin 42 00 instead
        // of 43 02. The list holds one command, which proves that no write follows.
        EXPECT_EQ(hexes(rc.commands()),
                  (std::vector<std::string>{"00e0000022" "6220" "80020000" "82023800" "83024a54" "8a0105" "860f420002000000000200000000000000" "00"}));

        // eToken: a private file, then the PIN again and a select by path,
        // then the pieces.
        ASSERT_EQ(e->scardLogin(eToken->userPIN.c_str(), true), 0u);
        ASSERT_EQ(selectPath(*e, {0x6666, 0x5000, 0x5419}, size), 0u);
        ec.clear();
        ASSERT_EQ(e->scardCreateFile(0xBEF0, key.data(), 600, false), 0u);
        sent = ec.commands();
        ASSERT_GE(sent.size(), 4u);
        // The eToken has its own record: field 02 is the identifier and field 03 the size 0x0258.
        // The fields take 3 + 4 + 4 + 10 = 21 bytes, so Lc is 15 in hex.
        EXPECT_EQ(hex(sent[0]), "8016010015" "010102" "0202bef0" "03020258" "04081111111111ffffff" "00");
        // Searched for by value, so the test does not fix the place of the select among the other
        // commands.
        auto select = std::find(sent.begin(), sent.end(), fromHex("00 A4 08 0C 08 66 66 50 00 54 19 BE F0 00"));
        ASSERT_NE(select, sent.end());
        EXPECT_EQ(withINS(ec, 0x11).size(), 1u); // the PIN verified again
        auto writes = withINS(ec, 0x15);
        ASSERT_EQ(writes.size(), 3u);
        // Offsets and lengths again: 249 + 249 = 498, and 498 + 102 = 600.
        const unsigned eTokenPieces[][2] = {{0, 249}, {249, 249}, {498, 102}};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const Bytes &c = writes[i];
            // Lc is the piece plus 6: four bytes for 0E 02 and the offset, two for 10 and the
            // length. With 249 bytes that makes 255, the most a one-byte Lc can hold, which is why
            // the pieces are smaller than on the Рутокен.
            EXPECT_EQ(hex(Bytes(c.begin(), c.begin() + 11)),
                      hex(Bytes{0x80, 0x15, 0x00, 0x00, static_cast<uint8_t>(eTokenPieces[i][1] + 6), 0x0E, 0x02,
                                static_cast<uint8_t>(eTokenPieces[i][0] >> 8), static_cast<uint8_t>(eTokenPieces[i][0]), 0x10,
                                static_cast<uint8_t>(eTokenPieces[i][1])}));
        }
        ec.inspect([&] { EXPECT_EQ(hex(eToken->content({0x6666, 0x5000, 0x5419, 0xBEF0})), hex(key)); });

        // A public certificate file: no second PIN and no select by path.
        ASSERT_EQ(selectPath(*e, {0x6666, 0x5000, 0x5419, 0x4A54}, size), 0u);
        ec.clear();
        ASSERT_EQ(e->scardCreateFile(0x5CCE, key.data(), 300, true), 0u);
        EXPECT_TRUE(withINS(ec, 0x11).empty());
        EXPECT_TRUE(withINS(ec, 0xA4).empty());
        // The size 300 is 0x012C. The access field begins 00 here where the private file had 11.
        EXPECT_EQ(hex(ec.commands()[0]), "8016010015" "010102" "02025cce" "0302012c" "04080011111111ffffff" "00");
        // The same identifier again: 6703 is "exists".
        EXPECT_EQ(e->scardCreateFile(0x5CCE, key.data(), 300, true), static_cast<unsigned int>(ERROR_FILE_EXISTS));
    });
}

// On this card sizes travel low byte first, but identifiers do not: 0x0123 goes out as 23 01,
// while 0xF0BE goes out as F0 BE.
TEST(SCardCommands, RutokenSSizesLowByteFirst)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([](CardBench &bench) {
        auto model = std::make_shared<vrt::test::RutokenCard>(true);
        model->addFolder({0x1954});
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetKind(), CDeviceSCard::SCardRutokenS);
        ASSERT_EQ(device->scardLogin(model->userPIN.c_str(), true), 0u);
        unsigned short size;
        ASSERT_EQ(selectPath(*device, {0x1954}, size), 0u);
        card.clear();
        // The two bytes of 0x0123 differ, so a wrong byte order cannot go unnoticed.
        Bytes data(0x0123, 0x3C);
        ASSERT_EQ(device->scardCreateFile(0xF0BE, data.data(), 0x0123, false), 0u);
        // T=0: no Le behind the data; the size 23 01, 40 bytes of access rules.
        const std::string attributes = "4301010000000001020000000200000000000000000000000000000000000000020000000000000000";
        // The access rules take 40 bytes, 28 in hex, which is why 80 digits of the string are
        // used. The fields add up to 4 + 4 + 4 + 3 + 42 = 57, the 39 after 62, and Lc is two more,
        // 3B.
        EXPECT_EQ(hex(card.commands()[0]), "00e000003b" "6239" "80022301" "82020100" "8302f0be" "8a0105" "8628" + attributes.substr(0, 80));
        // The same order in the other direction: the size is now decoded from the card's answer to
        // a select.
        ASSERT_EQ(selectPath(*device, {0x1954, 0xF0BE}, size), 0u);
        EXPECT_EQ(size, 0x0123u);
        // The master file of a Рутокен S is 0x003F, selected with P2 00.
        unsigned short master = device->MasterFile(), id, kind;
        EXPECT_EQ(device->scardSelectFile(&master, 1, CDeviceSCard::SelectID, id, kind, size), 0u);
        EXPECT_EQ(hex(card.commands().back()), "00a4000002003f"); // T=0: no Le behind data
    });
}

// Each row lets one instruction, VERIFY (20), DELETE (E4) or CREATE (E0), end with a chosen status
// word, and fixes the error returned and whether the device still counts as logged in.
TEST(SCardCommands, StatusWordsOfVerifyDeleteAndCreate)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([](CardBench &bench) {
        auto model = std::make_shared<vrt::test::RutokenCard>();
        model->addFolder({0x5419});
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        struct Case {
            uint8_t ins;
            unsigned status;
            unsigned int result;
            // In these rows a refused PIN and 6982 end the login, and so does 6A89 on a create.
            // The other failures, such as 6A82 or 6400, leave it in place.
            bool loggedInAfter;
        } cases[] = {
            {0x20, 0x63C1, ERROR_SCARD_WRONG_PIN, false}, {0x20, 0x6983, ERROR_SCARD_PIN_BLOCKED, false},
            {0x20, 0x6A80, ERROR_INVALID_FUNCTION, false}, {0xE4, 0x6A82, ERROR_FILE_NOT_FOUND, true},
            {0xE4, 0x6982, ERROR_ACCESS_DENIED, false},    {0xE4, 0x6400, ERROR_INVALID_FUNCTION, true},
            {0xE4, 0x9000, 0, true},                       {0xE0, 0x6A84, ERROR_SCARD_NO_ROOM, true},
            {0xE0, 0x6A89, ERROR_FILE_EXISTS, false},      {0xE0, 0x6982, ERROR_ACCESS_DENIED, false},
            {0xE0, 0x6400, ERROR_INVALID_FUNCTION, true},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << int(c.ins) << " " << c.status);
            // The last row's override would also answer this row's commands: after a 63C1 row the
            // login below would fail.
            card.setOverride(nullptr);
            ASSERT_EQ(device->scardLogin(model->userPIN.c_str(), true), 0u);
            unsigned short size;
            // Delete and create name their file by identifier alone, so the parent folder has to
            // be the current one.
            ASSERT_EQ(selectPath(*device, {0x5419}, size), 0u);
            card.setOverride([c](const Bytes &apdu) -> std::optional<Bytes> {
                return apdu[1] == c.ins ? std::optional<Bytes>(sw(c.status)) : std::nullopt;
            });
            // The card model holds no BEF0, so a result such as success for the delete with 9000
            // comes from the override and not from the model.
            unsigned int result = c.ins == 0x20   ? device->scardLogin("00000000", true)
                                  : c.ins == 0xE4 ? device->scardDeleteFile(0xBEF0)
                                                  : device->scardCreateFile(0xBEF0, nullptr, 0, true);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ((device->GetState() & CDeviceSCard::FlagLoggedIn) != 0, c.loggedInAfter);
        }
        card.setOverride(nullptr);
    });
}

// A login without sending the PIN: the library reads a salt, takes a challenge and answers with a
// cryptogram, which is compared with one computed on the test's side.
TEST(SCardCommands, ETokenChallengeLoginMatchesOpenSSL)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([](CardBench &bench) {
        auto model = std::make_shared<vrt::test::ETokenCard>("5038172946");
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        card.clear();
        ASSERT_EQ(device->scardLogin("5038172946", true), 0u);
        EXPECT_TRUE(device->GetState() & CDeviceSCard::FlagLoggedIn);
        auto sent = card.commands();
        // Logout, select of the salt file, read, challenge and answer: five commands for one
        // login.
        ASSERT_EQ(sent.size(), 5u);
        EXPECT_EQ(hex(sent[0]), "8009010000");                   // logout first
        EXPECT_EQ(hex(sent[1]), "00a4080c0666665000000f00");     // the salt file
        EXPECT_EQ(hex(sent[2]), "8018000004" "0e020000" "14"); // read its 20 bytes
        EXPECT_EQ(hex(sent[3]), "8017000008");                   // an 8-byte challenge
        Bytes expected;
        // The expected value is computed after the login, from the salt and the challenge that the
        // model really used.
        card.inspect([&] {
            // PKCS12_key_gen_uni(SHA-1, id 3, 999 iterations) and DES-EDE3 in
            // the card model, over the salt and challenge it gave.
            expected = vrt::test::ETokenCard::cryptogram("5038172946", model->salt, model->lastChallenge);
            EXPECT_EQ(hex(model->lastCryptogram), hex(expected));
        });
        // P2 is 11 for the user, against 21 for the administrator below. Lc is 0A: two bytes for
        // 10 08 and eight for the cryptogram.
        EXPECT_EQ(hex(sent[4]), "801100110a1008" + hex(expected) + "00");

        // A wrong PIN: 63 Cx from the card, the flag stays clear.
        EXPECT_EQ(device->scardLogin("1111111111", true), static_cast<unsigned int>(ERROR_SCARD_WRONG_PIN));
        // The good login above had set the flag, so this also shows that a failed attempt does not
        // leave the earlier login standing.
        EXPECT_FALSE(device->GetState() & CDeviceSCard::FlagLoggedIn);
        // The administrator's P2.
        card.clear();
        EXPECT_EQ(device->scardLogin(model->adminPIN.c_str(), false), 0u);
        EXPECT_EQ(card.commands().back()[3], 0x21);
    });
}

// The eToken lists a folder's children with its own command, in pages.
TEST(SCardCommands, ETokenListingInPages)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([](CardBench &bench) {
        auto model = std::make_shared<vrt::test::ETokenCard>();
        // Six children at four per page make a full page and a second one with two.
        model->pageSize = 4;
        std::vector<unsigned short> children;
        for (unsigned short i = 0; i < 6; ++i) {
            children.push_back(static_cast<unsigned short>(0xCC00 + i));
            model->addFolder({0x6666, 0x5000, 0xE00E, 0x0B00, children.back()});
        }
        model->addFolder({0x6666, 0x5000, 0x7777});
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        const std::vector<unsigned short> folder{0x6666, 0x5000, 0xE00E, 0x0B00};
        unsigned short size, id, kind;

        std::vector<unsigned short> walked;
        // Passing no item asks for the first child. After that the child found last is passed, and
        // the call gives the one that follows it.
        unsigned short item = 0;
        unsigned int result;
        for (;;) {
            // The child search works in the current folder, so the parent is selected again on
            // each pass, whatever the last call left selected.
            ASSERT_EQ(selectPath(*device, folder, size), 0u);
            card.clear();
            result = device->scardSelectFile(&item, item ? 1 : 0, CDeviceSCard::SelectChild, id, kind, size);
            if (result)
                break;
            // Two pages: the second asks after the first page's last one.
            auto listings = withINS(card, 0x01);
            // Both pages are fetched on each pass, even when the wanted child is on the first. The
            // second request names CC03, the last of CC00 to CC03.
            ASSERT_EQ(listings.size(), 2u);
            EXPECT_EQ(hex(listings[0]), "8001000004" "09020000" "00");
            EXPECT_EQ(hex(listings[1]), "8001000004" "0902cc03" "00");
            EXPECT_EQ(kind, CDeviceSCard::ItemFolder);
            walked.push_back(id);
            item = id;
            // Ends the test if the walk starts to repeat children, which would otherwise loop
            // forever.
            ASSERT_LE(walked.size(), children.size());
        }
        EXPECT_EQ(walked, children);
        EXPECT_EQ(result, static_cast<unsigned int>(ERROR_FILE_NOT_FOUND)); // after the last
        ASSERT_EQ(selectPath(*device, folder, size), 0u);
        // An item that is not a child of the folder is an invalid parameter, unlike the last
        // child, after which the answer is "not found".
        unsigned short stranger = 0x1234;
        EXPECT_EQ(device->scardSelectFile(&stranger, 1, CDeviceSCard::SelectChild, id, kind, size),
                  static_cast<unsigned int>(ERROR_INVALID_PARAMETER));
        ASSERT_EQ(selectPath(*device, {0x6666, 0x5000, 0x7777}, size), 0u);
        EXPECT_EQ(device->scardSelectFile(nullptr, 0, CDeviceSCard::SelectChild, id, kind, size),
                  static_cast<unsigned int>(ERROR_FILE_NOT_FOUND)); // an empty folder
    });
}

// The readers of card answers on their own (the fuzz target's ground).
TEST(SCardCommands, AnswerParsers)
{
    // The parsers are static functions over plain bytes, so this test needs neither the bench nor
    // the skip.
    unsigned short id = 0, kind, size;
    // 62 0D announces 13 bytes, 15 with its own two. The flag sets the byte order of the size: 23
    // 01 is 0x0123 when true and 0x2301 when false, as checked next.
    EXPECT_EQ(CDeviceSCard::ParseFCP(fromHex("62 0D 80 02 23 01 82 02 01 00 83 02 BE F0").data(), 15, true, id, kind, size), 0u);
    EXPECT_EQ(id, 0xBEF0);
    EXPECT_EQ(kind, CDeviceSCard::ItemFile);
    EXPECT_EQ(size, 0x0123);
    EXPECT_EQ(CDeviceSCard::ParseFCP(fromHex("62 0D 80 02 23 01 82 02 01 00 83 02 BE F0").data(), 15, false, id, kind, size), 0u);
    EXPECT_EQ(size, 0x2301);
    // A length that does not match the answer, or no descriptor: 13.
    EXPECT_EQ(CDeviceSCard::ParseFCP(fromHex("62 0E 80 02 23 01 82 02 01 00 83 02 BE F0").data(), 15, true, id, kind, size),
              static_cast<unsigned int>(ERROR_INVALID_DATA));
    EXPECT_EQ(CDeviceSCard::ParseFCP(fromHex("6F 04 83 02 BE F0").data(), 6, true, id, kind, size),
              static_cast<unsigned int>(ERROR_INVALID_DATA));
    // Fields of tag, length and value: kind 01, identifier CC00 and size 0, in 3 + 4 + 4 = 11
    // bytes.
    EXPECT_EQ(CDeviceSCard::ParseItemRecord(fromHex("01 01 01 02 02 CC 00 03 02 00 00").data(), 11, id, kind, size), 0u);
    EXPECT_EQ(kind, CDeviceSCard::ItemFolder);
    EXPECT_EQ(id, 0xCC00);
    // Fields of other lengths are passed over.
    EXPECT_EQ(CDeviceSCard::ParseItemRecord(fromHex("01 02 01 00 02 02 CC 00").data(), 8, id, kind, size),
              static_cast<unsigned int>(ERROR_INVALID_DATA));

    unsigned short ids[4];
    unsigned int count = 0;
    bool more = false;
    // 0A 04 brings two identifiers of two bytes each, 0B 01 01 says that more follow, and the
    // status word 90 00 stays at the end of what the parser gets.
    Bytes page = fromHex("0A 04 CC 00 CC 01 0B 01 01 90 00");
    EXPECT_EQ(CDeviceSCard::ParseListing(page.data(), static_cast<unsigned int>(page.size()), ids, count, 4, more), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(more);
    EXPECT_EQ(ids[1], 0xCC01);
    // A well-formed page with no identifiers and no more to come is "not found", not invalid data.
    page = fromHex("0A 00 0B 01 00 90 00");
    EXPECT_EQ(CDeviceSCard::ParseListing(page.data(), 7, ids, count, 4, more), static_cast<unsigned int>(ERROR_FILE_NOT_FOUND));
    // In turn: the 0B field lacks its value, the list has the wrong tag, and the closing field has
    // the wrong tag.
    for (const char *bad : {"0A 04 CC 00 CC 01 0B 01 90 00", "0B 02 CC 00 0B 01 00 90 00", "0A 02 CC 00 0C 01 00 90 00"}) {
        page = fromHex(bad);
        EXPECT_EQ(CDeviceSCard::ParseListing(page.data(), static_cast<unsigned int>(page.size()), ids, count, 4, more),
                  static_cast<unsigned int>(ERROR_INVALID_DATA))
            << bad;
    }

    unsigned short path[6];
    EXPECT_EQ(CDeviceSCard::ParseName("5419/4A54/5C15", path, 6), 3u);
    EXPECT_EQ(path[2], 0x5C15);
    EXPECT_EQ(CDeviceSCard::ParseName("5419/bef0", path, 6), 2u);
    EXPECT_EQ(path[1], 0xBEF0);
    // A result of 0 means refused. Parts are four hex digits, in upper or lower case, with one
    // slash between them and none at the end.
    for (const char *bad : {"", "541", "5419/", "5419x", "54G9", "1/2/3/4/5/6/7"})
        EXPECT_EQ(CDeviceSCard::ParseName(bad, path, 6), 0u) << bad;
    // Uses what the last good parse left in path, so the refused names must not have spoiled 5419
    // and BEF0. The output is in upper case although the name was given in lower case.
    EXPECT_EQ(std::string(CDeviceSCard::MakeName(path, 2)), "5419/BEF0");
}

} // namespace

} // namespace scard_commands_test
