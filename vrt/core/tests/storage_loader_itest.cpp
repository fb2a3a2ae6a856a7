// The storage loader: its checks on stand-in libraries, its log lines, the
// last-error map, and the wrappers over the real libstorage.so with a key
// folder and a SoftHSM2 token.
#include "storage_loader/storage_loader.h"

#include "log_capture.h"
#include "softhsm.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace storage_loader_itest {

namespace {

using vrt::test::Bytes;
using vrt::test::TempDir;

// Every record written while the object lives.
class LogLines {
public:
    // Adds its target beside those already there and leaves the threshold at 7 for good.
    LogLines()
    {
        vrt::log::options().threshold = 7;
        vrt::log::add_target(m_target);
    }
    // Drops every target, not just its own, so an inner LogLines would cut off an outer one when
    // it ends. The tests therefore keep them in separate or successive scopes.
    ~LogLines() { vrt::log::drop_targets(); }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto &r : m_target->records())
            out.push_back(r.text);
        return out;
    }
    std::vector<std::pair<int, std::string>> records() const
    {
        std::vector<std::pair<int, std::string>> out;
        // The low three bits of a syslog priority are the severity, and the facility sits above
        // them. With facility 1, for example, an info record is 14, and 14 & 7 gives 6.
        for (const auto &r : m_target->records())
            out.emplace_back(r.priority & 7, r.text);
        return out;
    }

private:
    std::shared_ptr<vrt::test::CaptureTarget> m_target = std::make_shared<vrt::test::CaptureTarget>();
};

bool stillOpen(const char *file)
{
    // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already in the process.
    // That handle counts as one more reference, so it has to be closed again or the check itself
    // would keep the file open.
    void *handle = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST(StorageLoader, RefusedLibrariesLeaveItUnloaded)
{
    for (const char *file : {STORAGE_STUB_WRONG_SIZE, STORAGE_STUB_INIT_FAILS, "/nonexistent/libstorage.so"}) {
        SCOPED_TRACE(file);
        // Made anew for each file, so the expected list below covers one round only.
        LogLines log;
        LoadStorageLibraryFrom(file);
        EXPECT_FALSE(isStorageLoaded());
        EXPECT_TRUE(log.texts().empty()); // a failed attempt is silent
        EXPECT_FALSE(stillOpen(file));    // and keeps nothing open
        // From here the wrappers are called with no library behind them. Most answer 31, the
        // rewrite answers 18, and the description is null.
        EXPECT_EQ(31, StorageDeviceAddPath("/tmp"));
        unsigned int type = 0;
        EXPECT_EQ(31, StorageContainerGetType("FS/0000/00000000", &type));
        EXPECT_EQ(nullptr, StorageGetLastErrorDescription());
        // A pointer that is not null, and is never read through, shows that the wrapper clears the
        // output even when it refuses the call.
        const unsigned char *info = reinterpret_cast<const unsigned char *>(1);
        EXPECT_EQ(31, StorageContainerGetInfo(nullptr, nullptr, nullptr, &info, &type));
        EXPECT_EQ(nullptr, info);
        EXPECT_EQ(18, StorageRewriteContainerByNameAndType(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        // Unloading with nothing loaded is allowed and may be repeated; each call only leaves an
        // info record.
        UnloadStorageLibrary();
        UnloadStorageLibrary();
        // The five wrapper calls leave four error records between them, and the two unloads one
        // info record each. The first text differs from the others by its "; " ending.
        const std::vector<std::pair<int, std::string>> expected = {
            {3, "Storage library is not loaded; "},
            {3, "Storage library is not loaded"},
            {3, "Storage library is not loaded"},
            {3, "Storage library is not loaded"},
            {6, "Storage library is already finalized or it is not started before"},
            {6, "Storage library is already finalized or it is not started before"},
        };
        EXPECT_EQ(expected, log.records());
    }
}

// The good stand-in, loaded for one test, with a setter of its answers.
class StubLoaded : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadStorageLibraryFrom(STORAGE_STUB_GOOD);
        ASSERT_TRUE(isStorageLoaded());
        // Held open by the test too, so that its counters outlive an unload.
        m_self = dlopen(STORAGE_STUB_GOOD, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(nullptr, m_self);
        m_set = reinterpret_cast<void (*)(unsigned int, unsigned int)>(dlsym(m_self, "stub_set"));
        m_finalized = reinterpret_cast<int (*)()>(dlsym(m_self, "stub_finalized"));
        ASSERT_TRUE(m_set && m_finalized);
    }
    // GoogleTest runs this even when an ASSERT in SetUp has failed, so m_self may still be null. A
    // test may also have unloaded the library itself, in which case the second unload only writes
    // a record.
    void TearDown() override
    {
        UnloadStorageLibrary();
        if (m_self)
            dlclose(m_self);
    }
    void *m_self = nullptr;
    // Takes the library's last error first and the device's status flags second. Both are set on
    // every call, so a test of one passes 0 for the other.
    void (*m_set)(unsigned int, unsigned int) = nullptr;
    int (*m_finalized)() = nullptr;
};

TEST_F(StubLoaded, LastErrorMap)
{
    // Two library codes may share one status, as 0x11000031 and 0x80100006 do with 27. A code
    // without a status of its own becomes 2, and its line carries the library's text: 0x110000A0
    // is 285212832 in decimal.
    struct Row {
        unsigned int library;
        int status;
        const char *line; // null: none
    } rows[] = {
        {0, 1, nullptr},
        {5, 29, "The access denied"},
        {80, 25, "Container with same name exists on device"},
        {0x11000031, 27, "There is insufficient device space"},
        {0x80100006, 27, "There is insufficient device space"},
        {0x8010002A, 26, "The supplied PIN is incorrect"},
        {0x8010006C, 24, "The maximum number of PIN entry attempts has been reached"},
        {0x110000A0, 2, "Storage error: stub text 285212832"},
        {13, 2, "Storage error: stub text 13"},
    };
    for (const Row &r : rows) {
        LogLines log;
        m_set(r.library, 0);
        EXPECT_EQ(r.status, StorageAppGetLastError()) << r.library;
        // The raw code is still there after the mapping call and reading it logs nothing, since
        // the list below allows one record at most.
        EXPECT_EQ(r.library, StorageGetLastError());
        std::vector<std::pair<int, std::string>> expected;
        if (r.line)
            expected.emplace_back(6, r.line);
        EXPECT_EQ(expected, log.records());
    }
}

TEST_F(StubLoaded, StatusCreationAndReload)
{
    // Bit 0x0001 is decided before 0x8000: 0x8001 gives 32, not 33. Bit 0x4000 alone still counts
    // as success.
    struct Row {
        unsigned int flags;
        int status;
    } rows[] = {{0, 1}, {0x4000, 1}, {0x8000, 33}, {0x0001, 32}, {0x8001, 32}};
    void *device = nullptr;
    ASSERT_EQ(1, StorageDeviceGetNext(&device));
    for (const Row &r : rows) {
        LogLines log;
        m_set(0, r.flags);
        // 99 is in none of the rows, so a match below proves that the wrapper wrote the flags.
        unsigned int flags = 99;
        EXPECT_EQ(r.status, StorageDeviceGetStatus(device, &flags));
        EXPECT_EQ(r.flags, flags);
        // The flags are logged in decimal with a space after them: 0x8000 reads "Storage device
        // status: 32768 ".
        EXPECT_EQ((std::vector<std::string>{"Storage device status: " + std::to_string(r.flags) + " "}), log.texts());
    }
    // A raw 0 or 1 after a failed creation must not read as success.
    unsigned int length = 1;
    unsigned char key = 0;
    void *container = nullptr;
    for (unsigned int raw : {0u, 1u}) {
        m_set(raw, 0);
        EXPECT_EQ(18, StorageContainerCreate(device, "x", &key, &length, &container, nullptr, 0));
    }
    // Any other raw code passes through unchanged, here 80, where 0 and 1 were both turned into
    // 18.
    m_set(80, 0);
    EXPECT_EQ(80, StorageContainerCreate(device, "x", &key, &length, &container, nullptr, 0));

    LogLines log;
    device = nullptr;
    ASSERT_EQ(1, StorageDeviceGetNext(&device));
    EXPECT_EQ(6, StorageDeviceGetNext(&device));
    EXPECT_EQ(nullptr, device);
    LoadStorageLibraryFrom(STORAGE_STUB_WRONG_SIZE); // the first load stays in force
    EXPECT_TRUE(isStorageLoaded());
    EXPECT_EQ((std::vector<std::string>{"Failed to get next device", "Storage library has already been loaded"}), log.texts());
    const int before = m_finalized();
    UnloadStorageLibrary();
    EXPECT_EQ(before + 1, m_finalized());
    EXPECT_FALSE(isStorageLoaded());
}

TEST(StoragePinPlaceholders, AnswerCancelled)
{
    char pin[8] = "x";
    unsigned int length = 8;
    // The list deduces a single pointer type, so the four functions must keep the same signature.
    // A result other than 0 with the length untouched tells the caller that no PIN was entered.
    for (auto f : {GuiDialogsSetPin, setPinTUI, setPinCodeGUI, setPinCodeTUI}) {
        EXPECT_NE(0, f(0, "d", pin, &length));
        EXPECT_EQ(8u, length);
    }
}

// The real library over two key folders.
class RealLibrary : public ::testing::Test {
protected:
    // The order matters: the library must be loaded before its table is fetched, and both folders
    // must be added before the refresh that turns them into devices.
    void SetUp() override
    {
        LoadStorageLibraryFrom(STORAGE_LIBRARY_FILE);
        ASSERT_TRUE(isStorageLoaded());
        m_table = StorageGetFunctionsPointerList();
        ASSERT_EQ(1, StorageDeviceAddPath(m_first.path().c_str()));
        ASSERT_EQ(1, StorageDeviceAddPath(m_second.path().c_str()));
        unsigned int count = 0;
        ASSERT_EQ(1, StorageDevicesRefreshList(&count));
        // At least two, not exactly two, since the library may list other devices of the machine
        // as well.
        ASSERT_GE(count, 2u);
        // Each step passes the previous handle back in, and the loop ends at the first answer
        // other than 1. Devices are recognised by name, which for a folder is its path, so their
        // order does not matter.
        for (void *d = nullptr; StorageDeviceGetNext(&d) == 1;) {
            char *name = nullptr;
            ASSERT_EQ(1, StorageDeviceGetName(d, &name));
            if (m_first.path() == name)
                m_device = d;
            if (m_second.path() == name)
                m_other = d;
            StorageFunctionFreeMemory(name);
        }
        ASSERT_TRUE(m_device && m_other);
    }
    void TearDown() override { UnloadStorageLibrary(); }

    // A container with an information block made from its key.
    int create(void *device, const char *name)
    {
        // A DER sequence holding one integer, the length of the name. "key" gives 30 03 02 01 03,
        // which lets a test tell whose key it has read back.
        Bytes key = {0x30, 0x03, 0x02, 0x01, static_cast<uint8_t>(strlen(name))};
        Bytes pub = vrt::test::randomBytes(64, strlen(name));
        unsigned int alg = 2, params = 0x20002, pubLength = 64, usage = 15, infoLength = 0, keyLength = static_cast<unsigned int>(key.size());
        unsigned char *info = nullptr;
        if (StorageContainerMakeInfo(name, alg, params, pub.data(), pubLength, &usage, &infoLength, &info) != 1)
            return -1;
        void *container = nullptr;
        int result = StorageContainerCreate(device, name, key.data(), &keyLength, &container, info, infoLength);
        // The block still belongs to this function after the creation, so it is released whether
        // or not the container was made.
        StorageFreeBytes(info);
        return result;
    }
    // Gives an empty string when the lookup fails. The text is copied before the library's buffer
    // is released.
    std::string fqcnOf(void *device, const char *name)
    {
        char *fqcn = nullptr;
        if (StorageGetFQCNByNameAndDevice(device, name, &fqcn) != 1)
            return "";
        std::string out = fqcn;
        StorageFunctionFreeMemory(fqcn);
        return out;
    }

    // The folders are members, so they are removed only after TearDown has unloaded the library
    // that uses them.
    TempDir m_first, m_second;
    const edo_FunctionList_S *m_table = nullptr;
    void *m_device = nullptr;
    void *m_other = nullptr;
};

TEST_F(RealLibrary, ContainersThroughTheWrappers)
{
    // "key-2" is created before "key" on purpose: a lookup that took the first name beginning with
    // "key" would stop at the wrong container.
    ASSERT_EQ(1, create(m_device, "key-2"));
    EXPECT_EQ(1, StorageAppGetLastError());
    ASSERT_EQ(1, create(m_device, "key"));
    ASSERT_EQ(1, create(m_other, "other"));
    {
        LogLines log;
        EXPECT_EQ(80, create(m_device, "key")); // the raw code; the key storage maps it
        EXPECT_EQ(25, StorageAppGetLastError());
        EXPECT_EQ((std::vector<std::string>{"Container with same name exists on device"}), log.texts());
    }

    // "key" names the container "key", not the first one it begins.
    const std::string key = fqcnOf(m_device, "key"), key2 = fqcnOf(m_device, "key-2");
    EXPECT_NE(key, key2);
    // No container is called "key-", so here the lookup falls back to the one whose name begins
    // with it.
    EXPECT_EQ(key2, fqcnOf(m_device, "key-"));
    // rfind with position 0 looks only at the start of the string, so this checks the prefix
    // "FS/".
    EXPECT_EQ(0u, key.rfind("FS/", 0));
    {
        LogLines log;
        // Starts as a pointer that is not null, to show that a failed lookup clears it.
        char *none = reinterpret_cast<char *>(1);
        EXPECT_EQ(10, StorageGetFQCNByNameAndDevice(m_device, "absent", &none));
        EXPECT_EQ(nullptr, none);
        EXPECT_EQ(30, StorageGetFQCNByNameAndDevice(nullptr, "key", &none));
        // Two failing calls, with answers 10 and 30, leave only one record between them.
        EXPECT_EQ((std::vector<std::string>{"Storage ContainerFind by name and device descriptor failed; "}), log.texts());
    }

    unsigned int type = 0;
    EXPECT_EQ(1, StorageContainerGetType(key.c_str(), &type));
    EXPECT_EQ(1u, type);
    // The smallest DER that has a certificate's shape: the library takes
    // nothing else for one.
    Bytes cert = {0x30, 0x19, 0x30, 0x12, 0xA0, 0x03, 0x02, 0x01, 0x02, 0x02, 0x01, 0x2A, 0x30, 0x00, 0x30,
                  0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x03, 0x01, 0x00};
    // The lengths inside cert depend on each other: the inner sequence takes 2 + 18 bytes, the
    // empty sequence 2 and the bit string 3, which makes 25, the 0x19 at the front. A change to
    // any element has to be carried into the counts around it.
    EXPECT_EQ(1, StorageContainerPutCertificateByFqcn(key.c_str(), cert.data(), static_cast<unsigned int>(cert.size())));
    void *device, *container;
    unsigned char *der = nullptr, *keyData = nullptr;
    unsigned int derLength = 0, keyLength = 0;
    // One call gives back the device, the container, the certificate and the key. The two handles
    // are used again for the information block below, while the two buffers are the caller's to
    // release.
    ASSERT_EQ(1, StorageGetCertificateAndKeyAndDescriptorsByFQCN(key.c_str(), &device, &container, &der, &derLength, &keyData, &keyLength));
    EXPECT_EQ(m_device, device);
    EXPECT_EQ(cert, Bytes(der, der + derLength));
    // The last byte is 3, the length of "key", so the data belongs to this container and not to
    // "key-2", whose key ends in 5.
    EXPECT_EQ((Bytes{0x30, 0x03, 0x02, 0x01, 3}), Bytes(keyData, keyData + keyLength));
    StorageFunctionFreeMemory(der);
    StorageFreeBytes(keyData);

    // Part 1 is the container's name. It is compared by its length, with no reliance on a
    // terminating zero.
    unsigned int part = 1, length = 0;
    const unsigned char *info = nullptr;
    ASSERT_EQ(1, StorageContainerGetInfo(device, container, &part, &info, &length));
    EXPECT_EQ("key", std::string(reinterpret_cast<const char *>(info), length));
    StorageFunctionFreeMemory(const_cast<unsigned char *>(info));
    edo_ContainerInfo_S *parsed = nullptr;
    // Part 0 is the block in the form that StorageContainerGetInfoProp can parse. The call
    // overwrites info, so the buffer from the first call had to be released before it.
    part = 0;
    ASSERT_EQ(1, StorageContainerGetInfo(device, container, &part, &info, &length));
    ASSERT_EQ(1, StorageContainerGetInfoProp(info, length, &parsed));
    // The value that create() passed to StorageContainerMakeInfo, back after a full round through
    // the container.
    EXPECT_EQ(0x20002u, parsed->nParameters);
    StorageFreeBytes(reinterpret_cast<unsigned char *>(parsed));
    StorageFunctionFreeMemory(const_cast<unsigned char *>(info));

    // Every container of every device, then 6.
    std::vector<std::string> walked;
    // Two null handles start the walk, and each step moves both on, crossing from one device to
    // the next by itself.
    void *d = nullptr, *c = nullptr;
    while (StorageGetNextContainer(&d, &c, false) == 1) {
        char *name = nullptr;
        ASSERT_EQ(1, StorageContainerGetName(d, c, &name));
        walked.push_back(name);
        StorageFunctionFreeMemory(name);
    }
    // Containers come in the order they were made within a device. The list is exact, so any
    // further device on the machine must hold no containers.
    EXPECT_EQ((std::vector<std::string>{"key-2", "key", "other"}), walked);

    {
        LogLines log;
        // Keeps everything up to and including the last slash and replaces only the final part:
        // "FS/0000/00000000" would become "FS/0000/FFFFFFFF". The device part stays valid, so only
        // the container is missing.
        const std::string missing = key.substr(0, key.rfind('/') + 1) + "FFFFFFFF";
        EXPECT_EQ(3, StorageContainerDeleteByFQCN(missing.c_str()));
        // The second record ends with the library's own text, which is Russian for "The specified
        // file cannot be found". It must match byte for byte, so this source has to keep its
        // encoding.
        EXPECT_EQ((std::vector<std::string>{"Searching container by path(fqcn) : " + missing,
                                            "Storage error : Не удается найти указанный файл"}),
                  log.texts());
    }
    EXPECT_EQ(1, StorageContainerDeleteByFQCN(key2.c_str()));
    // A deleted container gives the same answer, 3, as one that never existed.
    EXPECT_EQ(3, StorageContainerFindByFQCN(key2.c_str(), &device, &container));

    // Starts at 7 so that the 0 expected below must have been written by the call.
    unsigned int flags = 7;
    EXPECT_EQ(1, StorageDeviceGetStatus(m_device, &flags));
    EXPECT_EQ(0u, flags);
    char *id = nullptr;
    ASSERT_EQ(1, StorageDeviceGetId(m_device, &id));
    // The logout leaves the device in the list: the search by the same id still gives the same
    // handle.
    EXPECT_EQ(1, StorageDeviceLogoutById(id));
    void *found = nullptr;
    EXPECT_EQ(1, StorageDeviceFindById(id, &found));
    EXPECT_EQ(m_device, found);
    StorageFunctionFreeMemory(id);
    EXPECT_EQ(13, StorageDeviceFindById("ZZZZ", &found));
    EXPECT_EQ(30, StorageDeviceGetName(nullptr, &id));
}

TEST_F(RealLibrary, TwoThreadsShareTheLibrary)
{
    // The library's lists are unlocked; the loader's lock keeps two callers
    // (the TLS service's engine and its command handler) apart.
    ASSERT_EQ(1, create(m_device, "a"));
    ASSERT_EQ(1, create(m_other, "b"));
    // Fresh devices whose containers are read by whichever walk comes first.
    unsigned int count = 0;
    ASSERT_EQ(1, StorageDevicesRefreshList(&count));
    // Each thread holds its own pair of handles, so the two walks share nothing but the library.
    // The result counts the containers whose path could be read.
    auto walk = [] {
        int walked = 0;
        for (int round = 0; round < 200; ++round) {
            void *d = nullptr, *c = nullptr;
            while (StorageGetNextContainer(&d, &c, false) == 1) {
                char *path = nullptr;
                if (StorageContainerGetPath(d, c, &path) == 1)
                    ++walked;
                StorageFunctionFreeMemory(path);
            }
        }
        return walked;
    };
    int first = 0;
    // The thread writes first and the test reads it only after join, so the variable needs no
    // lock.
    std::thread other([&] { first = walk(); });
    int second = walk();
    other.join();
    // 200 rounds over two containers, "a" and "b", make 400. A walk that was cut short or met a
    // container twice because of the other thread would give a different number.
    EXPECT_EQ(400, first);
    EXPECT_EQ(400, second);
}

TEST_F(RealLibrary, NumberedContainerPath)
{
    // "abc" comes first and has to be passed over: the path found below must be that of "7".
    ASSERT_EQ(1, create(m_device, "abc"));
    ASSERT_EQ(1, create(m_device, "7"));
    int mask = 1;
    char *fqcn = nullptr, *id = nullptr;
    ASSERT_EQ(1, StorageContainerGetPathForVQRCont(m_first.path().c_str(), 0, &mask, &fqcn, &id));
    EXPECT_EQ(fqcnOf(m_device, "7"), fqcn);
    // The id is the part that follows "FS/" in the path, so the path begins with both together.
    EXPECT_EQ(0u, std::string(fqcn).find(std::string("FS/") + id));
    StorageFunctionFreeMemory(fqcn);
    StorageFunctionFreeMemory(id);
    // With this mask nothing matches. Both pointers still hold released addresses at this point,
    // so the null checks show that the call clears its outputs on failure.
    mask = 2;
    EXPECT_EQ(10, StorageContainerGetPathForVQRCont(m_first.path().c_str(), 0, &mask, &fqcn, &id));
    EXPECT_EQ(nullptr, fqcn);
    EXPECT_EQ(nullptr, id);
}

// A wrong PIN on a SoftHSM2 token: the library's 0x8010002A, status 26.
std::string g_pin;
// The library takes a plain function pointer, which cannot carry state, so the PIN to answer with
// comes from g_pin. The answer 0 means that a PIN was given.
int tokenPin(unsigned long, const char *, char *pin, unsigned int *length)
{
    // Copies no terminating zero; the length alone marks the end. The caller's buffer must have
    // room for all of g_pin, eight characters in this test.
    memcpy(pin, g_pin.data(), g_pin.size());
    *length = static_cast<unsigned int>(g_pin.size());
    return 0;
}

TEST(StorageLoaderToken, WrongPinGivesStatus26)
{
    TempDir dir;
    // Has to come before the token is made, because it points SoftHSM2 at the temporary folder.
    // Without the package the test is skipped, not failed.
    if (!vrt::test::softHsmUseFolder(dir.path()))
        GTEST_SKIP() << "softhsm2 is not installed";
    ASSERT_EQ(0, vrt::test::softHsmInitToken("t", "1234", "40917253"));
    LoadStorageLibraryFrom(STORAGE_LIBRARY_FILE);
    ASSERT_TRUE(isStorageLoaded());
    const edo_FunctionList_S *table = StorageGetFunctionsPointerList();
    table->edo_SetParameterValue("DefaultPINCodes", "");
    // The module is named before the first refresh in firstToken, which is where the library looks
    // for devices.
    table->edo_SetParameterValue("PKCS#11", vrt::test::softHsmModule().c_str());

    // Refreshes the list on each call and returns the first device of type 2, or null if there is
    // none. The test asks again before each attempt and does not reuse a handle from before the
    // refresh.
    auto firstToken = [] {
        unsigned int count = 0;
        StorageDevicesRefreshList(&count);
        for (void *d = nullptr; StorageDeviceGetNext(&d) == 1;) {
            int type = 0;
            if (StorageDeviceGetType(d, &type) == 1 && type == 2)
                return d;
        }
        // The cast gives both returns the type void pointer; a bare nullptr has a type of its own
        // and the lambda would not compile.
        return static_cast<void *>(nullptr);
    };
    Bytes key = {0x30, 0x00};
    unsigned int keyLength = 2;
    void *container = nullptr;

    // The placeholder answers "cancelled": no PIN is tried, nothing created.
    unsigned long zero = 0;
    ASSERT_EQ(1, StorageSetCallback(&zero));
    void *device = firstToken();
    ASSERT_NE(nullptr, device);
    EXPECT_NE(1, StorageContainerCreate(device, "p", key.data(), &keyLength, &container, nullptr, 0));
    // A wrong PIN code here would mean that some PIN had reached the token although the dialog was
    // cancelled.
    EXPECT_NE(0x8010002Au, StorageGetLastError());

    g_pin = "11111111";
    // Set through the library's own table, in place of the placeholder that StorageSetCallback
    // installed.
    table->edo_SetCallback_GetPINCode(tokenPin, 0);
    device = firstToken();
    ASSERT_NE(nullptr, device);
    // The creation returns the raw library code. It is above the largest int, so the expected
    // value is cast to the same negative number.
    EXPECT_EQ(static_cast<int>(0x8010002A), StorageContainerCreate(device, "w", key.data(), &keyLength, &container, nullptr, 0));
    {
        // Opened only after the creation, so that the list below holds just the line of the
        // mapping call.
        LogLines log;
        EXPECT_EQ(26, StorageAppGetLastError());
        EXPECT_EQ((std::vector<std::string>{"The supplied PIN is incorrect"}), log.texts());
    }
    // The right PIN now creates "w" under the name that was just refused, so the failed attempt
    // neither blocked the token nor left a container behind.
    g_pin = "40917253";
    device = firstToken();
    EXPECT_EQ(1, StorageContainerCreate(device, "w", key.data(), &keyLength, &container, nullptr, 0));
    // This test has no fixture, so it has to unload the library itself to leave the loader empty
    // for whatever runs next.
    UnloadStorageLibrary();
}

} // namespace

} // namespace storage_loader_itest
