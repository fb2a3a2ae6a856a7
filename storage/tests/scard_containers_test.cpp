// Key containers on cards, against the card models through pcscd: the
// layouts, enumeration, key data, creation, certificates and deletion.
#include "Application.h"
#include "Container.h"
#include "DeviceSCard.h"
#include "StorageErrors.h"

#include "container_fixtures.h"
#include "scard_card.h"

#include <gtest/gtest.h>

namespace scard_containers_test {

namespace {

using storage_test::CardBench;
using storage_test::concat;
using storage_test::element;
using storage_test::hex;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::RutokenCard;

// Keeps the order of the device's list, so comparing the result also fixes the order in which
// containers are found.
std::vector<std::string> names(const CDevice &device)
{
    std::vector<std::string> out;
    for (POSITION pos = device.GetContainers().GetHeadPosition(); pos;)
        out.push_back(static_cast<const char *>(device.GetContainers().GetNext(pos)->GetID()));
    return out;
}

// The container stays in the device's list, and null means that no name matches. The tests look a
// container up again after a refresh instead of keeping the pointer.
CContainer *containerNamed(const CDevice &device, const char *name)
{
    for (POSITION pos = device.GetContainers().GetHeadPosition(); pos;) {
        CContainer *c = device.GetContainers().GetNext(pos);
        if (std::string(static_cast<const char *>(c->GetID())) == name)
            return c;
    }
    return nullptr;
}

// A CryptoPro header holding the certificate, and its name file.
Bytes cproHeader(const Bytes &certificate) { return element(0x30, element(0x30, element(0x30, element(0x85, certificate)))); }
// The length comes from strlen, so the name is stored without its terminating zero.
Bytes cproName(const char *name) { return element(0x30, element(0x16, Bytes(name, name + strlen(name)))); }

// The card of the enumeration example: a PKCS#15 container, CryptoPro
// folders 0A00 and 0B00 (the second without its header) and own-format
// files BEF0 and BEF3.
void fillExampleCard(RutokenCard &card, const Bytes &certificate)
{
    // The certificate, header and name files are marked public; the key files keep the default.
    // Most contents come from different seeds, so two mixed-up files would show in a comparison.
    card.addFile({0x5419, 0x4A54, 0x5C15}, vrt::test::randomBytes(64, 1));
    card.addFile({0x5419, 0x4A54, 0x5CCE}, certificate, true);
    card.addFile({0x1000, 0x1003, 0x0A00, 0x0A01}, element(0x04, vrt::test::randomBytes(32, 2)));
    card.addFile({0x1000, 0x1003, 0x0A00, 0x0A02}, element(0x04, vrt::test::randomBytes(32, 3)));
    card.addFile({0x1000, 0x1003, 0x0A00, 0x0A03}, cproHeader(certificate), true);
    card.addFile({0x1000, 0x1003, 0x0A00, 0x0A06}, cproName("cpro"), true);
    card.addFile({0x1000, 0x1003, 0x0B00, 0x0B01}, element(0x04, Bytes(32, 4)));
    card.addFile({0x1000, 0x1003, 0x0B00, 0x0B02}, element(0x04, Bytes(32, 5)));
    card.addFile({0x5419, 0xBEF0}, vrt::test::randomBytes(100, 6));
    card.addFile({0x5419, 0xBEF3}, vrt::test::randomBytes(100, 7));
}

// Fixes the paths and file numbers of the three card kinds. The devices are built by hand with a
// made-up reader name, since these calls need no card.
TEST(SCardContainers, LayoutsByCard)
{
    CDeviceSCard eToken("r", CDeviceSCard::SCardEToken, 0, 2), s("r", CDeviceSCard::SCardRutokenS, 0, 1),
        ecp("r", CDeviceSCard::SCardRutokenECP, 0, 2);
    // A path of no parts becomes an empty string, which is how the unknown type 8 shows below.
    auto path = [](const CDeviceSCard &d, unsigned int type) {
        unsigned short p[6];
        unsigned int n = d.GetPathContainer(type, p, 6);
        return std::string(CDeviceSCard::MakeName(p, n));
    };
    EXPECT_EQ(path(eToken, 0x8001), "6666/5000/5419/4A54");
    EXPECT_EQ(path(eToken, 2), "6666/5000/E00E/0B00");
    EXPECT_EQ(path(eToken, 4), "6666/5000/5419");
    // The Рутокен S uses the numbers of the other Рутокен with their bytes swapped: 5419/4A54
    // becomes 1954/544A.
    EXPECT_EQ(path(s, 1), "1954/544A");
    EXPECT_EQ(path(s, 4), "1954");
    EXPECT_EQ(path(ecp, 0x8001), "5419/4A54");
    EXPECT_EQ(path(ecp, 2), "1000/1003");
    EXPECT_EQ(path(ecp, 4), "5419");
    EXPECT_EQ(path(ecp, 8), "");
    // One place is too few for the two parts of 1000/1003. The call returns 0 and does not give a
    // shortened path.
    unsigned short small[1];
    EXPECT_EQ(ecp.GetPathContainer(2, small, 1), 0u);

    // Part 1 is the key file and part 4 the certificate file, 5CCE elsewhere and CE5C with its
    // bytes swapped.
    EXPECT_EQ(eToken.GetFileID(0x8001, 0, 1), 0x5C15);
    EXPECT_EQ(s.GetFileID(0x8001, 0, 4), 0xCE5C);
    // CryptoPro parts: masks 1, primary 2, header 3, masks2 4, primary2 5, name 6.
    const unsigned int parts[] = {2, 1, 4, 8, 16, 32};
    // Three ways of numbering: the eToken gives F001 to F006 in CC00, the ECP adds 1 to 6 to the
    // folder's number, and the Рутокен S counts in the high byte, so 000A gives 010A to 060A.
    for (unsigned int i = 0; i < 6; ++i) {
        EXPECT_EQ(eToken.GetFileID(2, 0xCC00, parts[i]), 0xF001 + i);
        EXPECT_EQ(ecp.GetFileID(2, 0x0A00, parts[i]), 0x0A01 + i);
        EXPECT_EQ(s.GetFileID(2, 0x000A, parts[i]), 0x000A + (i + 1) * 0x100);
    }
    // 3 joins two part bits. A call must name a single part, and FFFF says there is no such file.
    EXPECT_EQ(ecp.GetFileID(2, 0x0A00, 3), 0xFFFF);
    unsigned short folder = 0xCC00;
    // The eToken counts folders in the low byte, CC00 to CC01, the ECP in the high byte, 0A00 to
    // 0B00. After FF00 a further 0x0100 would leave 16 bits, so the call fails.
    EXPECT_TRUE(eToken.genNextFolderIDMemory(folder));
    EXPECT_EQ(folder, 0xCC01);
    folder = 0x0A00;
    EXPECT_TRUE(ecp.genNextFolderIDMemory(folder));
    EXPECT_EQ(folder, 0x0B00);
    folder = 0xFF00;
    EXPECT_FALSE(ecp.genNextFolderIDMemory(folder)); // the end of the number space
    // Both values fit 0xBEEF plus the index: 1 gives BEF0, with bytes swapped on the Рутокен S,
    // and 31 gives BF0E.
    EXPECT_EQ(s.OwnFormatFileID(1), 0xF0BE);
    EXPECT_EQ(ecp.OwnFormatFileID(31), 0xBF0E);
}

// Lists the example card, then lists it again with the ignore flag set, without the certificate
// file and with an empty key file, to show what each change does to the list and to the flags.
TEST(SCardContainers, EnumerationOfTheExampleCard)
{
    SKIP_WITHOUT_BENCH();
    if (storage_test::certificateDir().empty())
        GTEST_SKIP() << "openssl with GOST is needed for the certificates";
    const Bytes certificate = storage_test::certificate("g256a");
    storage_test::runWithCards([&](CardBench &bench) {
        auto model = std::make_shared<RutokenCard>();
        fillExampleCard(*model, certificate);
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        // The flags are global to the process, so the old value is kept and put back at the end.
        unsigned int saved = theApp.m_dwFlags;
        theApp.m_dwFlags &= ~CApplication::FlagIgnoreCryptoPro;
        device->RefreshListContainers();
        // PKCS#15 comes first, then CryptoPro, then the own format. 0B00 has both key parts but no
        // header file, so it is left out.
        EXPECT_EQ(names(*device), (std::vector<std::string>{"5419/4A54/5C15", "1000/1003/0A00", "5419/BEF0", "5419/BEF3"}));
        const CContainer *p15 = containerNamed(*device, "5419/4A54/5C15");
        ASSERT_NE(p15, nullptr);
        EXPECT_EQ(p15->GetType(), CContainer::TypePKCS15Old);
        EXPECT_EQ(p15->GetFlags(), 0u);
        EXPECT_EQ(hex(Bytes(p15->GetCertificate(), p15->GetCertificate() + p15->GetCertificateLength())), hex(certificate));
        CContainer::SInfo info;
        // The card holds no information block for this container, so the one parsed here was made
        // by the library, with the container's path as the name.
        ASSERT_TRUE(CContainer::ParseContainerInfo(p15->GetInfo(), p15->GetInfoLength(), info));
        EXPECT_EQ(std::string(info.name), "5419/4A54/5C15");
        EXPECT_EQ(info.algorithm, 3u);
        const CContainer *cpro = containerNamed(*device, "1000/1003/0A00");
        ASSERT_NE(cpro, nullptr);
        EXPECT_EQ(cpro->GetType(), CContainer::TypeCryptoPro);
        EXPECT_EQ(cpro->GetCertificateLength(), certificate.size());
        EXPECT_NE(cpro->GetInfo(), nullptr);
        for (const char *own : {"5419/BEF0", "5419/BEF3"}) {
            const CContainer *c = containerNamed(*device, own);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->GetType(), CContainer::TypeVQR);
            // These two files hold random bytes and are still listed, so being listed says nothing
            // about their content.
            EXPECT_EQ(c->GetFlags(), CContainer::FlagCertificateUnreadable);
        }
        // Enumeration reads no key and needs no PIN.
        for (const Bytes &c : card.commands())
            EXPECT_NE(c[1], 0x20);

        theApp.m_dwFlags |= CApplication::FlagIgnoreCryptoPro;
        device->RefreshListContainers();
        // The flag hides more than the CryptoPro folder: the own-format files go from the list
        // too.
        EXPECT_EQ(names(*device), (std::vector<std::string>{"5419/4A54/5C15"}));
        theApp.m_dwFlags &= ~CApplication::FlagIgnoreCryptoPro;

        // Without its certificate file, then with an empty key file.
        card.inspect([&] { model->erase({0x5419, 0x4A54, 0x5CCE}); });
        device->RefreshListContainers();
        p15 = containerNamed(*device, "5419/4A54/5C15");
        ASSERT_NE(p15, nullptr);
        // The key file alone makes a PKCS#15 container. Without its certificate it stays listed,
        // with a flag and a null pointer.
        EXPECT_EQ(p15->GetFlags(), CContainer::FlagNoCertificate);
        EXPECT_EQ(p15->GetCertificate(), nullptr);
        card.inspect([&] { model->find({0x5419, 0x4A54, 0x5C15})->size = 0; });
        device->RefreshListContainers();
        p15 = containerNamed(*device, "5419/4A54/5C15");
        ASSERT_NE(p15, nullptr);
        // An empty key file does not remove the container either; it adds the bit 0x1 to the flag
        // from the step before.
        EXPECT_EQ(p15->GetFlags(), 0x1u | CContainer::FlagNoCertificate);
        theApp.m_dwFlags = saved;
    });
}

// Reads the key of each of the three container types and rewrites two of them, then checks what
// stays on the card when a write has no room or the data is malformed.
TEST(SCardContainers, KeyDataReadAndRewritten)
{
    SKIP_WITHOUT_BENCH();
    if (storage_test::certificateDir().empty())
        GTEST_SKIP() << "openssl with GOST is needed for the certificates";
    const Bytes certificate = storage_test::certificate("g256a");
    storage_test::runWithCards([&](CardBench &bench) {
        auto model = std::make_shared<RutokenCard>(false, "40917253");
        fillExampleCard(*model, certificate);
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        device->RefreshListContainers();
        CContainer *p15 = containerNamed(*device, "5419/4A54/5C15");
        CContainer *cpro = containerNamed(*device, "1000/1003/0A00");
        CContainer *own = containerNamed(*device, "5419/BEF0");
        ASSERT_TRUE(p15 && cpro && own);
        // ReadKeyData allocates the buffer, so it is copied and released here, and the checks can
        // work with plain Bytes. The test never logs in itself; the read does so when it needs to.
        auto read = [&](const CContainer &c) {
            unsigned char *data = nullptr;
            unsigned int length = 0;
            EXPECT_EQ(device->ReadKeyData(c, data, length), 0u);
            Bytes out(data, data + length);
            delete[] data;
            return out;
        };
        Bytes content;
        card.inspect([&] { content = model->content({0x5419, 0x4A54, 0x5C15}); });
        EXPECT_EQ(hex(read(*p15)), hex(content));
        EXPECT_TRUE(device->GetState() & CDeviceSCard::FlagLoggedIn); // the default PIN fits this card
        Bytes primary, masks;
        card.inspect([&] {
            primary = model->content({0x1000, 0x1003, 0x0A00, 0x0A02});
            masks = model->content({0x1000, 0x1003, 0x0A00, 0x0A01});
        });
        // The two files come back as one SEQUENCE with the primary key first, although its file,
        // 0A02, has the higher number.
        EXPECT_EQ(hex(read(*cpro)), hex(element(0x30, concat({primary, masks}))));

        // The same size is written over in place; another size replaces the file.
        Bytes sameSize = vrt::test::randomBytes(100, 20);
        // Clears the record so that it holds the commands of this one write.
        card.clear();
        ASSERT_EQ(device->WriteKeyData(*own, sameSize.data(), 100), 0u);
        const std::vector<Bytes> sent = card.commands();
        // E4 is the delete command; an overwrite in place must not send it.
        EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const Bytes &c) { return c[1] == 0xE4; }));
        EXPECT_EQ(hex(read(*own)), hex(sameSize));
        Bytes bigger = vrt::test::randomBytes(180, 21);
        // 180 bytes do not fit the file of 100, so this write takes the other way and replaces the
        // file.
        ASSERT_EQ(device->WriteKeyData(*own, bigger.data(), 180), 0u);
        EXPECT_EQ(hex(read(*own)), hex(bigger));

        // No room for the new key: the old one stays.
        card.inspect([&] { model->capacity = model->usedBytes() + 50; });
        // 300 bytes cannot fit into the 50 left free, nor into the 230 there would be with the old
        // 180-byte key gone. The write has to fail, and the next check shows that it has not cost
        // the old key.
        Bytes tooBig = vrt::test::randomBytes(300, 22);
        EXPECT_EQ(device->WriteKeyData(*own, tooBig.data(), 300), static_cast<unsigned int>(ERROR_SCARD_NO_ROOM));
        card.inspect([&] { EXPECT_EQ(hex(model->content({0x5419, 0xBEF0})), hex(bigger)); });
        card.inspect([&] { model->capacity = 32768; });

        // CryptoPro key data: {primary, masks} replaced part by part.
        Bytes newPrimary = element(0x04, vrt::test::randomBytes(40, 23)), newMasks = element(0x04, vrt::test::randomBytes(40, 24));
        Bytes keyData = element(0x30, concat({newPrimary, newMasks}));
        ASSERT_EQ(device->WriteKeyData(*cpro, keyData.data(), static_cast<unsigned int>(keyData.size())), 0u);
        card.inspect([&] {
            // The first element goes to 0A02 and the second to 0A01, the reverse of the order in
            // ReadKeyData.
            EXPECT_EQ(hex(model->content({0x1000, 0x1003, 0x0A00, 0x0A02})), hex(newPrimary));
            EXPECT_EQ(hex(model->content({0x1000, 0x1003, 0x0A00, 0x0A01})), hex(newMasks));
        });
        EXPECT_EQ(hex(read(*cpro)), hex(keyData));

        // Malformed key data is refused before the card is touched.
        device->Logout();
        // After the logout even a login would send commands, so the empty record checked below
        // proves that these calls were refused before anything went to the card.
        card.clear();
        EXPECT_EQ(device->WriteKeyData(*cpro, keyData.data(), static_cast<unsigned int>(keyData.size()) + 1),
                  static_cast<unsigned int>(ERROR_INVALID_DATA)); // a SEQUENCE one byte short of the length
        // Key data holds two parts, or four with a second key. One part is invalid data, three are
        // an invalid parameter, and four pass this check.
        Bytes onlyPrimary = element(0x30, newPrimary);
        EXPECT_EQ(device->WriteKeyData(*cpro, onlyPrimary.data(), static_cast<unsigned int>(onlyPrimary.size())),
                  static_cast<unsigned int>(ERROR_INVALID_DATA));
        Bytes three = element(0x30, concat({newPrimary, newMasks, newPrimary}));
        EXPECT_EQ(device->WriteKeyData(*cpro, three.data(), static_cast<unsigned int>(three.size())),
                  static_cast<unsigned int>(ERROR_INVALID_PARAMETER));
        // This call is for CryptoPro containers, and BEF0 is in the own format, so the type alone
        // is enough for a refusal.
        EXPECT_EQ(device->WriteKeyDataCProFull(*own, keyData.data(), static_cast<unsigned int>(keyData.size()), nullptr, 0),
                  static_cast<unsigned int>(ERROR_INVALID_PARAMETER));
        EXPECT_TRUE(card.commands().empty());

        // A key part the card does not have stops the rewrite.
        Bytes four = element(0x30, concat({newPrimary, newMasks, newPrimary, newMasks}));
        // Four parts are well formed, but the last two belong in 0A04 and 0A05, which the example
        // card does not have.
        EXPECT_EQ(device->WriteKeyData(*cpro, four.data(), static_cast<unsigned int>(four.size())),
                  static_cast<unsigned int>(ERROR_FILE_NOT_FOUND));
    });
}

// Starts from an empty card, so the library has to make the folders itself. Creates containers of
// each type, adds certificates, reads the card back and deletes in steps.
TEST(SCardContainers, CreatedWrittenAndDeleted)
{
    SKIP_WITHOUT_BENCH();
    if (storage_test::certificateDir().empty())
        GTEST_SKIP() << "openssl with GOST is needed for the certificates";
    const Bytes certificate = storage_test::certificate("g256a");
    storage_test::runWithCards([&](CardBench &bench) {
        auto model = std::make_shared<RutokenCard>(false, "40917253");
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        const Bytes key = vrt::test::randomBytes(120, 30);

        // Own-format names: four hex digits of the table, not its first.
        CContainer *out = reinterpret_cast<CContainer *>(1);
        // In turn: the first number of the table, too short, too long, not hex, and outside the
        // table.
        for (const char *bad : {"BEEF", "BEF", "BEF0A", "BEFX", "C000"}) {
            EXPECT_EQ(device->CreateVQRContainer(bad, key.data(), 120, out), static_cast<unsigned int>(ERROR_INVALID_PARAMETER)) << bad;
            // The pointer was junk before the first call, so this shows that a refused call resets
            // it.
            EXPECT_EQ(out, nullptr);
        }
        EXPECT_TRUE(card.commands().empty());
        // The name is taken in lower case, and the container is named in upper case with its
        // folder in front.
        ASSERT_EQ(device->CreateVQRContainer("bef0", key.data(), 120, out), 0u);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out->GetID()), "5419/BEF0");
        EXPECT_EQ(out->GetType(), CContainer::TypeVQR);
        // The caller owns the new container. Adding it to the list passes it to the device, so the
        // test does not delete it.
        device->GetContainers().AddTail(out);
        card.inspect([&] {
            const auto *folder = model->find({0x5419});
            ASSERT_NE(folder, nullptr);
            EXPECT_EQ(folder->attributes[0], 0x42); // made public
            const auto *file = model->find({0x5419, 0xBEF0});
            ASSERT_NE(file, nullptr);
            EXPECT_FALSE(file->isPublic);
            EXPECT_EQ(hex(file->data), hex(key));
        });
        ASSERT_EQ(device->CreateVQRContainer("BEF3", key.data(), 120, out), 0u);
        device->GetContainers().AddTail(out);
        // An own-format container takes no certificate of its own; "out" is BEF3 here.
        EXPECT_EQ(device->WriteCertificate(certificate.data(), static_cast<unsigned int>(certificate.size()), *out),
                  static_cast<unsigned int>(ERROR_INVALID_PARAMETER));

        // PKCS#15: the fixed path, with the information block in memory.
        const Bytes info = fromHex("30 03 0C 01 41");
        // The given name has no effect, as the path is fixed. The container carries the "no
        // certificate" flag until one is written.
        ASSERT_EQ(device->CreateContainer("ignored", key.data(), 120, info.data(), 5, out), 0u);
        EXPECT_EQ(std::string(out->GetID()), "5419/4A54/5C15");
        EXPECT_EQ(out->GetType(), CContainer::TypePKCS15Old);
        EXPECT_EQ(out->GetFlags(), CContainer::FlagNoCertificate);
        EXPECT_EQ(hex(Bytes(out->GetInfo(), out->GetInfo() + out->GetInfoLength())), hex(info));
        device->GetContainers().AddTail(out);
        // "out" is used again for the CryptoPro containers below, so this one is kept under its
        // own name.
        CContainer *p15 = out;
        ASSERT_EQ(device->WriteCertificate(certificate.data(), static_cast<unsigned int>(certificate.size()), *p15), 0u);
        card.inspect([&] {
            const auto *file = model->find({0x5419, 0x4A54, 0x5CCE});
            ASSERT_NE(file, nullptr);
            EXPECT_TRUE(file->isPublic);
            EXPECT_EQ(hex(file->data), hex(certificate));
        });

        // CryptoPro: the first free folder, the parts in their files.
        const Bytes primary = element(0x04, Bytes(32, 1)), masks = element(0x04, Bytes(32, 2)), name = cproName("c");
        // Two equal calls: the first takes 0A00, and the second finds it in use and takes 0B00.
        // The length 34 is 32 bytes of data and two of header, and the null arguments leave
        // optional parts out.
        for (const char *expected : {"1000/1003/0A00", "1000/1003/0B00"}) {
            ASSERT_EQ(device->CreateCProContainer("ignored", primary.data(), 34, nullptr, 0, masks.data(), 34, nullptr, 0, name.data(),
                                                  static_cast<unsigned int>(name.size()), out),
                      0u);
            EXPECT_EQ(std::string(out->GetID()), expected);
            EXPECT_EQ(out->GetType(), CContainer::TypeCryptoPro);
            device->GetContainers().AddTail(out);
        }
        card.inspect([&] {
            EXPECT_EQ(hex(model->content({0x1000, 0x1003, 0x0B00, 0x0B02})), hex(primary));
            EXPECT_EQ(hex(model->content({0x1000, 0x1003, 0x0B00, 0x0B01})), hex(masks));
            EXPECT_TRUE(model->find({0x1000, 0x1003, 0x0B00, 0x0B06})->isPublic);
            EXPECT_FALSE(model->find({0x1000, 0x1003, 0x0B00, 0x0B02})->isPublic);
        });
        // "out" is now the second container, 0B00, so the header goes there and 0A00 stays without
        // one.
        CContainer *cpro = out;
        const Bytes header = cproHeader(certificate);
        // For this type the call takes the whole header with the certificate inside, not the bare
        // certificate, and stores it unchanged as 0B03. The container in memory is updated too:
        // the flag goes and the information block appears.
        ASSERT_EQ(device->WriteCertificate(header.data(), static_cast<unsigned int>(header.size()), *cpro), 0u);
        EXPECT_EQ(cpro->GetFlags() & CContainer::FlagNoCertificate, 0u);
        EXPECT_NE(cpro->GetInfo(), nullptr);
        card.inspect([&] { EXPECT_EQ(hex(model->content({0x1000, 0x1003, 0x0B00, 0x0B03})), hex(header)); });

        // The whole card reads back as written.
        device->RefreshListContainers();
                // 0A00 was made without a header: not a complete container.
        EXPECT_EQ(names(*device), (std::vector<std::string>{"5419/4A54/5C15", "1000/1003/0B00", "5419/BEF0", "5419/BEF3"}));

        // Deleting the PKCS#15 container removes 4A54 but not 5419, which
        // still holds the own-format files.
        p15 = containerNamed(*device, "5419/4A54/5C15");
        // p15 was looked up again after the refresh, since the pointer from before it belongs to
        // the old list.
        ASSERT_EQ(device->DeleteContainer(*p15), 0u);
        card.inspect([&] {
            EXPECT_FALSE(model->exists({0x5419, 0x4A54}));
            EXPECT_TRUE(model->exists({0x5419}));
            EXPECT_TRUE(model->exists({0x5419, 0xBEF0}));
        });
        ASSERT_EQ(device->DeleteContainer(*containerNamed(*device, "1000/1003/0B00")), 0u);
        card.inspect([&] {
            EXPECT_TRUE(model->exists({0x1000, 0x1003, 0x0B00})); // the folder stays
            EXPECT_TRUE(model->find({0x1000, 0x1003, 0x0B00})->children.empty());
        });
        ASSERT_EQ(device->DeleteContainer(*containerNamed(*device, "5419/BEF3")), 0u);
        card.inspect([&] { EXPECT_FALSE(model->exists({0x5419, 0xBEF3})); });
        device->RefreshListContainers();
        // 0A00 has no header and 0B00 is empty, so neither counts as a container although both
        // folders are still on the card.
        EXPECT_EQ(names(*device), (std::vector<std::string>{"5419/BEF0"}));
    });
}

// The same round on an eToken: its paths, its private-file writes and its
// challenge login behind the container operations.
TEST(SCardContainers, ETokenRoundTrip)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([&](CardBench &bench) {
        auto model = std::make_shared<vrt::test::ETokenCard>("5038172946");
        bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        // 500 bytes are more than one eToken write can carry, 249 + 249 + 2, so reading the key
        // back also checks that the pieces join up.
        const Bytes key = vrt::test::randomBytes(500, 40);
        CContainer *out = nullptr;
        // Name and information block may both be null, as the path is fixed.
        ASSERT_EQ(device->CreateContainer(nullptr, key.data(), 500, nullptr, 0, out), 0u);
        EXPECT_EQ(std::string(out->GetID()), "6666/5000/5419/4A54/5C15");
        // These containers are not put into the device's list, so the test releases them. What is
        // listed later is found on the card.
        delete out;
        const Bytes primary = element(0x04, Bytes(32, 1)), masks = element(0x04, Bytes(32, 2));
        ASSERT_EQ(device->CreateCProContainer(nullptr, primary.data(), 34, nullptr, 0, masks.data(), 34, nullptr, 0, nullptr, 0, out), 0u);
        // CC00 is the first free folder, and unlike the Рутокен's it lies under E00E/0B00.
        EXPECT_EQ(std::string(out->GetID()), "6666/5000/E00E/0B00/CC00");
        delete out;
        ASSERT_EQ(device->CreateVQRContainer("BF0E", key.data(), 500, out), 0u);
        delete out;
        device->RefreshListContainers();
        // The CryptoPro container was made without a header, so it is not listed. The other two
        // are found with their full eToken paths.
        EXPECT_EQ(names(*device), (std::vector<std::string>{"6666/5000/5419/4A54/5C15", "6666/5000/5419/BF0E"}));
        unsigned char *data = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(device->ReadKeyData(*containerNamed(*device, "6666/5000/5419/4A54/5C15"), data, length), 0u);
        EXPECT_EQ(hex(Bytes(data, data + length)), hex(key));
        delete[] data;
    });
}

} // namespace

} // namespace scard_containers_test
