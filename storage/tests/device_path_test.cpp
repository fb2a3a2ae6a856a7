// Devices: the base's container list and PIN hook, folder devices and their
// discovery, and the four container layouts on folders.
#include "Application.h"
#include "DevicePath.h"
#include "Etc.h"
#include "Tlv.h"
#include "container_fixtures.h"
#include "linux.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace device_path_test {

namespace {

using storage_test::concat;
using storage_test::element;
using vrt::test::Bytes;
using vrt::test::readFile;
using vrt::test::TempDir;
using vrt::test::writeFile;

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// ---- Device base ---------------------------------------------------------------

// A device whose containers are a fixed list of names.
class CListDevice : public CDevice {
public:
    explicit CListDevice(std::vector<std::string> names) : CDevice(TypePKCS11), m_names(std::move(names)) {}
    const CStringA GetID() const override { return "list"; }
    const CStringA GetName() const override { return "list device"; }
    CStringA GetDeviceLabel() const override { return CStringA(); }
    unsigned int GetInfo(edo_DeviceInfo_S &) const override { return 0; }
    // Cookies are positions counted from 1, with 0 both starting and ending the walk: for three
    // names it goes 0, 1, 2, 3, 0.
    unsigned long ReadContainerNext(unsigned long cookie) const override { return cookie < m_names.size() ? cookie + 1 : 0; }
    CContainer *GetContainerInfo(unsigned long cookie) const override
    {
        // A new object for each call, filled from m_names[cookie - 1]; the cookie must therefore
        // be one that ReadContainerNext returned, never 0.
        auto *c = new CContainer(CContainer::TypePKCS15, 0);
        c->SetID(m_names[cookie - 1].c_str());
        // The last container reports 2 and the earlier ones 0, so the test can tell whether a
        // refresh leaves the final error alone or overwrites it with its own success.
        SetLastError(cookie == m_names.size() ? 2 : 0);
        return c;
    }
    // From here on, the overrides only make the class concrete: the refresh tests need the
    // container walk, and these answer with fixed codes without touching their output arguments.
    unsigned int ReadKeyData(const CContainer &, unsigned char *&, unsigned int &) const override { return 1; }
    unsigned int WriteKeyData(const CContainer &, const unsigned char *, unsigned int) override { return 1; }
    unsigned int CreateCProContainer(const char *, const unsigned char *, unsigned int, const unsigned char *, unsigned int,
                                     const unsigned char *, unsigned int, const unsigned char *, unsigned int, const unsigned char *,
                                     unsigned int, CContainer *&) override
    {
        return 1;
    }
    unsigned int CreateVQRContainer(const char *, const unsigned char *, unsigned int, CContainer *&) override { return 1; }
    unsigned int CreateContainer(const char *, const unsigned char *, unsigned int, const unsigned char *, unsigned int,
                                 CContainer *&) override
    {
        return 1;
    }
    unsigned int DeleteContainer(const CContainer &) override { return 1; }
    unsigned int ReadExtData(CContainer &) const override { return 2; }
    unsigned int WriteCertificate(const unsigned char *, unsigned int, CContainer &) override { return 1; }
    unsigned int Logout() const override { return 0; }

private:
    std::vector<std::string> m_names;
};

std::vector<std::string> names(const CDevice &device)
{
    std::vector<std::string> out;
    // GetNext returns the container at pos and moves pos on; the loop ends when it becomes null.
    // The result keeps the list order, which the tests compare.
    for (POSITION pos = device.GetContainers().GetHeadPosition(); pos;)
        out.push_back(static_cast<const char *>(device.GetContainers().GetNext(pos)->GetID()));
    return out;
}

TEST(Device, RefreshKeepsTheDevicesOutcome)
{
    CListDevice none({});
    SetLastError(0);
    none.RefreshListContainers();
    EXPECT_TRUE(none.GetContainers().IsEmpty());
    // The flag tells "listed and found empty" apart from "not listed yet", which the empty list
    // alone could not show. Clearing the list takes the flag away again.
    EXPECT_NE(none.GetFlags() & CDevice::FlagContainersListed, 0u);
    none.ClearListContainers();
    EXPECT_EQ(none.GetFlags() & CDevice::FlagContainersListed, 0u);

    // The last container had no certificate: the list is built, and the
    // last error still says 2.
    CListDevice some({"a", "b", "c"});
    some.RefreshListContainers();
    EXPECT_EQ(names(some), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(GetLastError(), 2u);
    EXPECT_EQ(strlen(some.GetCRC()), 4u);
    char crc[8];
    // The device's CRC text is computed over its GetID(), here "list", and not over its name "list
    // device".
    CEtc::txtCalcCRC("list", kWholeText, false, crc);
    EXPECT_STREQ(some.GetCRC(), crc);
}

// Identifiers are CRC-16 texts: two names can share one. Both stay listed,
// the first first, and the clash is traced.
TEST(Device, SharedIdentifierIsTraced)
{
    std::map<unsigned short, std::string> seen;
    std::string first, second;
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    // Counts through three-character texts in base 64, lowest digit first, so i = 4161 gives
    // "bbb". There are 262144 texts but only 65536 CRC values, so a clash must turn up before the
    // loop runs out.
    for (int i = 0; i < 64 * 64 * 64 && first.empty(); ++i) {
        std::string s{alphabet[i % 64], alphabet[(i / 64) % 64], alphabet[i / 4096]};
        unsigned short crc = CEtc::CalcCRC16(reinterpret_cast<const unsigned char *>(s.data()), 3, 0);
        auto it = seen.find(crc);
        if (it != seen.end()) {
            // The same tail on both keeps them clashing: after equal CRCs the calculation goes on
            // from the same state, so equal further bytes lead to equal results.
            first = it->second + "zzz";
            second = s + "zzz";
        }
        seen[crc] = s;
    }
    ASSERT_FALSE(first.empty());
    CListDevice device({first, second});
    unsigned int mask = theApp.m_dwTraceMask;
    // Warnings must be switched on, or the clash would leave no trace on the captured output. The
    // old mask is put back before the checks, so a failure here cannot change what other tests
    // print.
    theApp.m_dwTraceMask = CApplication::TraceWarning;
    testing::internal::CaptureStdout();
    device.RefreshListContainers();
    std::string out = testing::internal::GetCapturedStdout();
    theApp.m_dwTraceMask = mask;
    EXPECT_EQ(names(device), (std::vector<std::string>{first, second}));
    EXPECT_NE(out.find(first), std::string::npos) << out;
    EXPECT_NE(out.find(second), std::string::npos) << out;
}

// Returns the prompt text itself as the PIN, which lets the test see both that the hook was called
// and which text reached it.
int answerPin(const char *text, CStringA &pin)
{
    pin = text;
    return 0;
}

TEST(Device, PinHook)
{
    CStringA pin("kept");
    CDevice::s_pfnGetPINCode = nullptr;
    // With no hook set the result is 1 and the caller's pin keeps its old value, so the return
    // code has to be checked before pin is used.
    EXPECT_EQ(CDevice::GetPINCode("token", pin), 1);
    EXPECT_STREQ(pin, "kept");
    CDevice::s_pfnGetPINCode = answerPin;
    EXPECT_EQ(CDevice::GetPINCode("token", pin), 0);
    EXPECT_STREQ(pin, "token");
    // The hook is a static member shared by all devices of the process, so it is reset for the
    // tests that follow.
    CDevice::s_pfnGetPINCode = nullptr;
}

// ---- Folder devices and discovery ---------------------------------------------------

TEST(DevicePath, NormalizePath)
{
    // The result is false once ".." climbs above the root, yet out still gets a path. For "/a/b"
    // with "../../../x" two steps reach "/", the third has nothing left to drop, and x then gives
    // "/x". An absolute second path replaces the base, "." parts vanish, and the empty part in
    // "b//c" is kept.
    struct Case {
        const char *base, *relative, *out;
        bool result;
    } cases[] = {
        {"/dev/disk/by-id", "../../sdb1", "/dev/sdb1", true},
        {"/dev/disk/by-id/", "../../sdb1", "/dev/sdb1", true},
        {"/a", "../..", "/", false},
        {"/a/b", "", "/a/b", true},
        {"/a", "/x/y", "/x/y", true},
        {"/a", "./b/./c", "/a/b/c", true},
        {"/a/b", "../../../x", "/x", false},
        {"/a", "b//c", "/a/b//c", true},
        {"/a", "../x", "/x", true},
        {"/", "x", "/x", true},
    };
    for (const Case &c : cases) {
        CStringA out;
        EXPECT_EQ(GetNormalizePath(c.base, c.relative, out), c.result) << c.base << " + " << c.relative;
        EXPECT_STREQ(out, c.out) << c.base << " + " << c.relative;
    }
}

TEST(DevicePath, IdentityAndLabel)
{
    CDevicePath a("/media/k", "k"), b("/media/k/", "k2"), c("/media/K", "K"), empty("", "");
    EXPECT_STREQ(a.GetID(), "/media/k/");
    EXPECT_STREQ(a.GetDeviceLabel(), "/media/k");
    // The final "/" is added before the CRC is taken, so both spellings of a folder share one
    // identity; letter case still counts, as the next check shows.
    EXPECT_STREQ(a.GetCRC(), b.GetCRC());
    EXPECT_STRNE(a.GetCRC(), c.GetCRC());
    EXPECT_STREQ(b.GetName(), "k2");
    EXPECT_STREQ(empty.GetDeviceLabel(), "");
    EXPECT_EQ(a.GetType(), 1u);
    edo_DeviceInfo_S info{8, 0};
    EXPECT_EQ(a.GetInfo(info), 0u);
    EXPECT_EQ(info.nFlags, 0u);
    EXPECT_EQ(a.Logout(), 0u);
    // No folder, no containers.
    EXPECT_EQ(empty.ReadContainerNext(0), 0ul);
}

// Comparable and printable, so that whole vectors can be checked in one EXPECT_EQ and a mismatch
// shows the paths.
struct Found {
    std::string path, name;
    bool operator==(const Found &o) const { return path == o.path && name == o.name; }
};
std::ostream &operator<<(std::ostream &os, const Found &f) { return os << f.path << " (" << f.name << ")"; }

std::vector<Found> devices(const CList<CDevice *> &list)
{
    std::vector<Found> out;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        const CDevice *d = list.GetNext(pos);
        out.push_back({static_cast<const char *>(d->GetID()), static_cast<const char *>(d->GetName())});
    }
    return out;
}

TEST(DevicePath, UsbDrivesFromLinksAndMountTable)
{
    TempDir dir;
    std::string byId = dir.file("by-id");
    ASSERT_EQ(mkdir(byId.c_str(), 0700), 0);
    // Up from the fake by-id folder to "/", as ../../ climbs from /dev/disk/by-id.
    std::string up;
    for (char c : byId)
        if (c == '/')
            up += "../";
    // The links cover the discovery rules: Flash_A has a relative link, and a second one to the
    // whole disk, which is not mounted; the "ata-" link is no USB drive although it is mounted;
    // "USB-" in capitals still counts; and Flash_F climbs one step above the root, so its drive is
    // left out.
    std::map<std::string, std::string> links = {
        {"usb-Flash_A-0:0-part1", up + "dev/sdb1"}, {"usb-Flash_A-0:0", "/dev/sdb"},  {"usb-Flash_B-0:0-part1", "/dev/sdc1"},
        {"usb-Flash_C-0:0-part1", "/dev/sdd1"},     {"ata-Disk_D-part1", "/dev/sda1"}, {"USB-Flash_E-0:0-part1", "/dev/sde1"},
        {"usb-Flash_F-0:0-part1", up + "../dev/sdf1"},
    };
    for (auto &l : links)
        ASSERT_EQ(symlink(l.second.c_str(), (byId + "/" + l.first).c_str()), 0);
    std::string mounts = dir.file("mounts");
    // The table escapes a space as \040, so the sdb1 folder must come out as "/media/my key", and
    // the blanks before that line must not matter. sdc1 is mounted twice and only its first
    // folder, /media/c1, is expected.
    writeFile(mounts, bytesOf("sysfs /sys sysfs rw 0 0\n"
                              "/dev/sda1 /media/sata ext4 rw 0 0\n"
                              "  /dev/sdb1 /media/my\\040key vfat rw 0 0\n"
                              "/dev/sdc1 /media/c1 vfat rw 0 0\n"
                              "/dev/sdc1 /media/c2 vfat rw 0 0\n"
                              "/dev/sdd1 /media/k vfat rw 0 0\n"
                              "/dev/sdf1 /media/f vfat rw 0 0\n"
                              "/dev/sde1 /media/e vfat rw 0 0\n"));

    // The registered folders live in the global theApp, so the test starts from an empty list and
    // empties it again at the end.
    theApp.m_listPaths.RemoveAll();
    theApp.AddKeyFolder("/etc/keys");
    theApp.AddKeyFolder("/media/k");
    CList<CDevice *> list;
    // Five are two registered folders and three drives. sdd1 is mounted on /media/k, which is
    // registered already, so it adds nothing and the folder keeps its registered name.
    EXPECT_EQ(CDevicePath::GetDevices(list, CUsbDrives(byId.c_str(), mounts.c_str())), 5);
    EXPECT_EQ(devices(list), (std::vector<Found>{{"/etc/keys/", "/etc/keys"},
                                                 {"/media/k/", "/media/k"},
                                                 {"/media/my key/", "sdb1"},
                                                 {"/media/c1/", "sdc1"},
                                                 {"/media/e/", "sde1"}}));
    CDevice::ClearListDevices(list);
    EXPECT_TRUE(list.IsEmpty());

    // A registered folder wins also when written without the escape or with
    // a final "/".
    theApp.m_listPaths.RemoveAll();
    theApp.AddKeyFolder("/media/my key/");
    // Now /media/k is no longer registered, so sdd1 appears, while sdb1 gives way to the
    // registered "/media/my key/": one folder and three drives make four.
    EXPECT_EQ(CDevicePath::GetDevices(list, CUsbDrives(byId.c_str(), mounts.c_str())), 4);
    EXPECT_EQ(devices(list), (std::vector<Found>{{"/media/my key/", "/media/my key/"},
                                                 {"/media/c1/", "sdc1"},
                                                 {"/media/k/", "sdd1"},
                                                 {"/media/e/", "sde1"}}));
    CDevice::ClearListDevices(list);

    // Without a mount table or by-id folder only the registered folders.
    EXPECT_EQ(CDevicePath::GetDevices(list, CUsbDrives(byId.c_str(), dir.file("none").c_str())), 1);
    CDevice::ClearListDevices(list);
    EXPECT_EQ(CDevicePath::GetDevices(list, CUsbDrives(dir.file("none").c_str(), mounts.c_str())), 1);
    CDevice::ClearListDevices(list);
    theApp.m_listPaths.RemoveAll();
}

TEST(DevicePath, ReadStreamFile)
{
    TempDir dir;
    std::string big(5000, 'x');
    // The odd character inside the long run would expose a piece of the file that was lost,
    // doubled or put in the wrong place, which equal characters would hide.
    big[3000] = 'y';
    writeFile(dir.file("t"), bytesOf(big));
    CStringA text;
    EXPECT_EQ(CDevicePath::ReadStreamFile(dir.file("t").c_str(), text), 0u);
    EXPECT_EQ(std::string(text), big);
    // The error number comes back as the result, and text, still holding the 5000 characters, must
    // be emptied so that old content is not taken for the file's.
    EXPECT_EQ(CDevicePath::ReadStreamFile(dir.file("missing").c_str(), text), static_cast<unsigned int>(ENOENT));
    EXPECT_TRUE(text.IsEmpty());
    // Files under /proc report a size of zero, so a reader that trusted the size would return
    // nothing; it has to read until the end.
    EXPECT_EQ(CDevicePath::ReadStreamFile("/proc/self/mounts", text), 0u);
    EXPECT_FALSE(text.IsEmpty());
}

// ---- Container layouts -------------------------------------------------------------------

struct Listed {
    std::string name;
    unsigned int type, flags;
    bool operator==(const Listed &o) const { return name == o.name && type == o.type && flags == o.flags; }
};
std::ostream &operator<<(std::ostream &os, const Listed &l) { return os << l.name << " type " << l.type << " flags " << l.flags; }

std::vector<Listed> listed(const CDevice &device)
{
    std::vector<Listed> out;
    for (POSITION pos = device.GetContainers().GetHeadPosition(); pos;) {
        const CContainer *c = device.GetContainers().GetNext(pos);
        out.push_back({static_cast<const char *>(c->GetID()), c->GetType(), c->GetFlags()});
    }
    return out;
}

// Returns a pointer into the device's own list, or null when the name is not listed. The tests
// look the container up again after each refresh instead of keeping the old pointer.
const CContainer *byName(const CDevice &device, const std::string &name)
{
    for (POSITION pos = device.GetContainers().GetHeadPosition(); pos;) {
        const CContainer *c = device.GetContainers().GetNext(pos);
        if (name == static_cast<const char *>(c->GetID()))
            return c;
    }
    return nullptr;
}

// Keeps the order of readdir, which is not sorted; expected() relies on this to predict the order
// of a refresh. A folder that cannot be opened gives an empty result.
std::vector<std::string> listing(const std::string &folder)
{
    std::vector<std::string> out;
    DIR *d = opendir(folder.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            out.push_back(e->d_name);
    if (d)
        closedir(d);
    return out;
}

// Makes one level only, so parents have to be made first. A failed ASSERT leaves just this helper,
// and the calling function goes on.
void mkdirs(const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path; }

// A certificate stand-in: the layouts never look inside it.
Bytes someCertificate(unsigned char serial) { return element(0x30, element(0x30, element(0x02, {serial}))); }

// Puts the certificate's bytes as the value of tag 0x85, next to an INTEGER and inside three
// nested SEQUENCEs. The read-back tests expect exactly those bytes to be taken out again.
Bytes cproHeader(const Bytes &cert) { return element(0x30, element(0x30, element(0x30, concat({element(0x02, {1}), element(0x85, cert)})))); }
Bytes cproName(const std::string &name) { return element(0x30, element(0x16, bytesOf(name))); }

// The four key files are filled with 1, 2, 3 and 4, so a mix-up between them would show. Without
// header.key the folder has no certificate and is not expected in a listing.
void makeCPro(const std::string &folder, bool withHeader, const Bytes &cert = someCertificate(9))
{
    mkdirs(folder);
    writeFile(folder + "/primary.key", element(0x30, element(0x04, Bytes(32, 1))));
    writeFile(folder + "/masks.key", element(0x30, element(0x04, Bytes(32, 2))));
    writeFile(folder + "/primary2.key", element(0x30, element(0x04, Bytes(32, 3))));
    writeFile(folder + "/masks2.key", element(0x30, element(0x04, Bytes(32, 4))));
    writeFile(folder + "/name.key", cproName("cp"));
    if (withHeader)
        writeFile(folder + "/header.key", cproHeader(cert));
}

// The layout fixture: every kind of container, and things that are none.
class Layout : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string d = dir.path() + "/";
        // The extension is in capitals here and in small letters in the other files; both must be
        // recognised, and a later write must hit this same spelling.
        writeFile(d + "KEY1.P15", bytesOf("key one"));
        // The old layout: the key is in TEcont.p15 but its certificate in TE.cer, without the
        // "cont". That certificate is stored as PEM, while k2.cer below holds DER, so both forms
        // are read.
        writeFile(d + "TEcont.p15", bytesOf("old key"));
        CStringA pem;
        Bytes cert = someCertificate(1);
        CEtc::txtBufferToBase64(cert.data(), static_cast<unsigned int>(cert.size()), "-----BEGIN CERTIFICATE-----",
                                "-----END CERTIFICATE-----", pem);
        writeFile(d + "TE.cer", bytesOf(std::string(pem)));
        writeFile(d + "k2.p15", bytesOf("key two"));
        writeFile(d + "k2.cer", someCertificate(2));
        writeFile(d + "k2.p15info", element(0x30, element(0x0C, bytesOf("k2 info"))));
        writeFile(d + "k3.p15", bytesOf("key three"));
        writeFile(d + "notes.txt", bytesOf("not a key"));
        makeCPro(d + "cpro1", true);
        makeCPro(d + "cpro2", false);
        mkdirs(d + "other");
        mkdirs(d + "topsecretkeys");
        // Three names of exactly 64 characters that must be listed, followed by one of 63 that
        // must not.
        for (char c : {'a', 'b', 'c'})
            writeFile(d + "topsecretkeys/" + std::string(64, c), bytesOf(std::string("vqr ") + c));
        writeFile(d + "topsecretkeys/" + std::string(63, 'd'), bytesOf("short"));
        mkdirs(d + ".vrt");
        mkdirs(d + ".vrt/key");
        // Of these four only ab12 and ef56 count: cd34 gets no key file, and xyz has one but its
        // name is three characters long instead of four.
        for (const char *n : {"ab12", "cd34", "xyz", "ef56"})
            mkdirs(d + ".vrt/key/" + n);
        writeFile(d + ".vrt/key/ab12/key", bytesOf("user key"));
        writeFile(d + ".vrt/key/xyz/key", bytesOf("too short a name"));
        writeFile(d + ".vrt/key/ef56/KEY", bytesOf("upper case"));
    }

    // What a refresh must list, in the folder's own listing order.
    std::vector<Listed> expected(bool cryptoPro) const
    {
        std::vector<Listed> out;
        const unsigned int noCert = CContainer::FlagNoCertificate;
        for (const std::string &e : listing(dir.path())) {
            if (e == "KEY1.P15")
                out.push_back({"KEY1", 1, noCert});
            else if (e == "TEcont.p15")
                out.push_back({"TEcont", 0x8001, 0});
            else if (e == "k2.p15")
                out.push_back({"k2", 1, 0});
            else if (e == "k3.p15")
                out.push_back({"k3", 1, noCert});
            else if (e == "cpro1" && cryptoPro)
                out.push_back({"cpro1", 2, 0});
            else if (e == "topsecretkeys")
                for (const std::string &f : listing(dir.file(e)))
                    if (f.size() == 64)
                        out.push_back({f, 4, 0});
            if (e == ".vrt")
                for (const std::string &f : listing(dir.file(".vrt/key")))
                    if (f == "ab12" || f == "ef56")
                        out.push_back({f, 8, 0});
        }
        return out;
    }

    TempDir dir;
};

TEST_F(Layout, EnumerationInListingOrder)
{
    CDevicePath device(dir.path().c_str(), "fixture");
    device.RefreshListContainers();
    EXPECT_EQ(listed(device), expected(true));
    // The last error is that of the last container read.
    const CContainer *old = byName(device, "TEcont");
    ASSERT_NE(old, nullptr);
    // TE.cer holds PEM text, but the container must hand out the decoded DER bytes.
    EXPECT_EQ(Bytes(old->GetCertificate(), old->GetCertificate() + old->GetCertificateLength()), someCertificate(1));
    const CContainer *k2 = byName(device, "k2");
    ASSERT_NE(k2, nullptr);
    EXPECT_EQ(Bytes(k2->GetInfo(), k2->GetInfo() + k2->GetInfoLength()), element(0x30, element(0x0C, bytesOf("k2 info"))));
    const CContainer *cpro = byName(device, "cpro1");
    ASSERT_NE(cpro, nullptr);
    // Serial 9 is the default certificate of makeCPro, so this is the value taken out of
    // header.key and not the header itself.
    EXPECT_EQ(Bytes(cpro->GetCertificate(), cpro->GetCertificate() + cpro->GetCertificateLength()), someCertificate(9));

    // The setting is read at each refresh, so the same device object must drop cpro1 now. It is
    // set back before the check, because theApp is shared with the other tests.
    theApp.SetParameterValue("IgnoreCryptoPro", "1");
    device.RefreshListContainers();
    theApp.SetParameterValue("IgnoreCryptoPro", "0");
    EXPECT_EQ(listed(device), expected(false));

    // With its own certificate file the old layout is an ordinary one.
    writeFile(dir.file("TEcont.cer"), someCertificate(5));
    device.RefreshListContainers();
    const CContainer *now = byName(device, "TEcont");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->GetType(), 1u);
    EXPECT_EQ(Bytes(now->GetCertificate(), now->GetCertificate() + now->GetCertificateLength()), someCertificate(5));
}

TEST(DevicePathFiles, DeviceFolderHoldingCryptoProFilesIsNoContainer)
{
    TempDir inner;
    makeCPro(inner.path() + "/cp", true);
    // The device folder itself holds the key files and the header. Only folders below it can be
    // CryptoPro containers, so the listing stays empty.
    CDevicePath device((inner.path() + "/cp").c_str(), "cp");
    device.RefreshListContainers();
    EXPECT_TRUE(device.GetContainers().IsEmpty());
}

TEST_F(Layout, KeyDataOfEachLayout)
{
    CDevicePath device(dir.path().c_str(), "fixture");
    device.RefreshListContainers();
    // One container for each layout whose key is a single file: types 1, 0x8001, 8 and 4.
    // CryptoPro keys consist of several files and have a test of their own.
    struct Case {
        std::string name, data;
    } cases[] = {{"KEY1", "key one"}, {"TEcont", "old key"}, {"ab12", "user key"}, {std::string(64, 'b'), "vqr b"}};
    for (const Case &c : cases) {
        const CContainer *container = byName(device, c.name);
        ASSERT_NE(container, nullptr) << c.name;
        unsigned char *data = nullptr;
        unsigned int length = 0;
        // ReadKeyData allocates the buffer and the caller releases it with delete[].
        ASSERT_EQ(device.ReadKeyData(*container, data, length), 0u) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(data), length), c.data);
        delete[] data;
    }
    // "KEY1.P15" is written back under its own spelling.
    const CContainer *key1 = byName(device, "KEY1");
    ASSERT_EQ(device.WriteKeyData(*key1, reinterpret_cast<const unsigned char *>("new"), 3), 0u);
    EXPECT_EQ(readFile(dir.file("KEY1.P15")), bytesOf("new"));
    // A write that built its path from the name plus ".p15" would leave a second file here on a
    // case-sensitive file system, and the old key would stay in KEY1.P15.
    EXPECT_NE(access(dir.file("KEY1.p15").c_str(), F_OK), 0);

    // The upper-case "KEY" of a user folder is listed, and read as "key".
    const CContainer *upper = byName(device, "ef56");
    ASSERT_NE(upper, nullptr);
    unsigned char *data = nullptr;
    unsigned int length = 0;
    // 2 is ENOENT on Linux. A failed read leaves data null, so there is nothing to release.
    EXPECT_EQ(device.ReadKeyData(*upper, data, length), 2u);
    EXPECT_EQ(data, nullptr);
}

TEST_F(Layout, CryptoProWriteRules)
{
    CDevicePath device(dir.path().c_str(), "fixture");
    device.RefreshListContainers();
    const CContainer *cpro = byName(device, "cpro1");
    ASSERT_NE(cpro, nullptr);
    const std::string f = dir.file("cpro1/");
    Bytes primary = readFile(f + "primary.key"), masks = readFile(f + "masks.key");
    Bytes primary2 = readFile(f + "primary2.key"), masks2 = readFile(f + "masks2.key");

    unsigned char *data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(device.ReadKeyData(*cpro, data, length), 0u);
    Bytes read(data, data + length);
    delete[] data;
    // Reading wraps primary.key and masks.key unchanged in one SEQUENCE; the second pair of files
    // is not part of the result.
    EXPECT_EQ(read, element(0x30, concat({primary, masks})));

    auto write = [&](const Bytes &b) { return device.WriteKeyData(*cpro, b.data(), static_cast<unsigned int>(b.size())); };
    // Reads all four files in a fixed order, so that one comparison shows both what a write
    // changed and what it left alone.
    auto files = [&] {
        return std::vector<Bytes>{readFile(f + "primary.key"), readFile(f + "masks.key"), readFile(f + "primary2.key"),
                                  readFile(f + "masks2.key")};
    };
    Bytes p = element(0x30, element(0x04, Bytes(8, 0x11))), m = element(0x30, element(0x04, Bytes(8, 0x22)));
    Bytes p2 = element(0x30, element(0x04, Bytes(8, 0x33))), m2 = element(0x30, element(0x04, Bytes(8, 0x44)));

    // Refused: nothing changes.
    std::vector<Bytes> before = files();
    // Bad inputs for the writer. p and m take 12 bytes each, so their SEQUENCE has 26. Cut to 25,
    // it promises more than it holds; with one byte added, something follows its end. In malformed
    // the second inner element claims 127 bytes and has none. Three elements, a single one and
    // empty input fail on their count.
    Bytes three = element(0x30, concat({p, m, p2}));
    Bytes cut = element(0x30, concat({p, m}));
    cut.pop_back();
    Bytes longer = element(0x30, concat({p, m}));
    longer.push_back(0);
    Bytes malformed = element(0x30, concat({p, {0x30, 0x7F}}));
    for (const Bytes &bad : {three, element(0x30, p), cut, longer, malformed, Bytes()})
        EXPECT_EQ(write(bad), 13u);
    // Compared after all refusals, which requires the whole input to be checked before the first
    // file is opened for writing.
    EXPECT_EQ(files(), before);

    // Two elements replace the first pair only; four replace all.
    EXPECT_EQ(write(element(0x30, concat({p, m}))), 0u);
    EXPECT_EQ(files(), (std::vector<Bytes>{p, m, primary2, masks2}));
    // The pairs are swapped against the write before, so each file must really change. The order
    // is primary, masks, primary2, masks2, and the fifth element is ignored.
    EXPECT_EQ(write(element(0x30, concat({m, p, m2, p2, p}))), 0u);
    EXPECT_EQ(files(), (std::vector<Bytes>{m, p, m2, p2}));

    // Both sequences at once; a first sequence of one element empties masks.key.
    Bytes one = element(0x30, p);
    Bytes pair = element(0x30, concat({p2, m2}));
    // The rules differ for the two sequences: a second one with a single element is refused with
    // 13, while a first one with a single element is accepted and leaves masks.key empty.
    EXPECT_EQ(device.WriteKeyDataCProFull(*cpro, one.data(), static_cast<unsigned int>(one.size()), one.data(),
                                          static_cast<unsigned int>(one.size())),
              13u);
    EXPECT_EQ(device.WriteKeyDataCProFull(*cpro, one.data(), static_cast<unsigned int>(one.size()), pair.data(),
                                          static_cast<unsigned int>(pair.size())),
              0u);
    EXPECT_EQ(files(), (std::vector<Bytes>{p, Bytes(), p2, m2}));
    // A key file that holds no DER element is no key data.
    writeFile(f + "masks.key", Bytes());
    EXPECT_EQ(device.ReadKeyData(*cpro, data, length), 13u);
}

// Returns the permission bits without the file type, or 0 when the path does not exist, so a
// missing file fails the comparison with 0600 or 0700.
mode_t modeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(DevicePathFiles, CreateWriteAndDelete)
{
    TempDir dir;
    CDevicePath device(dir.path().c_str(), "d");
    const unsigned char key[] = {1, 2, 3};
    CContainer *c = nullptr;

    // The default name takes the old layout unless an information block
    // comes along.
    ASSERT_EQ(device.CreateContainer(nullptr, key, 3, nullptr, 0, c), 0u);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->GetID(), "TEcont");
    EXPECT_EQ(c->GetType(), 0x8001u);
    EXPECT_EQ(c->GetFlags(), static_cast<unsigned int>(CContainer::FlagNoCertificate));
    EXPECT_EQ(readFile(dir.file("TEcont.p15")), Bytes(key, key + 3));
    EXPECT_EQ(modeOf(dir.file("TEcont.p15")), 0600u);
    // Starts as a non-null value, so the check below proves that a refused creation sets the
    // result to null. The existing name gives 80, and the old key file must keep its three bytes.
    CContainer *again = reinterpret_cast<CContainer *>(1);
    EXPECT_EQ(device.CreateContainer("TEcont", key + 1, 2, nullptr, 0, again), 80u);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(readFile(dir.file("TEcont.p15")), Bytes(key, key + 3));
    // Removes the files only; the container object still belongs to the test and is deleted
    // separately.
    EXPECT_EQ(device.DeleteContainer(*c), 0u);
    delete c;

    Bytes info = element(0x30, element(0x0C, bytesOf("k")));
    writeFile(dir.file("k.cer"), someCertificate(1));
    ASSERT_EQ(device.CreateContainer("k", key, 3, info.data(), static_cast<unsigned int>(info.size()), c), 0u);
    EXPECT_EQ(c->GetType(), 1u);
    EXPECT_EQ(readFile(dir.file("k.p15info")), info);
    EXPECT_NE(access(dir.file("k.cer").c_str(), F_OK), 0); // a stale certificate goes
    EXPECT_EQ(Bytes(c->GetInfo(), c->GetInfo() + c->GetInfoLength()), info);
    // Much longer than the three bytes it replaces, so both the new length and the unchanged mode
    // 0600 are checked after the rewrite.
    Bytes replaced(100, 7);
    EXPECT_EQ(device.WriteKeyData(*c, replaced.data(), 100), 0u);
    EXPECT_EQ(readFile(dir.file("k.p15")), replaced);
    EXPECT_EQ(modeOf(dir.file("k.p15")), 0600u);
    EXPECT_EQ(device.DeleteContainer(*c), 0u);
    // The empty folder shows that k.p15info went together with k.p15.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(device.DeleteContainer(*c), static_cast<unsigned int>(ENOENT));
    delete c;

    // Own format: any name is written; only 64 characters are listed.
    ASSERT_EQ(device.CreateVQRContainer("short-name", key, 3, c), 0u);
    EXPECT_EQ(c->GetType(), 4u);
    EXPECT_EQ(c->GetFlags(), 0u);
    EXPECT_EQ(modeOf(dir.file("topsecretkeys")), 0700u);
    EXPECT_EQ(modeOf(dir.file("topsecretkeys/short-name")), 0600u);
    EXPECT_EQ(device.CreateVQRContainer("short-name", key, 3, again), 80u);
    // The container can be made and deleted through its object, but its name has 10 characters and
    // so a refresh passes it over.
    device.RefreshListContainers();
    EXPECT_TRUE(device.GetContainers().IsEmpty());
    EXPECT_EQ(device.DeleteContainer(*c), 0u);
    EXPECT_EQ(device.DeleteContainer(*c), static_cast<unsigned int>(ENOENT));
    delete c;

    // CryptoPro: listed once its header is written.
    Bytes part = element(0x30, element(0x04, Bytes(4, 9)));
    auto size = [](const Bytes &b) { return static_cast<unsigned int>(b.size()); };
    Bytes nameRecord = cproName("cp");
    // A null name selects "CProCont". The buffers go in as primary, primary2, masks, masks2 and
    // name; the null second one must still produce a file, which the check below finds empty.
    ASSERT_EQ(device.CreateCProContainer(nullptr, part.data(), size(part), nullptr, 0, part.data(), size(part), part.data(), size(part),
                                         nameRecord.data(), size(nameRecord), c),
              0u);
    EXPECT_STREQ(c->GetID(), "CProCont");
    EXPECT_EQ(c->GetType(), 2u);
    EXPECT_EQ(c->GetFlags(), static_cast<unsigned int>(CContainer::FlagNoCertificate));
    EXPECT_EQ(modeOf(dir.file("CProCont")), 0700u);
    for (const char *f : {"primary.key", "primary2.key", "masks.key", "masks2.key", "name.key"})
        EXPECT_EQ(modeOf(dir.file(std::string("CProCont/") + f)), 0600u) << f;
    EXPECT_EQ(readFile(dir.file("CProCont/primary2.key")), Bytes());
    EXPECT_EQ(device.CreateCProContainer("CProCont", part.data(), size(part), nullptr, 0, part.data(), size(part), nullptr, 0, nullptr, 0,
                                         again),
              80u);
    // The folder has all its key files, but no header.key yet, so it is not listed.
    device.RefreshListContainers();
    EXPECT_TRUE(device.GetContainers().IsEmpty());
    // A plain certificate is no header: refused, and nothing changes.
    Bytes cert = storage_test::toolCertificate();
    EXPECT_EQ(device.WriteCertificate(cert.data(), size(cert), *c), 14u);
    EXPECT_NE(access(dir.file("CProCont/header.key").c_str(), F_OK), 0);
    Bytes header = cproHeader(cert);
    // Accepting the header also updates the object: the missing-certificate flag goes, and
    // GetCertificate returns the inner certificate, not the header around it.
    EXPECT_EQ(device.WriteCertificate(header.data(), size(header), *c), 0u);
    EXPECT_EQ(c->GetFlags(), 0u);
    EXPECT_EQ(Bytes(c->GetCertificate(), c->GetCertificate() + c->GetCertificateLength()), cert);
    // Refused again now that a header exists; the certificate already held by the object must
    // survive the failed write.
    EXPECT_EQ(device.WriteCertificate(cert.data(), size(cert), *c), 14u);
    EXPECT_EQ(Bytes(c->GetCertificate(), c->GetCertificate() + c->GetCertificateLength()), cert);
    device.RefreshListContainers();
    EXPECT_EQ(listed(device), (std::vector<Listed>{{"CProCont", 2, 0}}));
    EXPECT_EQ(device.DeleteContainer(*c), 0u);
    // Deleting the CryptoPro container took its whole folder, while topsecretkeys stays behind
    // although its last key is gone.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"topsecretkeys"});
    delete c;
}

TEST(DevicePathFiles, UserKeyDeletionKeepsItsFolder)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file(".vrt").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file(".vrt/key").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file(".vrt/key/0001").c_str(), 0700), 0);
    writeFile(dir.file(".vrt/key/0001/key"), bytesOf("k"));
    CDevicePath device(dir.path().c_str(), "d");
    device.RefreshListContainers();
    ASSERT_EQ(device.GetContainers().GetCount(), 1u);
    const CContainer *c = device.GetContainers().GetTail();
    EXPECT_EQ(c->GetType(), 8u);
    EXPECT_EQ(device.DeleteContainer(*c), 0u);
    // Only the key file inside is removed. The second deletion then finds no key and returns
    // ENOENT, although the folder is still there.
    EXPECT_EQ(modeOf(dir.file(".vrt/key/0001")), 0700u);
    EXPECT_EQ(device.DeleteContainer(*c), static_cast<unsigned int>(ENOENT));
}

TEST(DevicePathFiles, CertificatesAsPemOrDer)
{
    if (storage_test::certificateDir().empty())
        GTEST_SKIP() << "openssl without the GOST engine";
    TempDir dir;
    CDevicePath device(dir.path().c_str(), "d");
    Bytes cert = storage_test::certificate("g256a");
    CStringA pem;
    CEtc::txtBufferToBase64(cert.data(), static_cast<unsigned int>(cert.size()), "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----",
                            pem);
    const unsigned char *pemBytes = reinterpret_cast<const unsigned char *>(static_cast<const char *>(pem));
    CContainer *c = nullptr;
    ASSERT_EQ(device.CreateContainer("k", reinterpret_cast<const unsigned char *>("x"), 1, nullptr, 0, c), 0u);

    // Starts without any parameters, so the first write shows the default: PEM input stays PEM in
    // the file, byte for byte, with its CRLF line ends.
    theApp.m_mapParams.RemoveAll();
    ASSERT_EQ(device.WriteCertificate(pemBytes, static_cast<unsigned int>(pem.GetLength()), *c), 0u);
    std::string written;
    for (unsigned char b : readFile(dir.file("k.cer")))
        written += static_cast<char>(b);
    EXPECT_EQ(written, std::string(pem));
    EXPECT_EQ(written.find("\r\n"), std::string("-----BEGIN CERTIFICATE-----").size());
    // The file holds PEM, but the object keeps the decoded DER.
    EXPECT_EQ(Bytes(c->GetCertificate(), c->GetCertificate() + c->GetCertificateLength()), cert);
    EXPECT_EQ(c->GetFlags(), 0u);
    // The information block comes from the certificate.
    unsigned int length = 0;
    // The expected block is built by the same function from the DER certificate and the container
    // name; the caller owns the buffer.
    unsigned char *info = CContainer::MakeContainerInfo("k", cert.data(), static_cast<unsigned int>(cert.size()), length);
    EXPECT_EQ(Bytes(c->GetInfo(), c->GetInfo() + c->GetInfoLength()), Bytes(info, info + length));
    delete[] info;

    // With "0" the same PEM input is stored as DER. The parameters are cleared afterwards, since
    // they are shared by the whole process.
    theApp.SetParameterValue("Base64Cert", "0");
    ASSERT_EQ(device.WriteCertificate(pemBytes, static_cast<unsigned int>(pem.GetLength()), *c), 0u);
    EXPECT_EQ(readFile(dir.file("k.cer")), cert);
    theApp.m_mapParams.RemoveAll();

    // Read back from either form.
    device.RefreshListContainers();
    ASSERT_EQ(device.GetContainers().GetCount(), 1u);
    const CContainer *listedContainer = device.GetContainers().GetTail();
    EXPECT_EQ(Bytes(listedContainer->GetCertificate(), listedContainer->GetCertificate() + listedContainer->GetCertificateLength()), cert);
    CContainer::SInfo parsed;
    ASSERT_TRUE(CContainer::ParseContainerInfo(listedContainer->GetInfo(), listedContainer->GetInfoLength(), parsed));
    // These are the values of the "g256a" row in kCertificateCases: code 3 and 0x2 | 0x200000 =
    // 0x200002. They come from the block read back after the refresh.
    EXPECT_EQ(parsed.algorithm, 3u);
    EXPECT_EQ(parsed.parameters, 0x200002u);
    delete c;
}

// Recursive snapshot of a folder: path -> content (folders as "<dir>").
std::map<std::string, std::string> snapshot(const std::string &root)
{
    std::map<std::string, std::string> out;
    for (const std::string &e : listing(root)) {
        std::string path = root + "/" + e;
        struct stat st;
        // lstat does not follow links, so a link to a folder is never entered and the recursion
        // stays below root.
        lstat(path.c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            out[path] = "<dir>";
            for (auto &kv : snapshot(path))
                out.insert(kv);
        } else {
            Bytes b = readFile(path);
            out[path] = std::string(b.begin(), b.end());
        }
    }
    return out;
}

// Names that would reach outside their place are refused before any path
// is built, whichever operation carries them.
TEST(DevicePathFiles, NamesCannotLeaveTheKeyFolder)
{
    // The key folder is one level down, and the files beside it are what the bad names would hit:
    // "../x" with ".p15" added, "../x" as it stands, and "../x.dir" as a folder. Any access that
    // got through could then show up as a change.
    TempDir dir;
    const std::string keys = dir.file("keys");
    ASSERT_EQ(mkdir(keys.c_str(), 0700), 0);
    writeFile(dir.file("x.p15"), bytesOf("outside"));
    writeFile(dir.file("x"), bytesOf("outside"));
    ASSERT_EQ(mkdir(dir.file("x.dir").c_str(), 0700), 0);
    writeFile(keys + "/TEcont.p15", bytesOf("inside"));
    auto before = snapshot(dir.path());

    CDevicePath device(keys.c_str(), "keys");
    const unsigned char key[] = {1};
    // The explicit length keeps the zero byte and the "b" after it; built from a plain C string
    // the text would end at "a".
    const std::string nul("a\0b", 3);
    for (const char *name : {"../x", "..", ".", "a/b", "a\\b", "../x.dir", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        CContainer *c = reinterpret_cast<CContainer *>(1);
        EXPECT_EQ(device.CreateContainer(name, key, 1, nullptr, 0, c), 87u);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(device.CreateVQRContainer(name, key, 1, c), 87u);
        EXPECT_EQ(device.CreateCProContainer(name, key, 1, key, 1, key, 1, key, 1, key, 1, c), 87u);
        for (unsigned int type : {1u, 0x8001u, 2u, 4u, 8u}) {
            // Built by hand, so the name has not passed through any creation check. Each operation
            // must therefore check the name by itself, for each of the five types.
            CContainer planted(type, 0);
            planted.SetID(name);
            unsigned char *data = nullptr;
            unsigned int length = 0;
            EXPECT_EQ(device.ReadKeyData(planted, data, length), 87u);
            EXPECT_EQ(device.WriteKeyData(planted, key, 1), 87u);
            EXPECT_EQ(device.WriteCertificate(key, 1, planted), 87u);
            EXPECT_EQ(device.DeleteContainer(planted), 87u);
            EXPECT_EQ(device.ReadExtData(planted), 87u);
        }
    }
    CContainer withNul(1, 0);
    // As a C path this name would be cut to "a", so the check has to use the stored length and not
    // stop at the zero byte.
    withNul.SetID(CStringA(nul.data(), 3));
    EXPECT_EQ(device.DeleteContainer(withNul), 87u);
    CContainer *c = nullptr;
    // This format has no default name, unlike the other two, so null and "" are refused instead of
    // being replaced.
    EXPECT_EQ(device.CreateVQRContainer(nullptr, key, 1, c), 87u);
    EXPECT_EQ(device.CreateVQRContainer("", key, 1, c), 87u);
    // Compares names and contents of the whole tree, outside the key folder as well as inside it,
    // after all the refused calls.
    EXPECT_EQ(snapshot(dir.path()), before);

    // A link planted where a certificate goes is not written through.
    CContainer *k = nullptr;
    ASSERT_EQ(device.CreateContainer("k", key, 1, nullptr, 0, k), 0u);
    // The link points to a file that does not exist. Following it while writing would create that
    // file, so its absence below shows that the link was not followed.
    ASSERT_EQ(symlink(dir.file("planted").c_str(), (keys + "/k.cer").c_str()), 0);
    Bytes cert = storage_test::toolCertificate();
    EXPECT_EQ(device.WriteCertificate(cert.data(), static_cast<unsigned int>(cert.size()), *k), 5u);
    EXPECT_NE(access(dir.file("planted").c_str(), F_OK), 0);
    delete k;

    // A device without a folder never falls back to the working folder.
    CDevicePath nowhere("", "");
    // With an empty device path a name that is otherwise valid is refused with 87, the same result
    // as for a bad name.
    EXPECT_EQ(nowhere.CreateContainer("k", key, 1, nullptr, 0, c), 87u);
}

} // namespace

} // namespace device_path_test
