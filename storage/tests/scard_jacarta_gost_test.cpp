// The JaCarta GOST applet: its answer readers, and its containers as card
// objects against the applet model through pcscd.
#include "Application.h"
#include "Container.h"
#include "DeviceJaCartaGOST.h"
#include "StorageErrors.h"

#include "container_fixtures.h"
#include "scard_card.h"
#include "vcard_tokens.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace scard_jacarta_gost_test {

namespace {

using storage_test::CardBench;
using storage_test::element;
using storage_test::hex;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::JaCartaGOSTCard;

// Tests the JaCarta GOST device, which finds containers by grouping card objects by the name in
// their identity instead of walking folders. The static readers for attributes, object lists,
// identities and lengths are checked on raw bytes first. The device tests then fill a model with
// mixed parts through fillCard, refresh the list, and look up containers with names and
// containerNamed. From there they cover reading, rewriting, deletion and login, comparing results
// with the model and with the commands sent.
TEST(JaCartaGOSTAnswers, Attribute)
{
    // Eight bytes come before the value: two, then four, then a two-byte length with the high byte
    // first, so 0003 takes AABBCC. A length of zero has an error code of its own,
    // ERROR_OUTOFMEMORY, and is not reported as bad data. The row with six bytes ends before the
    // length is complete.
    struct Case {
        const char *answer;
        unsigned int capacity;
        unsigned int result;
        const char *value;
    } cases[] = {
        {"0100 11000000 0003 AABBCC", 1024, 0, "aabbcc"},
        {"0100 11000000 0003 AABBCCDD", 1024, 0, "aabbcc"}, // trailing bytes are not the value's
        {"0100 11000000 0000", 1024, ERROR_OUTOFMEMORY, ""},
        {"0100 11000000 0004 AABBCC", 1024, ERROR_INVALID_DATA, ""}, // longer than the answer
        {"0100 11000000 FFFF AABBCC", 1024, ERROR_INVALID_DATA, ""},
        {"0100 11000000 0003 AABBCC", 2, ERROR_INVALID_DATA, ""}, // longer than asked for
        {"0100 110000 00", 1024, ERROR_INVALID_DATA, ""},
        {"", 1024, ERROR_INVALID_DATA, ""},
    };
    for (const Case &c : cases) {
        const Bytes answer = fromHex(c.answer);
        // The refused rows expect an empty string, which holds if value stays null or length stays
        // 0. Nothing is freed after the call, unlike the buffers from ReadKeyData.
        const unsigned char *value = nullptr;
        unsigned int length = 0;
        EXPECT_EQ(CDeviceJaCartaGOST::ParseAttribute(answer.data(), static_cast<unsigned int>(answer.size()), c.capacity, value, length),
                  c.result)
            << c.answer;
        EXPECT_EQ(value ? hex(Bytes(value, value + length)) : std::string(), c.value) << c.answer;
    }
}

TEST(JaCartaGOSTAnswers, ObjectListIdentityAndLength)
{
    // The count says 3 but only two whole entries follow.
    const Bytes listing = fromHex("00 0003 0100 04 0102 03 01");
    // Three bytes of head, 00 and the count 0003, leave 7 of the 10 bytes. At 3 bytes an entry
    // that is 2 whole entries with 1 byte over, and the result follows the bytes present, not the
    // announced count.
    ASSERT_EQ(CDeviceJaCartaGOST::ObjectCount(listing.data(), static_cast<unsigned int>(listing.size())), 2u);
    unsigned short handle = 0;
    unsigned char objectClass = 0;
    // Entries are numbered from 0, so entry 1 is 01 02 03 at offset 6: handle 0102, class 3. The
    // call takes no length, so the index must be below what ObjectCount returned.
    CDeviceJaCartaGOST::ObjectEntry(listing.data(), 1, handle, objectClass);
    EXPECT_EQ(handle, 0x0102);
    EXPECT_EQ(objectClass, 3);
    // Two bytes cannot hold the head with its count, and the result is 0 entries.
    EXPECT_EQ(CDeviceJaCartaGOST::ObjectCount(listing.data(), 2), 0u);

    // The last two bytes of an identity are the part and the bytes before them the name, written
    // in upper-case hex. 12 34 56 01F0 gives name 123456 and part 01F0. A name of one byte is
    // dropped while the part is kept, and a single byte gives neither. The row with 0FBF shows
    // that a near match to an own-format ending remains CryptoPro.
    struct Case {
        const char *identity;
        const char *name;
        unsigned short part;
        unsigned int type;
    } ids[] = {
        {"12 34 56 01F0", "123456", 0x01F0, CContainer::TypeCryptoPro},
        {"AB CD 06F0", "ABCD", 0x06F0, CContainer::TypeCryptoPro},
        {"AB CD EFBE", "ABCD", 0xEFBE, CContainer::TypeVQR}, // own format BEEF
        {"AB CD 0EBF", "ABCD", 0x0EBF, CContainer::TypeVQR}, // own format BF0E
        {"AB CD 0FBF", "ABCD", 0x0FBF, CContainer::TypeCryptoPro},
        {"AB 01F0", "", 0x01F0, CContainer::TypeCryptoPro}, // too short for a name
        {"F0", "", 0, CContainer::TypeCryptoPro},
    };
    for (const Case &c : ids) {
        const Bytes value = fromHex(c.identity);
        CStringA name;
        unsigned short part = 0;
        unsigned int type = 0;
        CDeviceJaCartaGOST::ParseIdentity(value.data(), static_cast<unsigned int>(value.size()), name, part, type);
        EXPECT_EQ(std::string(static_cast<const char *>(name)), c.name) << c.identity;
        EXPECT_EQ(part, c.part) << c.identity;
        EXPECT_EQ(type, c.type) << c.identity;
    }

    unsigned int length = 0;
    // Lengths come in two or four bytes, high byte first: 0134 is 308 and 00010000 is 65536. Three
    // bytes are refused, not padded.
    const Bytes two = fromHex("0134"), four = fromHex("00010000"), three = fromHex("000100");
    EXPECT_TRUE(CDeviceJaCartaGOST::ParseValueLength(two.data(), 2, length));
    EXPECT_EQ(length, 0x134u);
    EXPECT_TRUE(CDeviceJaCartaGOST::ParseValueLength(four.data(), 4, length));
    EXPECT_EQ(length, 0x10000u);
    EXPECT_FALSE(CDeviceJaCartaGOST::ParseValueLength(three.data(), 3, length));
}

TEST(JaCartaGOSTAnswers, PartSlots)
{
    using R = CDeviceJaCartaGOST::CContInfoCP;
    // Part IDs carry the number in the first byte, so 01F0 to 06F0 fill slots 0 to 5 and 07F0 has
    // none. The key slots skip 03F0, the header, and 06F0, the name, which closes the gap: 04F0 is
    // slot 3 among the files but 2 among the keys.
    const unsigned short parts[] = {0x01F0, 0x02F0, 0x03F0, 0x04F0, 0x05F0, 0x06F0, 0x07F0};
    const int slots[] = {0, 1, 2, 3, 4, 5, -1}, keys[] = {0, 1, -1, 2, 3, -1, -1};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(R::GetFileIndex(parts[i]), slots[i]) << i;
        EXPECT_EQ(R::GetFileIndexPrivate(parts[i]), keys[i]) << i;
    }
}

// Collects the IDs of the listed containers. They are sorted so that the comparisons do not depend
// on the order in which the device found the objects.
std::vector<std::string> names(const CDevice &device)
{
    std::vector<std::string> out;
    for (POSITION pos = device.GetContainers().GetHeadPosition(); pos;)
        out.push_back(static_cast<const char *>(device.GetContainers().GetNext(pos)->GetID()));
    std::sort(out.begin(), out.end());
    return out;
}

// Walks the device's list and returns its own entry, or null if no ID matches, so callers assert
// before using it. The object stays with the device: no test deletes it or uses it after a later
// refresh.
CContainer *containerNamed(const CDevice &device, const char *name)
{
    for (POSITION pos = device.GetContainers().GetHeadPosition(); pos;) {
        CContainer *c = device.GetContainers().GetNext(pos);
        if (std::string(static_cast<const char *>(c->GetID())) == name)
            return c;
    }
    return nullptr;
}

// The default PIN is tried first, as the console tool's option does.
struct DefaultPIN {
    DefaultPIN() { theApp.m_dwFlags |= CApplication::FlagDefaultPIN; }
    // The destructor also runs when a failed assertion leaves the test body early. It clears the
    // bit and does not restore an earlier value, so two guards must not be nested.
    ~DefaultPIN() { theApp.m_dwFlags &= ~CApplication::FlagDefaultPIN; }
};

// These raw names come back from the device as hex text, for example C0FFEE01 and 0A0B.
const Bytes kNameA = fromHex("C0FFEE01"), kNameB = fromHex("C0FFEE02"), kOwn = fromHex("0A0B");
// Each part is 34 bytes, 2 of head and 32 of content. The fill bytes differ, so a mix-up of
// primary and masks shows in the comparison.
const Bytes kPrimary = element(0x04, Bytes(32, 0x11)), kMasks = element(0x04, Bytes(32, 0x22));

// Container A (CryptoPro, parts stored name part first, masks last),
// container B (CryptoPro whose masks part lacks its key link), and an
// own-format container.
void fillCard(JaCartaGOSTCard &card, const Bytes &header)
{
    // The fourth argument is true for the parts that hold key material and false for the name and
    // the header, the same division GetFileIndexPrivate makes.
    card.addPart(kNameA, 0x06F0, element(0x30, element(0x16, Bytes{'A'})), false);
    // B's part stands between parts of A, so a device that relied on neighbouring objects instead
    // of names would join the wrong ones.
    card.addPart(kNameB, 0x02F0, kPrimary, true);
    // An empty header means that A gets no header part at all, and so has no certificate to offer.
    if (!header.empty())
        card.addPart(kNameA, 0x03F0, header, false);
    card.addPart(kNameA, 0x02F0, kPrimary, true);
    // The last argument, false, leaves out the key link. This is the only thing that keeps B from
    // being listed.
    card.addPart(kNameB, 0x01F0, kMasks, true, false);
    // F0BE is the own-format ID BEF0 with its bytes swapped, as in the identity table above.
    card.addPart(kOwn, 0xF0BE, Bytes(100, 0x33), true);
    card.addPart(kNameA, 0x01F0, kMasks, true);
}

TEST(JaCartaGOSTDevice, ContainersFromObjects)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([&](CardBench &bench) {
        auto model = std::make_shared<JaCartaGOSTCard>();
        fillCard(*model, {});
        bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(dynamic_cast<CDeviceJaCartaGOST *>(device), nullptr);
        device->RefreshListContainers();
        // B is hidden: its masks part has no key object.
        EXPECT_EQ(names(*device), (std::vector<std::string>{"0A0B", "C0FFEE01"}));
        CContainer *a = containerNamed(*device, "C0FFEE01");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetType(), CContainer::TypeCryptoPro);
        // Without a header part A is marked as having no certificate, while the own-format
        // container is marked as having one that cannot be read. The two flags must not be merged.
        EXPECT_EQ(a->GetFlags(), CContainer::FlagNoCertificate);
        CContainer *own = containerNamed(*device, "0A0B");
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->GetType(), CContainer::TypeVQR);
        EXPECT_EQ(own->GetFlags(), CContainer::FlagCertificateUnreadable);

        // The guard comes after the listing, which worked without the default PIN. Reading the
        // keys follows it.
        DefaultPIN pin;
        unsigned char *data = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(device->ReadKeyData(*a, data, length), 0u);
        // The two stored objects are joined into one 0x30 element with the primary part first,
        // although masks have the lower part number: 2 + 34 + 34 = 70 bytes.
        EXPECT_EQ(hex(Bytes(data, data + length)), hex(element(0x30, storage_test::concat({kPrimary, kMasks}))));
        delete[] data;
        ASSERT_EQ(device->ReadKeyData(*own, data, length), 0u);
        EXPECT_EQ(hex(Bytes(data, data + length)), hex(Bytes(100, 0x33)));
        delete[] data;

        // Despite the flag's name, the own-format container disappears from the list as well.
        theApp.m_dwFlags |= CApplication::FlagIgnoreCryptoPro;
        device->RefreshListContainers();
        EXPECT_TRUE(names(*device).empty());
        theApp.m_dwFlags &= ~CApplication::FlagIgnoreCryptoPro;
    });
}

TEST(JaCartaGOSTDevice, CertificateFromTheHeader)
{
    SKIP_WITHOUT_BENCH();
    if (storage_test::certificateDir().empty())
        GTEST_SKIP() << "openssl with GOST is needed for the certificates";
    const Bytes certificate = storage_test::certificate("g256a");
    storage_test::runWithCards([&](CardBench &bench) {
        auto model = std::make_shared<JaCartaGOSTCard>();
        // The certificate sits in an element 0x85 three levels deep in the header part, so the
        // device has to unwrap the header to reach it.
        fillCard(*model, element(0x30, element(0x30, element(0x30, element(0x85, certificate)))));
        bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        device->RefreshListContainers();
        CContainer *a = containerNamed(*device, "C0FFEE01");
        ASSERT_NE(a, nullptr);
        // Zero means that neither certificate flag is set. No PIN guard is used in this test, so
        // the header is read without the default PIN option.
        EXPECT_EQ(a->GetFlags(), 0u);
        EXPECT_EQ(hex(Bytes(a->GetCertificate(), a->GetCertificate() + a->GetCertificateLength())), hex(certificate));
        EXPECT_NE(a->GetInfo(), nullptr);
    });
}

TEST(JaCartaGOSTDevice, KeyRewritesAndRefusals)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([&](CardBench &bench) {
        auto model = std::make_shared<JaCartaGOSTCard>();
        fillCard(*model, {});
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        device->RefreshListContainers();
        CContainer *a = containerNamed(*device, "C0FFEE01");
        CContainer *own = containerNamed(*device, "0A0B");
        // Both containers are dereferenced below, so the test stops here if either is missing.
        ASSERT_TRUE(a && own);

        // Nothing is created, and the card is not asked.
        card.clear();
        CContainer *out = nullptr;
        const Bytes key(64, 0x44);
        EXPECT_EQ(device->CreateCProContainer(nullptr, kPrimary.data(), 34, nullptr, 0, kMasks.data(), 34, nullptr, 0, nullptr, 0, out),
                  ERROR_SCARD_UNSUPPORTED);
        EXPECT_EQ(device->CreateContainer(nullptr, key.data(), 64, nullptr, 0, out), ERROR_SCARD_UNSUPPORTED);
        EXPECT_EQ(device->CreateVQRContainer("BEF1", key.data(), 64, out), ERROR_SCARD_UNSUPPORTED);
        EXPECT_EQ(device->WriteCertificate(key.data(), 64, *a), ERROR_SCARD_UNSUPPORTED);
        // A refused creation leaves out at null, and the caller has nothing to free.
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(card.apdus().empty());

        DefaultPIN pin;
        // A 300-byte value goes in the extended form: Lc 00 01 34.
        const Bytes big = vrt::test::randomBytes(300, 7);
        card.clear();
        ASSERT_EQ(device->WriteKeyData(*own, big.data(), 300), 0u);
        bool extended = false;
        // The size is 4 bytes of header, 3 of extended length and 308 of data, where 308 (0134) is
        // the 300-byte value with 8 bytes before it. The size is compared first, so taking the
        // first 7 bytes is within range.
        for (const Bytes &c : card.commands())
            if (c.size() == 4 + 3 + 308 && hex(Bytes(c.begin(), c.begin() + 7)) == hex(fromHex("80 13 30 00 00 01 34")))
                extended = true;
        EXPECT_TRUE(extended);
        unsigned char *data = nullptr;
        unsigned int length = 0;
        // The container held 100 bytes before, so reading 300 back also shows that a longer value
        // can replace a shorter one.
        ASSERT_EQ(device->ReadKeyData(*own, data, length), 0u);
        EXPECT_EQ(hex(Bytes(data, data + length)), hex(big));
        delete[] data;

        // CryptoPro: both keys replaced; without the masks nothing is sent.
        const Bytes primary = element(0x04, Bytes(32, 0x55)), masks = element(0x04, Bytes(32, 0x66));
        // Writing takes the same form that reading returns, one 0x30 element with primary and then
        // masks, 70 bytes in all.
        const Bytes both = element(0x30, storage_test::concat({primary, masks}));
        ASSERT_EQ(device->WriteKeyData(*a, both.data(), static_cast<unsigned int>(both.size())), 0u);
        ASSERT_EQ(device->ReadKeyData(*a, data, length), 0u);
        EXPECT_EQ(hex(Bytes(data, data + length)), hex(both));
        delete[] data;
        const Bytes one = element(0x30, primary);
        card.clear();
        EXPECT_EQ(device->WriteKeyData(*a, one.data(), static_cast<unsigned int>(one.size())), ERROR_INVALID_DATA);
        // Cut by one byte, the outer element still announces 68 bytes while only 67 follow, so it
        // is refused.
        EXPECT_EQ(device->WriteKeyData(*a, both.data(), static_cast<unsigned int>(both.size()) - 1), ERROR_INVALID_DATA);
        // 13 30 is the command that carried the value in the write above. Its absence shows that
        // both inputs are checked before the first key is replaced, so a card never ends up with
        // one new key and one old.
        for (const Bytes &c : card.commands())
            EXPECT_FALSE(c.size() > 2 && c[1] == 0x13 && c[2] == 0x30) << hex(c);

        // Only the own format is deleted.
        const size_t before = model->objects.size();
        EXPECT_EQ(device->DeleteContainer(*a), ERROR_SCARD_UNSUPPORTED);
        // The object count is unchanged, so the refusal came before any part of A was removed.
        card.inspect([&] { EXPECT_EQ(model->objects.size(), before); });
        EXPECT_EQ(device->DeleteContainer(*own), 0u);
        device->RefreshListContainers();
        EXPECT_EQ(names(*device), (std::vector<std::string>{"C0FFEE01"}));
    });
}

TEST(JaCartaGOSTDevice, Login)
{
    SKIP_WITHOUT_BENCH();
    storage_test::runWithCards([&](CardBench &bench) {
        auto model = std::make_shared<JaCartaGOSTCard>("11112222");
        vrt::test::VirtualCard &card = bench.insert(model);
        CDeviceSCard *device = bench.device();
        ASSERT_NE(device, nullptr);
        card.clear();
        EXPECT_EQ(device->scardLogin("00000000", true), ERROR_SCARD_WRONG_PIN);
        // The next line uses back(), which needs at least one command in the log.
        ASSERT_FALSE(card.commands().empty());
        // 0A is 10 bytes of data: 01, the PIN length 08 and eight digits as text.
        EXPECT_EQ(hex(card.commands().back()), hex(fromHex("80 10 20 00 0A 01 08 3030303030303030 00")));
        EXPECT_EQ(device->scardLogin("11112222", true), 0u);
        EXPECT_TRUE(device->GetState() & CDeviceSCard::FlagLoggedIn);
        // With no tries left the correct PIN is refused too, and as blocked, not as wrong.
        model->userTries = 0;
        EXPECT_EQ(device->scardLogin("11112222", false), ERROR_SCARD_PIN_BLOCKED);
        // The failed login also takes away the logged-in state that the successful one had set.
        EXPECT_FALSE(device->GetState() & CDeviceSCard::FlagLoggedIn);
        // Logging out succeeds even though the device is no longer logged in.
        EXPECT_EQ(device->Logout(), 0u);
    });
}

} // namespace

} // namespace scard_jacarta_gost_test
