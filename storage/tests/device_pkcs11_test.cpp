// PKCS#11 token devices against a SoftHSM2 token made by each test in a
// folder of its own: discovery, the login with default and entered PINs,
// and the container objects, checked on the token with pkcs11-tool.
#include "Application.h"
#include "DevicePKCS11.h"
#include "Etc.h"
#include "container_fixtures.h"
#include "StorageErrors.h"
#include "linux.h"
#include "storage/edo.h"
#include "softhsm.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace device_pkcs11_test {

namespace {

using vrt::test::Bytes;
using vrt::test::runCommand;
using vrt::test::TempDir;
using vrt::test::writeFile;

// The tokens made by initToken, the "~default~" row, the hook's first answer and the pkcs11-tool
// login all share this PIN. A test that wants a wrong PIN therefore changes only the one source it
// is about.
constexpr char kUserPIN[] = "40917253";

// The PIN hook's answers, and how often it was asked.
int g_hookCalls = 0;
// Zero accepts the entered PIN. Any other value is a refusal that the tests expect back unchanged
// as the error of the login, such as 1 or 1223.
int g_hookResult = 0;
std::string g_hookPIN;

// The PIN is filled in even when the result is a refusal, so a caller has to go by the return
// value and not by the text.
int pinHook(const char *, CStringA &pin)
{
    ++g_hookCalls;
    pin = g_hookPIN.c_str();
    return g_hookResult;
}

// Fixture with a fresh token per test. The module list, the PIN tables, the hook and the list of
// refused defaults are global to the process and outlive a test, so SetUp puts each into a known
// state, whatever ran before.
class SoftHsm : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_module = vrt::test::softHsmModule();
        // The folder has to be chosen before initToken runs, so that the token lands in this
        // test's own directory. GTEST_SKIP returns from this function only: TearDown still runs,
        // and a derived SetUp has to ask IsSkipped itself.
        if (!vrt::test::softHsmUseFolder(m_dir.path()))
            GTEST_SKIP() << "softhsm2 is not installed";
        ASSERT_EQ(0, initToken("t"));
        // A module left over from another test would add its tokens to the device counts checked
        // below.
        theApp.m_listPKCS11.RemoveAll();
        theApp.m_mapDefaultPINs.RemoveAll();
        // This row serves the models that have no row of their own; a row named after the model is
        // preferred to it.
        theApp.m_mapDefaultPINs.SetAt("~default~", kUserPIN);
        theApp.m_mapWriteCertModels.RemoveAll();
        theApp.m_dwFlags |= CApplication::FlagDefaultPIN;
        // An entry here keeps the default PIN from being offered to that device, so a leftover
        // would turn a silent login into a question to the hook.
        CDevicePKCS11::s_listRefusedDefaults.RemoveAll();
        CDevice::s_pfnGetPINCode = pinHook;
        g_hookCalls = 0;
        g_hookResult = 0;
        g_hookPIN = kUserPIN;
    }
    void TearDown() override
    {
        // The devices go first, while the module and the token folder they use are still there;
        // m_dir lives until the fixture itself is destroyed, after TearDown.
        CDevice::ClearListDevices(m_devices);
        CDevice::s_pfnGetPINCode = nullptr;
        theApp.m_listPKCS11.RemoveAll();
        theApp.m_mapDefaultPINs.RemoveAll();
        CDevicePKCS11::s_listRefusedDefaults.RemoveAll();
    }
    // Each call adds one more token under the same folder: SetUp makes "t", and a second call in a
    // test brings the device count to 2. Returns 0 on success.
    int initToken(const char *label)
    {
        return vrt::test::softHsmInitToken(label, "1234", kUserPIN);
    }
    // Returns the head of the list, which is the only token unless the test made more, or null
    // when none was found, so callers assert on it before use. The cast holds because m_devices is
    // filled by CDevicePKCS11::GetDevices alone.
    CDevicePKCS11 *discover()
    {
        theApp.AddPKCS11Module(m_module.c_str());
        int n = CDevicePKCS11::GetDevices(m_devices);
        return n >= 1 ? static_cast<CDevicePKCS11 *>(m_devices.GetAt(m_devices.GetHeadPosition())) : nullptr;
    }
    // The objects pkcs11-tool sees on the token after logging in.
    std::string listObjects()
    {
        // The tool is a separate program with its own session, so it shows what is stored on the
        // token and not what the device object remembers. The login matters because PKCS#11 hides
        // private objects from a session without one.
        return runCommand({"pkcs11-tool", "--module", m_module, "--list-objects", "--login", "--pin", kUserPIN}).output;
    }
    // Refreshes before reading, so the result reflects the token at this moment, in list order.
    // The refresh can itself log in, and so may ask the hook.
    std::vector<std::string> names(CDevicePKCS11 &device)
    {
        device.RefreshListContainers();
        std::vector<std::string> out;
        for (POSITION pos = device.GetContainers().GetHeadPosition(); pos;)
            out.push_back(static_cast<const char *>(device.GetContainers().GetNext(pos)->GetID()));
        return out;
    }

    // Declared first and so destroyed last, after the members that refer to what lies in the
    // folder.
    TempDir m_dir;
    std::string m_module;
    CList<CDevice *> m_devices;
};

TEST_F(SoftHsm, DiscoveryNamesTheTokenAndSkipsRepeatsAndBadModules)
{
    // A module that cannot be loaded and a file that is no PKCS#11 module
    // are traced and skipped; the real module listed again through a link
    // reaches the same token and gives no second device.
    theApp.AddPKCS11Module("librtpkcs11ecp.so");
    theApp.AddPKCS11Module("/etc/hostname");
    theApp.AddPKCS11Module(m_module.c_str());
    std::string link = m_dir.file("libsofthsm2-link.so");
    // The link has another path and another file name, so the repeat cannot be noticed by
    // comparing the listed names; only the token behind it is the same.
    ASSERT_EQ(0, symlink(m_module.c_str(), link.c_str()));
    theApp.AddPKCS11Module(link.c_str());
    ASSERT_EQ(1, CDevicePKCS11::GetDevices(m_devices));
    ASSERT_EQ(1, m_devices.GetCount());
    auto *device = static_cast<CDevicePKCS11 *>(m_devices.GetAt(m_devices.GetHeadPosition()));
    EXPECT_EQ(static_cast<unsigned int>(CDevice::TypePKCS11), device->GetType());
    EXPECT_EQ("SoftHSM v2", std::string(device->GetModel()));
    EXPECT_FALSE(device->GetSerial().IsEmpty());
    // The identifier is the model, a hyphen and the serial number, and the name adds the label in
    // square brackets, here " [t]".
    EXPECT_EQ(std::string(device->GetModel()) + "-" + static_cast<const char *>(device->GetSerial()), std::string(device->GetID()));
    EXPECT_EQ(std::string(device->GetID()) + " [t]", std::string(device->GetName()));
    // The module was added by its path, but the device gives the bare file name, and that of the
    // first entry that reached the token, not of the link.
    EXPECT_EQ("libsofthsm2.so", std::string(device->GetModule()));
    // The label "t" shows only inside the name; this separate label stays empty.
    EXPECT_TRUE(device->GetDeviceLabel().IsEmpty());
    EXPECT_EQ(4u, strlen(device->GetCRC()));

    edo_DeviceInfo_S info{8, 0};
    EXPECT_EQ(0u, device->GetInfo(info));
    // A token with its user PIN set adds no flag.
    EXPECT_EQ(0u, info.nFlags);
}

TEST_F(SoftHsm, TokenWithoutALabelIsNamedSo)
{
    // This token joins the "t" of SetUp, so two devices are listed and exactly one of them must
    // carry the placeholder.
    ASSERT_EQ(0, initToken(""));
    theApp.AddPKCS11Module(m_module.c_str());
    ASSERT_EQ(2, CDevicePKCS11::GetDevices(m_devices));
    int unnamed = 0;
    for (POSITION pos = m_devices.GetHeadPosition(); pos;) {
        auto *device = static_cast<CDevicePKCS11 *>(m_devices.GetNext(pos));
        // The bracketed text is Russian for "no name" and stands where the label would be. The
        // loop looks at both devices, as the order of the two is not fixed by the test.
        if (std::string(device->GetName()) == std::string(device->GetID()) + " [...без имени...]")
            ++unnamed;
    }
    EXPECT_EQ(1, unnamed);
}

TEST_F(SoftHsm, InfoFlagsTellATokenWithoutAUserPIN)
{
    // pkcs11-tool initializes the free slot's token and leaves its user PIN unset.
    ASSERT_EQ(0, runCommand({"pkcs11-tool", "--module", m_module, "--init-token", "--slot-index", "1", "--label", "nouser",
                             "--so-pin", "1234"}).status);
    theApp.AddPKCS11Module(m_module.c_str());
    ASSERT_EQ(2, CDevicePKCS11::GetDevices(m_devices));
    int seen = 0;
    for (POSITION pos = m_devices.GetHeadPosition(); pos;) {
        auto *device = static_cast<CDevicePKCS11 *>(m_devices.GetNext(pos));
        bool noUser = std::string(device->GetName()).find("[nouser]") != std::string::npos;
        // Counting the match makes sure that the loop met the token without a PIN; otherwise the
        // check of its flag could be passed over unnoticed.
        seen += noUser;
        // Flags already set by the caller are kept.
        edo_DeviceInfo_S info{8, 0x10};
        EXPECT_EQ(0u, device->GetInfo(info));
        // The missing PIN is told by the bit 0x4000: 0x10 | 0x4000 = 0x4010. The token "t" has its
        // PIN set and gives back just the caller's 0x10.
        EXPECT_EQ(noUser ? 0x4010u : 0x10u, info.nFlags) << device->GetName();
    }
    EXPECT_EQ(1, seen);
}

TEST_F(SoftHsm, TwoTokensOnOneModuleAreBothListed)
{
    ASSERT_EQ(0, initToken("second"));
    theApp.AddPKCS11Module(m_module.c_str());
    ASSERT_EQ(2, CDevicePKCS11::GetDevices(m_devices));
    std::string a = static_cast<const char *>(static_cast<CDevicePKCS11 *>(m_devices.GetAt(m_devices.GetHeadPosition()))->GetName());
    std::string b = static_cast<const char *>(static_cast<CDevicePKCS11 *>(m_devices.GetTail())->GetName());
    EXPECT_NE(a, b);
    // Destroying both finalizes the module once; a new refresh works again.
    CDevice::ClearListDevices(m_devices);
    // The module need not be added again: ClearListDevices destroys the devices, while
    // theApp.m_listPKCS11 keeps the entry to load from.
    EXPECT_EQ(2, CDevicePKCS11::GetDevices(m_devices));
}

TEST_F(SoftHsm, LoginWithTheDefaultPINIsSilent)
{
    CDevicePKCS11 *device = discover();
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(0u, device->ProcessPINCode());
    // The result 0 alone would not tell the two ways of logging in apart; the zero count shows
    // that the PIN came from the table.
    EXPECT_EQ(0, g_hookCalls);
    EXPECT_TRUE(device->GetFlags() & CDevicePKCS11::FlagLoggedIn);
    // Asked again while logged in: the module is not called.
    EXPECT_EQ(kErrorPKCS11Base | 0x100u, device->Login(kUserPIN, true));
    EXPECT_EQ(0u, device->Logout());
    EXPECT_FALSE(device->GetFlags() & CDevicePKCS11::FlagLoggedIn);
}

TEST_F(SoftHsm, ModelRowOfTheDefaultTableWins)
{
    // A row for this model with a wrong PIN goes before "~default~".
    theApp.m_mapDefaultPINs.SetAt("SoftHSM v2", "11111111");
    CDevicePKCS11 *device = discover();
    ASSERT_NE(nullptr, device);
    EXPECT_STREQ("11111111", device->GetDefaultPINCode(true));
    // The row for the model is refused by the token, then the hook's correct PIN logs in, hence
    // success with one question. Had "~default~" been used, the login would have passed with no
    // question at all.
    EXPECT_EQ(0u, device->ProcessPINCode());
    EXPECT_EQ(1, g_hookCalls);
}

TEST_F(SoftHsm, RefusedDefaultAsksTheHookOnceAndIsNotTriedAgain)
{
    // The order of the cases matters, as they share one token and its PIN counter. The correct PIN
    // of the first case clears the counter; the second ends after a refused default with no good
    // login; so the third meets a low counter, and the default is held back.
    struct Case {
        const char *name;
        int hookResult;
        const char *hookPIN;
        unsigned int expected;
        bool defaultTried;
    } cases[] = {
        {"entered PIN is right", 0, kUserPIN, 0, true},
        {"hook refuses", 1223, "", 1223, true},
        // The token now reports its PIN counter low: no guess is offered.
        {"entered PIN is wrong", 0, "00000000", 0x8010002Au, false},
    };
    theApp.m_mapDefaultPINs.SetAt("~default~", "99999999");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // New device objects start without a login, but the token on disk keeps its count of wrong
        // PINs from one case to the next.
        CDevice::ClearListDevices(m_devices);
        CDevicePKCS11::s_listRefusedDefaults.RemoveAll();
        CDevicePKCS11 *device = discover();
        ASSERT_NE(nullptr, device);
        g_hookCalls = 0;
        g_hookResult = c.hookResult;
        g_hookPIN = c.hookPIN;
        // The refresh needs a login and so drives the whole PIN path; a failure is read from
        // GetLastError afterwards.
        device->RefreshListContainers();
        EXPECT_EQ(1, g_hookCalls);
        // Empty in each case for different reasons: after a refusal nothing is listed, and after
        // the good login the token simply holds no containers.
        EXPECT_EQ(0, device->GetContainers().GetCount());
        if (c.expected) {
            EXPECT_EQ(c.expected, GetLastError());
        }
        EXPECT_EQ(c.expected == 0, (device->GetFlags() & CDevicePKCS11::FlagLoggedIn) != 0);
        // The device's ID is recorded only when its default PIN was really offered and refused, so
        // the third case leaves the list empty.
        EXPECT_EQ(c.defaultTried, CEtc::listFindString(CDevicePKCS11::s_listRefusedDefaults, device->GetID(), true) != nullptr);
    }
}

TEST_F(SoftHsm, RefusedDefaultIsNotTriedAgainInTheProcess)
{
    theApp.m_mapDefaultPINs.SetAt("~default~", "99999999");
    CDevicePKCS11 *device = discover();
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(0u, device->ProcessPINCode()); // default refused, the hook's PIN logs in
    EXPECT_EQ(1, g_hookCalls);
    // A new device for the same token after a refresh, with a default that
    // would now be right: it is not offered, only the hook is asked.
    CDevice::ClearListDevices(m_devices);
    // The record of refusals is keyed by the ID, made of model and serial, so it also applies to
    // this new object for the same token.
    device = discover();
    ASSERT_NE(nullptr, device);
    theApp.m_mapDefaultPINs.SetAt("~default~", kUserPIN);
    g_hookCalls = 0;
    // With the hook refusing, the two paths give different results: offering the now correct
    // default would return 0 without a question, while asking the hook returns 1.
    g_hookResult = 1;
    EXPECT_EQ(1u, device->ProcessPINCode());
    EXPECT_EQ(1, g_hookCalls);
}

TEST_F(SoftHsm, WithoutTheDefaultPINFlagTheHookIsAsked)
{
    theApp.m_dwFlags &= ~CApplication::FlagDefaultPIN;
    CDevicePKCS11 *device = discover();
    // Set again before the assertion, because a failed ASSERT leaves the test at once and would
    // skip a later restore.
    theApp.m_dwFlags |= CApplication::FlagDefaultPIN;
    ASSERT_NE(nullptr, device);
    theApp.m_dwFlags &= ~CApplication::FlagDefaultPIN;
    EXPECT_EQ(0u, device->ProcessPINCode());
    theApp.m_dwFlags |= CApplication::FlagDefaultPIN;
    // The table still holds the right PIN, so one question proves that the flag alone keeps it
    // from being used.
    EXPECT_EQ(1, g_hookCalls);
}

TEST_F(SoftHsm, PKCS15ContainerLifecycle)
{
    CDevicePKCS11 *device = discover();
    ASSERT_NE(nullptr, device);
    const unsigned char key[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const unsigned char info[] = {0x30, 0x03, 0x0C, 0x01, 'k'};
    CContainer *created = nullptr;
    // An empty ID is refused with 87, and the output pointer stays null, so there is nothing to
    // free.
    EXPECT_EQ(87u, device->CreateContainer("", key, sizeof key, info, sizeof info, created));
    EXPECT_EQ(nullptr, created);
    ASSERT_EQ(0u, device->CreateContainer("key one", key, sizeof key, info, sizeof info, created));
    ASSERT_NE(nullptr, created);
    // The caller owns the object it gets from a create call. It is apart from the device's own
    // list and stays valid through the refreshes below.
    std::unique_ptr<CContainer> owned(created);
    EXPECT_EQ(CContainer::TypePKCS15, created->GetType());
    EXPECT_EQ(Bytes(info, info + sizeof info), Bytes(created->GetInfo(), created->GetInfo() + created->GetInfoLength()));
    CContainer *again = nullptr;
    // A second container with the same ID is refused with 80 instead of replacing the first.
    EXPECT_EQ(80u, device->CreateContainer("key one", key, sizeof key, nullptr, 0, again));
    EXPECT_EQ(nullptr, again);
    CContainer *bare = nullptr;
    ASSERT_EQ(0u, device->CreateContainer("no info", key, sizeof key, nullptr, 0, bare));
    std::unique_ptr<CContainer> ownedBare(bare);

    std::string objects = listObjects();
    EXPECT_NE(std::string::npos, objects.find("'key one'")) << objects;
    EXPECT_NE(std::string::npos, objects.find("ООО «Halderin», PKCS#15 v1.0")) << objects;

    // Listed through the public objects; the bare one with no block.
    std::vector<std::string> listed = names(*device);
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ("key one", listed[0]);
    EXPECT_EQ("no info", listed[1]);
    const CContainer *second = device->GetContainers().GetTail();
    EXPECT_EQ(nullptr, second->GetInfo());
    // The flag stays clear although this container has no certificate; the listing sets it for the
    // library's own format, as the object ID test shows.
    EXPECT_EQ(0u, second->GetFlags() & CContainer::FlagNoCertificate);

    unsigned char *data = nullptr;
    unsigned int length = 0;
    // Each successful read hands over a new array, freed with delete[] before the variable is used
    // again.
    ASSERT_EQ(0u, device->ReadKeyData(*created, data, length));
    EXPECT_EQ(Bytes(key, key + sizeof key), Bytes(data, data + length));
    delete[] data;
    // SoftHSM2 keeps the value of a data object read-only: the key is
    // rewritten as a new object all the same, and only one stays.
    const unsigned char newKey[] = {9, 9, 9};
    for (int round = 0; round < 2; ++round) {
        // The first round writes {9, 9, 9}, the second starts one byte later and writes {9, 9}.
        // The second round checks that a key which was itself a replacement is found and replaced
        // again.
        ASSERT_EQ(0u, device->WriteKeyData(*created, newKey + round, sizeof newKey - round));
        ASSERT_EQ(0u, device->ReadKeyData(*created, data, length));
        EXPECT_EQ(Bytes(newKey + round, newKey + sizeof newKey), Bytes(data, data + length));
        delete[] data;
    }
    // Replacing the key object does not change the order in which the containers are listed.
    EXPECT_EQ((std::vector<std::string>{"key one", "no info"}), names(*device));
    // The key object and the information object, no leftover old key.
    objects = listObjects();
    size_t keyOne = 0;
    for (size_t at = objects.find("'key one'"); at != std::string::npos; at = objects.find("'key one'", at + 1))
        ++keyOne;
    EXPECT_EQ(2u, keyOne) << objects;

    // No object on the token has this ID. Both calls give 2, and the write does not create the
    // container: the listing at the end has to be empty.
    CContainer missing(CContainer::TypePKCS15, 0);
    missing.SetID("nobody");
    EXPECT_EQ(2u, device->ReadKeyData(missing, data, length));
    EXPECT_EQ(2u, device->WriteKeyData(missing, newKey, sizeof newKey));

    CContainer *cpro = nullptr;
    // This kind of container cannot be made on a PKCS#11 device; the call fails and leaves the
    // pointer null.
    EXPECT_EQ(0x80100024u,
              device->CreateCProContainer("x", key, 8, key, 8, key, 8, key, 8, key, 8, cpro));
    EXPECT_EQ(nullptr, cpro);

    // Certificate: written, read back, removed with the container.
    if (!storage_test::certificateDir().empty()) {
        Bytes cert = storage_test::certificate(storage_test::kCertificateCases[0].file);
        // The call stores the object on the token and also updates the container passed in, whose
        // flags and information block are checked next.
        ASSERT_EQ(0u, device->WriteCertificate(cert.data(), static_cast<unsigned int>(cert.size()), *bare));
        EXPECT_EQ(0u, bare->GetFlags() & CContainer::FlagNoCertificate);
        EXPECT_NE(nullptr, bare->GetInfo()); // built from the certificate
        // Written twice: the old object is replaced.
        ASSERT_EQ(0u, device->WriteCertificate(cert.data(), static_cast<unsigned int>(cert.size()), *bare));
        objects = listObjects();
        size_t first = objects.find("Certificate Object");
        ASSERT_NE(std::string::npos, first) << objects;
        EXPECT_EQ(std::string::npos, objects.find("Certificate Object", first + 1)) << objects;
        // A new object with only its ID set has no certificate in memory, so what ReadExtData
        // gives must come from the token.
        CContainer reread(CContainer::TypePKCS15, 0);
        reread.SetID("no info");
        ASSERT_EQ(0u, device->ReadExtData(reread));
        EXPECT_EQ(cert, Bytes(reread.GetCertificate(), reread.GetCertificate() + reread.GetCertificateLength()));

        // A second container with another certificate: the listing gives
        // each container its own one.
        Bytes other = storage_test::certificate(storage_test::kCertificateCases[1].file);
        // With two equal certificates the mapping check below would pass even if they were mixed
        // up.
        ASSERT_NE(cert, other);
        ASSERT_EQ(0u, device->WriteCertificate(other.data(), static_cast<unsigned int>(other.size()), *created));
        ASSERT_EQ(2u, names(*device).size());
        for (POSITION pos = device->GetContainers().GetHeadPosition(); pos;) {
            const CContainer *c = device->GetContainers().GetNext(pos);
            const Bytes &expected = std::string(c->GetID()) == "no info" ? cert : other;
            ASSERT_NE(nullptr, c->GetCertificate()) << c->GetID();
            EXPECT_EQ(expected, Bytes(c->GetCertificate(), c->GetCertificate() + c->GetCertificateLength())) << c->GetID();
        }
    }

    // Deleting takes the key, the information object and the certificate together; a certificate
    // left behind would show up in the listing that follows.
    EXPECT_EQ(0u, device->DeleteContainer(*bare));
    EXPECT_EQ(0u, device->DeleteContainer(*created));
    objects = listObjects();
    EXPECT_EQ(std::string::npos, objects.find("key one")) << objects;
    EXPECT_EQ(std::string::npos, objects.find("no info")) << objects;
    EXPECT_EQ(std::string::npos, objects.find("Certificate Object")) << objects;
    EXPECT_TRUE(names(*device).empty());
}

TEST_F(SoftHsm, OwnFormatContainerIsNamedByItsObjectID)
{
    CDevicePKCS11 *device = discover();
    ASSERT_NE(nullptr, device);
    const unsigned char key[] = {0xAA, 0xBB};
    const char name[] = "\x01\xAB";
    CContainer *created = nullptr;
    ASSERT_EQ(0u, device->CreateVQRContainer(name, key, sizeof key, created));
    ASSERT_NE(nullptr, created);
    std::unique_ptr<CContainer> owned(created);
    // The raw bytes 0x01 0xAB serve as the object ID, and the container shows them as upper-case
    // hexadecimal digits, "01AB". A repeat of the same bytes is then refused with 80.
    EXPECT_EQ("01AB", std::string(created->GetID()));
    CContainer *again = nullptr;
    EXPECT_EQ(80u, device->CreateVQRContainer(name, key, sizeof key, again));

    std::vector<std::string> listed = names(*device);
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ("01AB", listed[0]);
    // Without a certificate the listing marks it so.
    EXPECT_TRUE(device->GetContainers().GetAt(device->GetContainers().GetHeadPosition())->GetFlags() & CContainer::FlagNoCertificate);

    unsigned char *data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(0u, device->ReadKeyData(*created, data, length));
    EXPECT_EQ(Bytes(key, key + sizeof key), Bytes(data, data + length));
    delete[] data;
    EXPECT_EQ(0u, device->DeleteContainer(*created));
    EXPECT_TRUE(names(*device).empty());
}

TEST_F(SoftHsm, ManyContainersAreDeletedInBatches)
{
    CDevicePKCS11 *device = discover();
    ASSERT_NE(nullptr, device);
    const unsigned char key[] = {1};
    // Each container is stored as a key object and an information object, so twelve of them put 24
    // objects on the token.
    for (int k = 0; k < 12; ++k) {
        CContainer *c = nullptr;
        std::string name = "c" + std::to_string(k);
        ASSERT_EQ(0u, device->CreateContainer(name.c_str(), key, 1, key, 1, c));
        // Frees the object in memory only; the container stays on the token and is counted below.
        delete c;
    }
    EXPECT_EQ(12u, names(*device).size());
    // GetNext moves pos on before DeleteContainer is called, so the walk no longer needs the entry
    // that is being deleted.
    for (POSITION pos = device->GetContainers().GetHeadPosition(); pos;)
        EXPECT_EQ(0u, device->DeleteContainer(*device->GetContainers().GetNext(pos)));
    EXPECT_TRUE(names(*device).empty());
}

TEST_F(SoftHsm, CertificateModelsLogInBeforeWriting)
{
    if (storage_test::certificateDir().empty())
        GTEST_SKIP() << "no certificates";
    Bytes cert = storage_test::certificate(storage_test::kCertificateCases[0].file);
    CDevicePKCS11 *device = discover();
    ASSERT_NE(nullptr, device);
    // No key with this ID exists on the token: a certificate can be stored by itself.
    CContainer container(CContainer::TypePKCS15, CContainer::FlagNoCertificate);
    container.SetID("cert only");
    // Outside the set: written without a login (public object).
    EXPECT_EQ(0u, device->WriteCertificate(cert.data(), static_cast<unsigned int>(cert.size()), container));
    EXPECT_FALSE(device->GetFlags() & CDevicePKCS11::FlagLoggedIn);
    // A row for this model: the login comes first, and its refusal stops the write.
    theApp.m_mapWriteCertModels.SetAt("SoftHSM v2", true);
    // The wrong default makes the login depend on the hook, whose refusal 1 must then come back as
    // the result of the write.
    theApp.m_mapDefaultPINs.SetAt("~default~", "99999999");
    g_hookResult = 1;
    EXPECT_EQ(1u, device->WriteCertificate(cert.data(), static_cast<unsigned int>(cert.size()), container));
    g_hookResult = 0;
    // The same call passes once the hook gives the right PIN, so the refusal before was the
    // login's and left nothing in the way.
    EXPECT_EQ(0u, device->WriteCertificate(cert.data(), static_cast<unsigned int>(cert.size()), container));
    EXPECT_TRUE(device->GetFlags() & CDevicePKCS11::FlagLoggedIn);
    // TearDown does not clear this table, so the test removes its row itself.
    theApp.m_mapWriteCertModels.RemoveAll();
}

#ifdef PKCS11_SHIM_FILE
TEST_F(SoftHsm, ModuleIsFinalizedOnceWhenItsLastDeviceGoes)
{
    ASSERT_EQ(0, initToken("second"));
    std::string log = m_dir.file("shim.log");
    // Both variables have to be set before GetDevices loads the shim, which stands in front of the
    // real module and logs the calls.
    setenv("PKCS11_SHIM_TARGET", m_module.c_str(), 1);
    setenv("PKCS11_SHIM_LOG", log.c_str(), 1);
    // Counts the lines that end with the given call. A log that does not exist yet counts as no
    // calls.
    auto count = [&](const std::string &call) {
        Bytes text = access(log.c_str(), R_OK) == 0 ? vrt::test::readFile(log) : Bytes();
        std::string all(text.begin(), text.end());
        int n = 0;
        for (size_t at = all.find(call + "\n"); at != std::string::npos; at = all.find(call + "\n", at + 1))
            ++n;
        return n;
    };
    theApp.AddPKCS11Module(PKCS11_SHIM_FILE);
    ASSERT_EQ(2, CDevicePKCS11::GetDevices(m_devices));
    // Two tokens share one loaded module, so it is initialized once and finalized only when the
    // second device is gone.
    EXPECT_EQ(1, count("C_Initialize"));
    EXPECT_EQ(0, count("C_Finalize"));
    CDevice::ClearListDevices(m_devices);
    EXPECT_EQ(1, count("C_Finalize"));

    // A module with no token is finalized and unloaded at once.
    TempDir empty;
    std::string conf = "directories.tokendir = " + empty.path() + "\nobjectstore.backend = file\n";
    writeFile(empty.file("softhsm2.conf"), Bytes(conf.begin(), conf.end()));
    // The module was finalized above, so the next refresh initializes it again and SoftHSM reads
    // this configuration, whose token folder is empty.
    setenv("SOFTHSM2_CONF", empty.file("softhsm2.conf").c_str(), 1);
    EXPECT_EQ(0, CDevicePKCS11::GetDevices(m_devices));
    // The log runs on from the first part, so 2 means one more call of each kind.
    EXPECT_EQ(2, count("C_Initialize"));
    EXPECT_EQ(2, count("C_Finalize"));
    unsetenv("PKCS11_SHIM_TARGET");
    unsetenv("PKCS11_SHIM_LOG");
}

// The library's clean-up at process exit runs after the exit-time clean-up
// of the modules it loaded: a module that finalized itself there (or whose
// static objects are gone) is never called again. An unload of the library in
// a running process still releases its tokens through their live modules.
class SoftHsmAtExit : public SoftHsm {
protected:
    void SetUp() override
    {
        SoftHsm::SetUp();
        // The skip in the base class ended only its own SetUp; without this check the work here
        // would go on for a test that will not run.
        if (IsSkipped())
            return;
        m_log = m_dir.file("shim.log");
        setenv("PKCS11_SHIM_TARGET", m_module.c_str(), 1);
        setenv("PKCS11_SHIM_LOG", m_log.c_str(), 1);
    }
    void TearDown() override
    {
        // The environment belongs to the process, so the variables are removed here even when a
        // test ended early.
        unsetenv("PKCS11_SHIM_TARGET");
        unsetenv("PKCS11_SHIM_LOG");
        unsetenv("PKCS11_SHIM_FINALIZE_AT_EXIT");
        SoftHsm::TearDown();
    }
    std::string shimLog()
    {
        Bytes text = access(m_log.c_str(), R_OK) == 0 ? vrt::test::readFile(m_log) : Bytes();
        return std::string(text.begin(), text.end());
    }
    std::string m_log;
};

TEST_F(SoftHsmAtExit, ExitCallsNoModuleThatFinalizedItself)
{
    setenv("PKCS11_SHIM_FINALIZE_AT_EXIT", "1", 1);
    // The block runs in a child process, so its exit handlers really run while this process and
    // its devices stay untouched. The code 3 marks a failed preparation, which is thus not taken
    // for a clean exit.
    EXPECT_EXIT(
        {
            edo_Initialize();
            theApp.m_listPKCS11.RemoveAll();
            edo_DeviceAddPKCS11(PKCS11_SHIM_FILE);
            edo_DeviceRefreshList();
            CDevicePKCS11 *token = nullptr;
            for (POSITION pos = theApp.m_listDevices.GetHeadPosition(); pos;) {
                // The list can hold devices of other kinds, so the type is checked before the
                // cast.
                CDevice *device = theApp.m_listDevices.GetNext(pos);
                if (device->GetType() == CDevice::TypePKCS11)
                    token = static_cast<CDevicePKCS11 *>(device);
            }
            // Logged in: the clean-up would log the token out first.
            if (!token || token->Login(kUserPIN, true) != 0)
                _exit(3);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string log = shimLog();
    // First makes sure that the module did finalize itself; without that line the next check would
    // prove nothing.
    EXPECT_NE(log.find("finalized itself"), std::string::npos) << log;
    EXPECT_EQ(log.find("after finalize"), std::string::npos) << log;
}

TEST_F(SoftHsmAtExit, UnloadWithoutFinalizeReleasesThroughTheModule)
{
    // The library is loaded by itself and closed without a call to its finalize function. The
    // child then leaves by _exit, which runs no exit handlers, so a C_Finalize in the log can only
    // come from dlclose. Codes 3 and 4 tell a failed load from an empty device list.
    EXPECT_EXIT(
        {
            void *lib = dlopen(STORAGE_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
            auto list = lib ? reinterpret_cast<const edo_FunctionList_S *(*)()>(dlsym(lib, "edo_GetFunctionList")) : nullptr;
            if (!list)
                _exit(3);
            const edo_FunctionList_S *table = list();
            table->edo_Initialize();
            table->edo_DeviceAddPKCS11(PKCS11_SHIM_FILE);
            if (table->edo_DeviceRefreshList() < 1)
                _exit(4);
            dlclose(lib);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string log = shimLog();
    // Comparing the whole log also rules out a second initialization or a repeated finalization.
    EXPECT_EQ(log, "C_Initialize\nC_Finalize\n");
}
#endif

TEST(DevicePKCS11, ModuleResultsJoinTheErrorSpace)
{
    EXPECT_EQ(0u, CDevicePKCS11::CKR_ToError(0));
    // The module's result is placed over the base 0x11000000: 0xA0 becomes 0x110000A0. Success
    // stays plain 0, so callers can test for it as for any other error.
    EXPECT_EQ(0x110000A0u, CDevicePKCS11::CKR_ToError(0xA0));
    EXPECT_EQ(0x11000191u, CDevicePKCS11::CKR_ToError(0x191));
}

} // namespace

} // namespace device_pkcs11_test
