// The function table and the edo_* entries over a key folder in a temporary
// folder and over a SoftHSM2 token, each reached only through the table.
#include "Application.h"
#include "Device.h"
#include "DevicePKCS11.h"
#include "container_fixtures.h"
#include "softhsm.h"
#include "storage/edo.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace interface_test {

namespace {

using vrt::test::Bytes;
using vrt::test::TempDir;

// All calls under test go through this reference, which is bound while static objects are
// initialized. The library behind it keeps process-wide state: the last error word, the
// parameters, the PIN callback and the device list. A test therefore reads the error word right
// after the call it checks, and ends or starts with edo_Finalize where devices are involved.
const edo_FunctionList_S &T = *edo_GetFunctionList();

// Deleter for results the library hands over as the caller's own, such as parameter values, full
// paths, information blocks and device records. They go back through the table's own free entry,
// so the allocator and the release match. Names, identifiers, certificates and block parts are
// borrowed from the library and must not be wrapped in this.
struct Freer {
    void operator()(void *p) const { T.edo_Free(p); }
};
template <typename X> using Owned = std::unique_ptr<X, Freer>;

// Pins the binary layout that callers built against the table rely on. The table is 44 words of 8
// bytes: the size with its padding, the version pointer, then 42 function pointers, so 44 * 8 =
// 352. Moving, adding or removing an entry breaks this test.
TEST(FunctionTable, SizeVersionAndSlotOrder)
{
    const auto *words = reinterpret_cast<const unsigned char *>(&T);
    unsigned int size;
    // The size takes four bytes at offset 0. It is copied out instead of read through a cast
    // pointer, which keeps the raw view free of type-aliasing trouble.
    memcpy(&size, words, 4);
    EXPECT_EQ(352u, size);
    // Bytes 4 to 7 fill the gap before the first 8-byte pointer. OR-ing them gives zero just when
    // all four are zero.
    EXPECT_EQ(0u, words[4] | words[5] | words[6] | words[7]);
    EXPECT_STREQ("1.0.18.06", T.pszVersion);
    // Expected order of the pointers. Since the position is what is compared, a new entry has to
    // be placed here exactly where the table has it.
    const void *slots[] = {
        reinterpret_cast<const void *>(edo_Initialize),
        reinterpret_cast<const void *>(edo_Finalize),
        reinterpret_cast<const void *>(edo_Free),
        reinterpret_cast<const void *>(edo_GetLastError),
        reinterpret_cast<const void *>(edo_GetErrorDescription),
        reinterpret_cast<const void *>(edo_SetParameterValue),
        reinterpret_cast<const void *>(edo_GetParameterValue),
        reinterpret_cast<const void *>(edo_SetCallback_GetPINCode),
        reinterpret_cast<const void *>(edo_GetCertificateProperties),
        reinterpret_cast<const void *>(edo_MakeContainerInfo),
        reinterpret_cast<const void *>(edo_GetContainerInfoProperties),
        reinterpret_cast<const void *>(edo_DeviceAddPath),
        reinterpret_cast<const void *>(edo_DeviceAddPKCS11),
        reinterpret_cast<const void *>(edo_DeviceRefreshList),
        reinterpret_cast<const void *>(edo_DeviceGetCount),
        reinterpret_cast<const void *>(edo_DeviceGetNext),
        reinterpret_cast<const void *>(edo_DeviceGetID),
        reinterpret_cast<const void *>(edo_DeviceFind),
        reinterpret_cast<const void *>(edo_DeviceGetType),
        reinterpret_cast<const void *>(edo_DeviceGetName),
        reinterpret_cast<const void *>(edo_DeviceGetInfo),
        reinterpret_cast<const void *>(edo_DeviceLogout),
        reinterpret_cast<const void *>(edo_ContainerCreate),
        reinterpret_cast<const void *>(edo_ContainerCProCreate),
        reinterpret_cast<const void *>(edo_ContainerVQRCreate),
        reinterpret_cast<const void *>(edo_ContainerRefreshList),
        reinterpret_cast<const void *>(edo_ContainerGetNext),
        reinterpret_cast<const void *>(edo_ContainerGetID),
        reinterpret_cast<const void *>(edo_ContainerFind),
        reinterpret_cast<const void *>(edo_ContainerGetName),
        reinterpret_cast<const void *>(edo_ContainerGetType),
        reinterpret_cast<const void *>(edo_ContainerGetPathForVQRCont),
        reinterpret_cast<const void *>(edo_ContainerGetPath),
        reinterpret_cast<const void *>(edo_ContainerFindByPath),
        reinterpret_cast<const void *>(edo_ContainerFindByPublicKey),
        reinterpret_cast<const void *>(edo_ContainerGetInfo),
        reinterpret_cast<const void *>(edo_ContainerGetCryptoProInfo),
        reinterpret_cast<const void *>(edo_ContainerGetCertificate),
        reinterpret_cast<const void *>(edo_ContainerPutCertificate),
        reinterpret_cast<const void *>(edo_ContainerGetKeyData),
        reinterpret_cast<const void *>(edo_ContainerPutKeyData),
        reinterpret_cast<const void *>(edo_ContainerDelete),
    };
    // Fatal on purpose: the loop below indexes 42 entries, so a shorter list must stop the test
    // before it is read past its end.
    ASSERT_EQ(42u, sizeof slots / sizeof *slots);
    for (size_t i = 0; i < 42; ++i) {
        const void *word;
        // Word 0 is the size and word 1 the version, hence the shift by two. Entry 0 is read from
        // byte 16 and entry 41 from byte 344, which ends exactly at 352.
        memcpy(&word, words + 8 * (i + 2), 8);
        EXPECT_EQ(slots[i], word) << "word " << i + 2;
    }
    EXPECT_EQ(0u, T.edo_Initialize());
}

// Looks up the text for library codes, system codes and smart card codes. Codes without a wording
// of their own either get the number printed into a general PKCS#11 sentence, as 0x110000A0 gives
// 160 and 0x000000A0, or fall back to strerror, as 259 and 28 do.
TEST(ErrorTexts, CodesAndTheirTexts)
{
    struct Case {
        unsigned int code;
        const char *text;
    } cases[] = {
        {0x11000030, "Ошибка устройства"},
        {0x11000031, "Недостаточно свободного места на устройстве"},
        {0x11000032, "Устройство изъято"},
        {0x11000054, "Метод PKCS#11 библиотеки не поддерживается"},
        {0x110000E0, "Устройство отсутсвует"},
        {0x11000100, "Сессия пользователя уже открыта"},
        {0x11000102, "ПИН-код не инициализирован"},
        {0x11000005, "Ошибка метода PKCS#11 библиотеки, код: 5 (0x00000005)"},
        {0x110000A0, "Ошибка метода PKCS#11 библиотеки, код: 160 (0x000000A0)"},
        {1, "Неверная функция"},
        {2, "Не удается найти указанный файл"},
        {3, "Не удается найти указанный путь"},
        {5, "Отказано в доступе"},
        {13, "Недопустимые данные"},
        {14, "Недостаточно ресурсов памяти для завершения операции"},
        {80, "Файл существует"},
        {87, "Параметр задан неверно"},
        {1359, "Внутренняя ошибка"},
        {0x80100006, "Недостаточно свободного места на устройстве"},
        {0x8010002A, "Введенный PIN-код неправилен"},
        {0x8010006C, "ПИН-код заблокирован"},
        {259, strerror(259)},
        {28, strerror(28)},
    };
    for (const Case &c : cases) {
        T.edo_SetParameterValue("x", "y"); // error word 0
        // A recognizable value is planted first, so the last check can show that asking for a
        // description leaves the error word as it was. A caller can then fetch the text and still
        // read the code afterwards.
        edo_SetLastError(0x1234);
        EXPECT_STREQ(c.text, T.edo_GetErrorDescription(c.code)) << std::hex << c.code;
        EXPECT_EQ(0x1234u, T.edo_GetLastError());
    }
}

// Covers both kinds of parameter. A name the library does not know is stored as text and can be
// read back, the later value replacing the earlier one. A known name such as "PKCS#11" or
// "Directory" is acted on when it is set.
TEST(Parameters, StoredTextsKnownNamesAndBadArguments)
{
    T.edo_SetParameterValue("Vendor/Colour", "red");
    T.edo_SetParameterValue("Vendor/Colour", "blue");
    EXPECT_EQ(0u, T.edo_GetLastError());
    Owned<char> first(T.edo_GetParameterValue("Vendor/Colour"));
    ASSERT_TRUE(first);
    EXPECT_STREQ("blue", first.get());
    // The first copy is still held here, so the two addresses can differ only if the second call
    // made its own allocation.
    Owned<char> second(T.edo_GetParameterValue("Vendor/Colour"));
    EXPECT_NE(first.get(), second.get()); // a new copy each time

    T.edo_SetParameterValue("PKCS#11", "libnone.so");
    // A known name is not readable afterwards: it answers 259, the same as a name that was never
    // set. An empty name is a bad argument instead and answers 87.
    EXPECT_EQ(nullptr, T.edo_GetParameterValue("PKCS#11"));
    EXPECT_EQ(259u, T.edo_GetLastError());
    EXPECT_EQ(nullptr, T.edo_GetParameterValue("nothing"));
    EXPECT_EQ(259u, T.edo_GetLastError());
    EXPECT_EQ(nullptr, T.edo_GetParameterValue(""));
    EXPECT_EQ(87u, T.edo_GetLastError());
    T.edo_Finalize();

    // The path list is read straight from the application object, and the count is taken after the
    // finalize above. The checks below compare against this baseline instead of a fixed number.
    const unsigned int folders = theApp.m_listPaths.GetCount();
    T.edo_SetParameterValue("", "x");
    EXPECT_EQ(87u, T.edo_GetLastError());
    T.edo_SetParameterValue("Directory", nullptr);
    EXPECT_EQ(87u, T.edo_GetLastError());
    // Neither refused call may have added a folder, so the count is still the baseline.
    EXPECT_EQ(folders, theApp.m_listPaths.GetCount());
    // One value can carry several folders, split at both ';' and '|'. Of the three pieces here
    // "/A" equals "/a" when letter case is ignored, so the list grows by two.
    T.edo_SetParameterValue("Directory", "/a;/b|/A");
    EXPECT_EQ(folders + 2, theApp.m_listPaths.GetCount()); // no duplicates, letter case aside
    T.edo_Finalize();
}

// The devices' PIN request goes through the application's callback.
unsigned long g_seenWord = 0;
// Holds the buffer size offered to the callback, saved before the callback overwrites that same
// variable with its answer.
unsigned int g_seenLength = 0;
std::string g_seenDevice;
// What the callback returns: 0 hands over the PIN, and another value is passed on as the failure
// code.
int g_answer = 0;
std::string g_pin;
// Lets a test report a length that differs from what was really copied, to try the bound on the
// caller's side.
unsigned int g_claimed = 0; // the length the callback reports, 0: the PIN's

// Stands for the application's side of the PIN request and records what it was given. The length
// is in and out: on entry the room in the buffer, on return the PIN's length. The room must be
// saved and used for the copy before it is overwritten. No terminator is written, so the caller
// has to go by the length.
int pinCallback(unsigned long word, const char *device, char *pin, unsigned int *length)
{
    g_seenWord = word;
    g_seenDevice = device ? device : "";
    g_seenLength = *length;
    memcpy(pin, g_pin.data(), g_pin.size() < *length ? g_pin.size() : *length);
    *length = g_claimed ? g_claimed : static_cast<unsigned int>(g_pin.size());
    return g_answer;
}

// Follows a PIN request from the device class through the registered callback and back into a
// string. It covers no callback, an accepted PIN, an excessive length and a refusal.
TEST(PinAdapter, CallbackWordBufferAndClamp)
{
    CStringA pin("stale");
    T.edo_SetCallback_GetPINCode(nullptr, 0);
    // With no callback registered the request fails with 1 at once.
    EXPECT_EQ(1, CDevice::GetPINCode("dev", pin));

    // The second argument is a word of the caller's choosing that comes back unchanged as the
    // callback's first argument, which is what g_seenWord is compared with.
    T.edo_SetCallback_GetPINCode(pinCallback, 77);
    g_answer = 0;
    g_pin = "40917253";
    g_claimed = 0;
    EXPECT_EQ(0, CDevice::GetPINCode("token [t]", pin));
    EXPECT_EQ(77ul, g_seenWord);
    EXPECT_EQ("token [t]", g_seenDevice);
    EXPECT_EQ(256u, g_seenLength);
    EXPECT_STREQ("40917253", pin);

    // A length beyond the buffer is cut to it.
    g_pin = std::string(256, 'x');
    // The callback fills all 256 bytes and then claims 100000. The string must end up 256 long,
    // because trusting the claim would read far past the buffer.
    g_claimed = 100000;
    EXPECT_EQ(0, CDevice::GetPINCode("d", pin));
    EXPECT_EQ(256, pin.GetLength());

    // The callback still copies its bytes this time, but a nonzero answer must win: the code is
    // returned as it is and the PIN string comes back empty.
    g_answer = 1223;
    g_claimed = 0;
    EXPECT_EQ(1223, CDevice::GetPINCode("d", pin));
    EXPECT_TRUE(pin.IsEmpty());
    // The callback pointer is static and would outlive the test, so it is taken out again for the
    // tests that follow.
    T.edo_SetCallback_GetPINCode(nullptr, 0);
    EXPECT_EQ(nullptr, CDevice::s_pfnGetPINCode);
}

// A key folder of its own as the only device.
class FolderInterface : public ::testing::Test {
protected:
    // Finalize comes first, since the device list belongs to the process and may still hold what
    // an earlier test added. Adding the path does not yet give a handle; the refresh builds the
    // list that is then searched. A fatal assertion here keeps the test body from running with a
    // null device.
    void SetUp() override
    {
        T.edo_Finalize();
        T.edo_DeviceAddPath(m_dir.path().c_str());
        ASSERT_GE(T.edo_DeviceRefreshList(), 1u);
        // The match is by type 1, a folder, and by the full path as the name, so the loop does not
        // depend on the folder's place in the list or on being alone in it.
        for (void *d = T.edo_DeviceGetNext(nullptr); d; d = T.edo_DeviceGetNext(d))
            if (T.edo_DeviceGetType(d) == 1 && m_dir.path() == T.edo_DeviceGetName(d))
                m_device = d;
        ASSERT_NE(nullptr, m_device);
        m_key = vrt::test::randomBytes(64, 3);
        // A minimal DER value, SEQUENCE { INTEGER 7 }, used as the container's key data.
        m_keyData = {0x30, 0x03, 0x02, 0x01, 0x07};
    }
    // Runs before the fixture's members are destroyed, so the library lets go of the folder while
    // the folder object still exists.
    void TearDown() override { T.edo_Finalize(); }

    // Makes a container in the test's folder and returns its borrowed handle, or null with the
    // error word set. With information, the block describes algorithm code 2, parameter bits
    // 0x20002, the 64-byte key and key usage 15. Without it, a null block of length 0 is passed.
    // The block is freed on return, whether or not the container was made.
    void *create(const char *name, bool withInfo = true)
    {
        unsigned int n = 0;
        Owned<unsigned char> info(withInfo ? T.edo_MakeContainerInfo(name, 2, 0x20002, m_key.data(), 64, 15, &n) : nullptr);
        return T.edo_ContainerCreate(m_device, name, m_keyData.data(), static_cast<unsigned int>(m_keyData.size()), info.get(), n);
    }
    // Walks the container list from null until null comes back and copies the names into strings,
    // so the result stays usable after a container is deleted or the list is read again.
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (void *c = T.edo_ContainerGetNext(m_device, nullptr); c; c = T.edo_ContainerGetNext(m_device, c))
            out.push_back(T.edo_ContainerGetName(m_device, c));
        return out;
    }

    TempDir m_dir;
    // Borrowed from the library's device list. A device refresh or a finalize makes it stale.
    void *m_device = nullptr;
    Bytes m_key;
    Bytes m_keyData;
};

// Takes one container through its whole life: creation, a refused duplicate, reading and replacing
// the key data, storing a certificate, reading it all again from disk, and deletion.
TEST_F(FolderInterface, CreateReadWriteCertificateAndDelete)
{
    void *c = create("first");
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0u, T.edo_GetLastError());
    EXPECT_EQ(1u, T.edo_ContainerGetType(m_device, c));
    EXPECT_STREQ("first", T.edo_ContainerGetName(m_device, c));
    // A name already in use is refused with 80 and gives no handle; the existing container stays
    // as it is, which the reads below rely on.
    EXPECT_EQ(nullptr, create("first"));
    EXPECT_EQ(80u, T.edo_GetLastError());
    EXPECT_STREQ("Файл существует", T.edo_GetErrorDescription(80));

    // Both outputs start with values that are wrong on purpose, so a call that returned 0 without
    // filling them would not go unnoticed. The key data comes back as a copy that the caller has
    // to free.
    unsigned char *data = reinterpret_cast<unsigned char *>(1);
    unsigned int length = 1;
    ASSERT_EQ(0u, T.edo_ContainerGetKeyData(m_device, c, &data, &length));
    EXPECT_EQ(m_keyData, Bytes(data, data + length));
    T.edo_Free(data);
    const Bytes newKey = {0x30, 0x03, 0x04, 0x01, 0x09};
    ASSERT_EQ(0u, T.edo_ContainerPutKeyData(m_device, c, newKey.data(), static_cast<unsigned int>(newKey.size())));
    ASSERT_EQ(0u, T.edo_ContainerGetKeyData(m_device, c, &data, &length));
    EXPECT_EQ(newKey, Bytes(data, data + length));
    T.edo_Free(data);

    // A container without a certificate gives null and sets the length to 0. The length still held
    // 5 from the key data, so the zero must have been written by this call.
    EXPECT_EQ(nullptr, T.edo_ContainerGetCertificate(m_device, c, &length));
    EXPECT_EQ(0u, length);
    const Bytes cert = storage_test::toolCertificate();
    ASSERT_EQ(0u, T.edo_ContainerPutCertificate(m_device, c, cert.data(), static_cast<unsigned int>(cert.size())));
    // Unlike the key data, the certificate is a view into the container and is not freed here.
    const unsigned char *got = T.edo_ContainerGetCertificate(m_device, c, &length);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(cert, Bytes(got, got + length));

    // Read again from the folder: the same container, key and certificate.
    const std::string id = T.edo_ContainerGetID(m_device, c);
    T.edo_ContainerRefreshList(m_device);
    // The refresh made the old handle stale, so the container is looked up by its identifier,
    // which was copied into a string before the refresh.
    void *again = T.edo_ContainerFind(m_device, id.c_str());
    ASSERT_NE(nullptr, again);
    got = T.edo_ContainerGetCertificate(m_device, again, &length);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(cert, Bytes(got, got + length));

    ASSERT_NE(nullptr, create("second"));
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), names());
    // Deletion has to go through the new handle; the one from before the refresh would be refused.
    ASSERT_EQ(0u, T.edo_ContainerDelete(m_device, again));
    EXPECT_EQ(std::vector<std::string>{"second"}, names());
    EXPECT_EQ(nullptr, T.edo_ContainerFind(m_device, "00000000"));
    EXPECT_EQ(2u, T.edo_GetLastError());
}

// Full names have the form type/device/container, with a device part of 4 characters and a
// container part of 8. Lookup ignores letter case and accepts a shortened part as a prefix, but
// never a part that is longer than the real one.
TEST_F(FolderInterface, FullContainerNames)
{
    void *c = create("named");
    ASSERT_NE(nullptr, c);
    const std::string dev = T.edo_DeviceGetID(m_device), id = T.edo_ContainerGetID(m_device, c);
    ASSERT_EQ(4u, dev.size());
    ASSERT_EQ(8u, id.size());
    Owned<char> path(T.edo_ContainerGetPath(m_device, c));
    ASSERT_TRUE(path);
    EXPECT_EQ("FS/" + dev + "/" + id, std::string(path.get()));
    EXPECT_EQ(m_device, T.edo_DeviceFind(dev.c_str()));

    auto lower = [](std::string s) {
        for (char &ch : s)
            ch = static_cast<char>(tolower(ch));
        return s;
    };
    // A row gives the expected code and which outputs are filled. 3 means that no device matched
    // and both outputs are null. 2 means the device was found but the container was not, and the
    // device is still returned. An empty container part counts as 2, an empty device part as 3.
    struct Case {
        std::string fqcn;
        unsigned int result;
        bool device;
        bool container;
    } cases[] = {
        {"FS/" + dev + "/" + id, 0, true, true},
        {lower("FS/" + dev + "/" + id), 0, true, true},
        {"F/" + dev.substr(0, 2) + "/" + id.substr(0, 2), 0, true, true},
        {"FS/" + dev, 2, true, false},
        {"FS/" + dev + "/", 2, true, false},
        {"FSX/" + dev + "/" + id, 3, false, false},
        {"XY/" + dev + "/" + id, 3, false, false},
        {"PKCS11/" + dev + "/" + id, 3, false, false},
        {"FS/" + dev + "0/" + id, 3, false, false},
        {"FS//" + id, 3, false, false},
        {"", 3, false, false},
    };
    for (const Case &k : cases) {
        // Set to an address that is neither null nor a handle, so the checks show that the call
        // writes both outputs on failure too.
        void *d = reinterpret_cast<void *>(1), *found = reinterpret_cast<void *>(1);
        EXPECT_EQ(k.result, T.edo_ContainerFindByPath(k.fqcn.c_str(), &d, &found)) << k.fqcn;
        EXPECT_EQ(k.result, T.edo_GetLastError());
        EXPECT_EQ(k.device ? m_device : nullptr, d) << k.fqcn;
        EXPECT_EQ(k.container ? c : nullptr, found) << k.fqcn;
    }
    void *d, *found;
    EXPECT_EQ(87u, T.edo_ContainerFindByPath(nullptr, &d, &found));
    EXPECT_EQ(nullptr, T.edo_DeviceFind("ZZZZ"));
    EXPECT_EQ(3u, T.edo_GetLastError());

    // Finds the container through the public key in its information block, without being told the
    // device.
    EXPECT_EQ(0u, T.edo_ContainerFindByPublicKey(m_key.data(), 64, &d, &found));
    EXPECT_EQ(m_device, d);
    EXPECT_EQ(c, found);
    // One byte less is not accepted as a prefix: the key must match in full. The device output,
    // filled by the call before, is reset to null.
    EXPECT_EQ(2u, T.edo_ContainerFindByPublicKey(m_key.data(), 63, &d, &found));
    EXPECT_EQ(nullptr, d);
}

// Checks that the numbered parts of an information block are located correctly. With the name "k1"
// the block is 111 bytes: a 2-byte header, 4 for the name, 101 for the key record and 4 for the
// key usage. The key record holds 30 bytes of algorithm identifier and 69 of BIT STRING around the
// 64-byte key, so the key starts at 111 - 4 - 64 = 43.
TEST_F(FolderInterface, InformationBlockParts)
{
    void *c = create("k1");
    void *bare = create("bare", false);
    ASSERT_TRUE(c && bare);
    unsigned int whole = 0;
    // Part 0 is the whole block, and its address is the base for the offsets below.
    const unsigned char *block = T.edo_ContainerGetInfo(m_device, c, 0, &whole);
    ASSERT_NE(nullptr, block);
    struct Case {
        unsigned int part;
        size_t offset; // from the block's start
        size_t length;
    } cases[] = {
        {1, 4, 2},            // "k1"
        {2, 6, whole - 6 - 4}, // the key record, tag included
        {3, 8, 2 + 8 + 2 + 9 + 9}, // the algorithm identifier
        {4, whole - 4 - 64, 64},
        {5, whole - 2, 2},
    };
    for (const Case &k : cases) {
        unsigned int length = 0;
        const unsigned char *part = T.edo_ContainerGetInfo(m_device, c, k.part, &length);
        // Comparing addresses, not contents, proves that a part points into the block itself. It
        // must not be freed and is good only as long as the block.
        EXPECT_EQ(block + k.offset, part) << k.part;
        EXPECT_EQ(k.length, length) << k.part;
        EXPECT_EQ(0u, T.edo_GetLastError());
    }
    unsigned int length = 5;
    EXPECT_EQ(nullptr, T.edo_ContainerGetInfo(m_device, c, 6, &length));
    EXPECT_EQ(87u, T.edo_GetLastError());
    length = 5;
    // Having no information block is not an error: null, length 0 and an error word of 0. A part
    // number out of range, as above, is reported with 87, so the error word tells the two apart.
    EXPECT_EQ(nullptr, T.edo_ContainerGetInfo(m_device, bare, 1, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(0u, T.edo_GetLastError());
    EXPECT_EQ(nullptr, T.edo_ContainerGetCryptoProInfo(m_device, c, &length));
    EXPECT_EQ(87u, T.edo_GetLastError());

    Owned<edo_DeviceInfo_S> info(T.edo_DeviceGetInfo(m_device));
    ASSERT_TRUE(info);
    EXPECT_EQ(8u, info->nSize);
    EXPECT_EQ(0u, info->nFlags);
    EXPECT_EQ(nullptr, T.edo_DeviceGetInfo(nullptr));
    EXPECT_EQ(87u, T.edo_GetLastError());
}

// Looks for a container whose name is a number, in the folder with the given label. "abc" is
// passed over, and "12" is chosen over "1001" although "1001" would come first in text order.
TEST_F(FolderInterface, NumberedContainerPath)
{
    const unsigned int folders = 1, tokens = 2;
    for (const char *name : {"abc", "1001", "12"})
        ASSERT_NE(nullptr, create(name, false)) << name;
    char *id = nullptr;
    // The mask 1 admits folders. The returned path is the caller's to free, while the device
    // identifier is borrowed from the library.
    Owned<char> path(T.edo_ContainerGetPathForVQRCont(m_dir.path().c_str(), nullptr, &folders, &id));
    ASSERT_TRUE(path);
    EXPECT_EQ(0u, T.edo_GetLastError());
    void *twelve = nullptr;
    for (void *c = T.edo_ContainerGetNext(m_device, nullptr); c; c = T.edo_ContainerGetNext(m_device, c))
        if (std::string("12") == T.edo_ContainerGetName(m_device, c))
            twelve = c;
    Owned<char> expected(T.edo_ContainerGetPath(m_device, twelve));
    EXPECT_STREQ(expected.get(), path.get());
    EXPECT_STREQ(T.edo_DeviceGetID(m_device), id);

    // Another type mask, or the label in other letters, finds nothing.
    char *untouched = nullptr;
    // Finding nothing still returns an allocated text, an empty one, together with error 14, and
    // the identifier output is left alone. Null is the answer to a bad argument, as with the
    // missing label below.
    Owned<char> none(T.edo_ContainerGetPathForVQRCont(m_dir.path().c_str(), nullptr, &tokens, &untouched));
    ASSERT_TRUE(none);
    EXPECT_EQ(14u, T.edo_GetLastError());
    EXPECT_STREQ("", none.get());
    EXPECT_EQ(nullptr, untouched);
    EXPECT_EQ(nullptr, T.edo_ContainerGetPathForVQRCont(nullptr, nullptr, &folders, &id));
    EXPECT_EQ(87u, T.edo_GetLastError());
}

// A name counts as a number only if it is digits throughout: neither the trailing letter of "12a"
// nor the sign of "-5" is accepted.
TEST_F(FolderInterface, NoNumberedContainer)
{
    const unsigned int folders = 1;
    for (const char *name : {"12a", "-5"})
        ASSERT_NE(nullptr, create(name, false)) << name;
    char *id = nullptr;
    Owned<char> path(T.edo_ContainerGetPathForVQRCont(m_dir.path().c_str(), nullptr, &folders, &id));
    ASSERT_TRUE(path);
    EXPECT_EQ(14u, T.edo_GetLastError());
    // A string comparison would stop at the first zero, so the bytes are compared as memory.
    EXPECT_EQ(0, memcmp(path.get(), std::string(21, '\0').data(), 21)); // zeroed, not left unset
    EXPECT_EQ(nullptr, id);
}

// Null handles must be refused according to the kind of result. Entries returning text give an
// empty string, those returning a pointer give null, counts and types give 0, and those returning
// a code give 87. After that the test checks what a finalize leaves behind.
TEST_F(FolderInterface, NullHandlesAndFinalize)
{
    unsigned int length;
    unsigned char *data;
    EXPECT_STREQ("", T.edo_DeviceGetID(nullptr));
    EXPECT_EQ(87u, T.edo_GetLastError());
    EXPECT_STREQ("", T.edo_DeviceGetName(nullptr));
    EXPECT_EQ(0u, T.edo_DeviceGetType(nullptr));
    EXPECT_EQ(87u, T.edo_DeviceLogout(nullptr));
    EXPECT_EQ(0u, T.edo_ContainerRefreshList(nullptr));
    EXPECT_EQ(nullptr, T.edo_ContainerGetNext(nullptr, nullptr));
    EXPECT_STREQ("", T.edo_ContainerGetID(m_device, nullptr));
    EXPECT_EQ(0u, T.edo_ContainerGetType(m_device, nullptr));
    EXPECT_EQ(nullptr, T.edo_ContainerGetPath(m_device, nullptr));
    EXPECT_EQ(87u, T.edo_ContainerGetKeyData(m_device, nullptr, &data, &length));
    // A length of 1 would not be valid key data, but the missing handle has to be noticed before
    // the data matters.
    EXPECT_EQ(87u, T.edo_ContainerPutKeyData(m_device, nullptr, m_keyData.data(), 1));
    EXPECT_EQ(87u, T.edo_ContainerPutCertificate(m_device, nullptr, m_keyData.data(), 1));
    EXPECT_EQ(87u, T.edo_ContainerDelete(m_device, nullptr));
    EXPECT_EQ(nullptr, T.edo_ContainerCreate(m_device, "x", nullptr, 0, nullptr, 0));
    EXPECT_EQ(87u, T.edo_GetLastError());
    EXPECT_EQ(nullptr, T.edo_ContainerCProCreate(m_device, "x", nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(nullptr, T.edo_ContainerVQRCreate(nullptr, "x", m_keyData.data(), 1));
    EXPECT_EQ(87u, T.edo_GetLastError());

    EXPECT_GE(T.edo_DeviceGetCount(), 1u);
    // Drops the devices and also the paths they came from, so a later refresh finds nothing.
    // TearDown finalizes once more, which therefore has to work on an already empty state.
    T.edo_Finalize();
    EXPECT_EQ(0u, T.edo_DeviceGetCount());
    EXPECT_EQ(nullptr, T.edo_DeviceGetNext(nullptr));
    EXPECT_EQ(0u, T.edo_DeviceRefreshList()); // the folder went with the finalize
}

// Handles kept across what rebuilds their list: refused with 87, never
// followed into freed memory (the sanitizer build would stop on that).
TEST_F(FolderInterface, StaleHandlesAreRefused)
{
    // Two containers are needed: one is deleted to make its handle stale, and the other stays on
    // disk while its handle is made stale by rebuilding the lists.
    void *kept = create("kept");
    ASSERT_NE(nullptr, kept);
    void *gone = create("gone");
    ASSERT_NE(nullptr, gone);
    const Bytes cert = storage_test::toolCertificate();
    // Every entry that takes a device and a container handle.
    const std::function<unsigned int(void *, void *)> uses[] = {
        [](void *d, void *c) { return T.edo_ContainerGetID(d, c)[0] ? 0u : T.edo_GetLastError(); },
        [](void *d, void *c) { return T.edo_ContainerGetName(d, c)[0] ? 0u : T.edo_GetLastError(); },
        [](void *d, void *c) { return T.edo_ContainerGetType(d, c) ? 0u : T.edo_GetLastError(); },
        [](void *d, void *c) {
            Owned<char> path(T.edo_ContainerGetPath(d, c));
            return path ? 0u : T.edo_GetLastError();
        },
        [](void *d, void *c) {
            unsigned int n;
            return T.edo_ContainerGetInfo(d, c, 0, &n) ? 0u : T.edo_GetLastError();
        },
        [](void *d, void *c) {
            unsigned int n;
            // The result alone does not tell a refusal from a container that lacks this data, so
            // the error word is returned instead.
            T.edo_ContainerGetCryptoProInfo(d, c, &n);
            return T.edo_GetLastError();
        },
        [](void *d, void *c) {
            unsigned int n;
            T.edo_ContainerGetCertificate(d, c, &n);
            return T.edo_GetLastError();
        },
        [&](void *d, void *c) { return T.edo_ContainerPutCertificate(d, c, cert.data(), static_cast<unsigned int>(cert.size())); },
        [](void *d, void *c) {
            unsigned char *data = nullptr;
            unsigned int n = 0;
            unsigned int r = T.edo_ContainerGetKeyData(d, c, &data, &n);
            // After a refusal the pointer is still null, so this also relies on the free entry
            // accepting null.
            T.edo_Free(data);
            return r;
        },
        [this](void *d, void *c) { return T.edo_ContainerPutKeyData(d, c, m_keyData.data(), static_cast<unsigned int>(m_keyData.size())); },
        [](void *d, void *c) {
            // Null also marks the end of a list, so only the error word shows whether the handle
            // was refused.
            T.edo_ContainerGetNext(d, c);
            return T.edo_GetLastError();
        },
    };
    const unsigned int usesCount = sizeof uses / sizeof *uses;

    // A deleted container's handle.
    ASSERT_EQ(0u, T.edo_ContainerDelete(m_device, gone));
    for (unsigned int i = 0; i < usesCount; ++i)
        EXPECT_EQ(87u, uses[i](m_device, gone)) << "use " << i;
    // Deletion is kept out of the table of uses because on a live handle it would remove the
    // container the other uses need.
    EXPECT_EQ(87u, T.edo_ContainerDelete(m_device, gone));

    // Container handles after the container list was read again.
    T.edo_ContainerRefreshList(m_device);
    for (unsigned int i = 0; i < usesCount; ++i)
        EXPECT_EQ(87u, uses[i](m_device, kept)) << "use " << i;

    // Device handles after the device list was rebuilt.
    void *fresh = T.edo_ContainerGetNext(m_device, nullptr);
    ASSERT_NE(nullptr, fresh);
    // The container handle taken just above was valid together with this device. After the refresh
    // the pair must be refused because the device is stale.
    void *oldDevice = m_device;
    T.edo_DeviceRefreshList();
    for (unsigned int i = 0; i < usesCount; ++i)
        EXPECT_EQ(87u, uses[i](oldDevice, fresh)) << "use " << i;
    EXPECT_STREQ("", T.edo_DeviceGetName(oldDevice));
    EXPECT_EQ(87u, T.edo_GetLastError());
    EXPECT_STREQ("", T.edo_DeviceGetID(oldDevice));
    EXPECT_EQ(0u, T.edo_DeviceGetType(oldDevice));
    EXPECT_EQ(nullptr, T.edo_DeviceGetInfo(oldDevice));
    EXPECT_EQ(87u, T.edo_DeviceLogout(oldDevice));
    EXPECT_EQ(0u, T.edo_ContainerRefreshList(oldDevice));
    // A stale handle ends the walk instead of starting it over, so a loop that refreshes the list
    // midway cannot run forever.
    EXPECT_EQ(nullptr, T.edo_DeviceGetNext(oldDevice));
    EXPECT_EQ(nullptr, T.edo_ContainerFind(oldDevice, "00000000"));
    EXPECT_EQ(87u, T.edo_GetLastError());
    EXPECT_EQ(nullptr, T.edo_ContainerCreate(oldDevice, "x", m_keyData.data(), 1, nullptr, 0));
    EXPECT_EQ(87u, T.edo_GetLastError());
    EXPECT_EQ(nullptr, T.edo_ContainerVQRCreate(oldDevice, "x", m_keyData.data(), 1));
    EXPECT_EQ(87u, T.edo_GetLastError());
    // The kept container is still there for a live handle.
    void *live = T.edo_DeviceGetNext(nullptr);
    ASSERT_NE(nullptr, live);
    EXPECT_NE(nullptr, T.edo_ContainerGetNext(live, nullptr));
}

// The same interface over a SoftHSM2 token given through "PKCS#11".
class TokenInterface : public ::testing::Test {
protected:
    // SoftHSM is pointed at the temporary folder before a token is made in it, and the test is
    // skipped if that is not possible. The module is registered after the finalize, so it is not
    // swept away with old state. The PIN the callback gives equals the one the token was
    // initialized with.
    void SetUp() override
    {
        m_module = vrt::test::softHsmModule();
        if (!vrt::test::softHsmUseFolder(m_dir.path()))
            GTEST_SKIP() << "softhsm2 is not installed";
        ASSERT_EQ(0, vrt::test::softHsmInitToken("t", "1234", "40917253"));
        T.edo_Finalize();
        T.edo_SetParameterValue("DefaultPINCodes", "");
        // This list is static and can carry entries over from an earlier test, so it is emptied
        // for a known start.
        CDevicePKCS11::s_listRefusedDefaults.RemoveAll();
        T.edo_SetParameterValue("PKCS#11", m_module.c_str());
        T.edo_SetCallback_GetPINCode(pinCallback, 5);
        g_answer = 0;
        g_claimed = 0;
        g_pin = "40917253";
    }
    // Also runs when SetUp skipped or failed. The devices go first and the callback after them, so
    // a callback is still registered while they are being closed.
    void TearDown() override
    {
        T.edo_Finalize();
        T.edo_SetCallback_GetPINCode(nullptr, 0);
    }
    // Refreshes the device list and returns the first token, type 2, or null if there is none.
    // Because of the refresh, handles from an earlier call are stale afterwards.
    void *token()
    {
        T.edo_DeviceRefreshList();
        for (void *d = T.edo_DeviceGetNext(nullptr); d; d = T.edo_DeviceGetNext(d))
            if (T.edo_DeviceGetType(d) == 2)
                return d;
        return nullptr;
    }
    // Asks a separate program what is on the token, so the checks do not rest on the library's own
    // listing. It logs in with the right PIN, whatever g_pin holds.
    std::string listObjects()
    {
        return vrt::test::runCommand({"pkcs11-tool", "--module", m_module, "--list-objects", "--login", "--pin", "40917253"}).output;
    }

    TempDir m_dir;
    std::string m_module;
};

// Takes a container on a token through creation, certificate, key data, logout, lookup by full
// name and deletion, with the external tool confirming that it appears and disappears.
TEST_F(TokenInterface, RefreshListsTheTokenAndContainersRoundTrip)
{
    void *device = token();
    ASSERT_NE(nullptr, device);
    const std::string name = T.edo_DeviceGetName(device);
    EXPECT_NE(std::string::npos, name.find("[t]"));
    Owned<edo_DeviceInfo_S> info(T.edo_DeviceGetInfo(device));
    ASSERT_TRUE(info);

    const Bytes key = {0x30, 0x04, 0x04, 0x02, 0x11, 0x22};
    // Creating an object needs a login, and that is what triggers the PIN callback. The two checks
    // below show that it got the word 5 from SetUp and the token's name.
    void *c = T.edo_ContainerCreate(device, "tok", key.data(), static_cast<unsigned int>(key.size()), nullptr, 0);
    ASSERT_NE(nullptr, c) << std::hex << T.edo_GetLastError();
    EXPECT_EQ(5ul, g_seenWord);
    EXPECT_EQ(name, g_seenDevice);
    EXPECT_NE(std::string::npos, listObjects().find("tok"));

    const Bytes cert = storage_test::toolCertificate();
    EXPECT_EQ(0u, T.edo_ContainerPutCertificate(device, c, cert.data(), static_cast<unsigned int>(cert.size())));
    unsigned int length = 0;
    const unsigned char *got = T.edo_ContainerGetCertificate(device, c, &length);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(cert, Bytes(got, got + length));
    unsigned char *data = nullptr;
    ASSERT_EQ(0u, T.edo_ContainerGetKeyData(device, c, &data, &length));
    EXPECT_EQ(key, Bytes(data, data + length));
    T.edo_Free(data);

    Owned<char> path(T.edo_ContainerGetPath(device, c));
    EXPECT_EQ("PKCS11/" + std::string(T.edo_DeviceGetID(device)) + "/" + T.edo_ContainerGetID(device, c), std::string(path.get()));
    EXPECT_EQ(0u, T.edo_DeviceLogout(device));

    // A new listing finds it by its full name, and deletes it.
    T.edo_DeviceRefreshList();
    void *d = nullptr, *found = nullptr;
    // The path is the caller's own copy, so it outlives the refresh that made the device and
    // container handles stale. It is enough to find both again, even after the logout.
    ASSERT_EQ(0u, T.edo_ContainerFindByPath(path.get(), &d, &found));
    EXPECT_STREQ("tok", T.edo_ContainerGetName(d, found));
    EXPECT_EQ(0u, T.edo_ContainerDelete(d, found));
    EXPECT_EQ(nullptr, T.edo_ContainerGetNext(d, nullptr));
    EXPECT_EQ(std::string::npos, listObjects().find("tok"));
}

// The callback reads g_pin when it is called, so changing it here is enough. Listing the token
// still works; the wrong PIN shows up only when the creation has to log in, and is reported as
// 0x8010002A.
TEST_F(TokenInterface, WrongPinIsReportedWithItsText)
{
    g_pin = "11111111";
    void *device = token();
    ASSERT_NE(nullptr, device);
    const Bytes key = {0x30, 0x00};
    EXPECT_EQ(nullptr, T.edo_ContainerCreate(device, "w", key.data(), 2, nullptr, 0));
    EXPECT_EQ(0x8010002Au, T.edo_GetLastError());
    EXPECT_STREQ("Введенный PIN-код неправилен", T.edo_GetErrorDescription(T.edo_GetLastError()));
}

} // namespace

} // namespace interface_test
