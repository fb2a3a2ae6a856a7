// The console tool "storage": pick a device and a container, look at its
// certificate and key data, import a certificate, create and delete
// containers, and run two automatic test scenarios over every device. It
// works only through the function table, of the linked library code ("-s")
// or of "libstorage.so" loaded at run time.
#include "Application.h"
#include "Container.h"
#include "Etc.h"
#include "SHA1.h"
#include "StorageErrors.h"
#include "Tlv.h"
#include "ToolTestData.h"
#include "linux.h"
#include "storage/edo.h"

#include <console_text.h>

#include <dlfcn.h>
#include <strings.h>
#include <sys/times.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

namespace {

// Names, labels, paths and subjects come from devices and files: shown with
// their control characters escaped, they cannot act on the terminal.
std::string safeText(const char *text)
{
    // A null pointer becomes an empty text, so callers can pass names and paths without testing
    // them first.
    return text ? vrt::console::printableText(text) : std::string();
}

// Returned when Escape leaves a menu or a text entry. main compares the final result with it, so
// that leaving the device menu counts as a normal end and prints no error.
constexpr unsigned int kCancelled = 1223;
// The result of either test scenario when the device mask lets no device through.
constexpr unsigned int kNoDevices = 1248;
// Stands for a failure without a code of its own, such as a container that was not created while
// the last error was 0, or a loaded library whose table was not accepted. As an int it is -1; main
// casts it back to unsigned before printing.
constexpr unsigned int kLoadFailed = 0xFFFFFFFFu;
constexpr int kEscape = 27;
// The sum of the device type bits 1, 2, 4 and 8 that GetTypeDevice names. It is also the mask used
// when the command line gives no usable one.
constexpr unsigned int kAllDevices = 15;
// The test scenarios that -t may ask for.
constexpr unsigned int kAllTests = 0x03;

// Exit statuses: the full result code does not fit a status (its low byte
// may be 0), so the run says only how it ended.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2; // a command line the tool cannot run
// Must equal the number of key characters in ChooseItem, ten digits and 26 letters; a larger value
// would let that function read past the last key.
constexpr unsigned int kMaxMenuItems = 36;
constexpr unsigned int kMaxNameLength = 64;
constexpr unsigned int kMaxPathLength = 512;
constexpr unsigned int kMaxPINLength = 256;
// GetPINCode copies a preset PIN into its buffers without a length test, so this limit must not
// exceed kMaxPINLength.
constexpr int kMaxPresetPIN = 255;
constexpr unsigned int kCertificateNameFormat = 18;
constexpr unsigned int kSubjectValueFormat = 0x30;
constexpr char kSharedLibrary[] = "libstorage.so";
constexpr char kDefaultModules[] = "librtpkcs11ecp.so;libjcPKCS11-2.so";
// The fixed parts of the own-format container names.
constexpr char kVQRNameFolder[] = "56414C5545534F4654574152455354524F4147455445535456515200";
constexpr char kVQRNamePKCS11[] = "5654455354";
constexpr char kVQRNamePKCS11Pad[] = "000";

// Maps the path of each container listed by ChooseContainer to a description. The first entry for
// a path stays, even if the container is deleted later in the session; main prints the map at the
// end.
std::map<std::string, std::string> g_mapContainers;
// The path entered last for a certificate import, offered again as the editable default of the
// next one.
CStringA g_strFileCertificate;
// Besides the wait for a key at the end of main, this switches off the question RunSession asks
// before the check that rewrites key data.
bool g_bNoWait = false;

// Milliseconds from the clock ticks of times(), used to make generated names differ. With 100
// ticks a second, 250 ticks give 250 * 1000 / 100 = 2500. The product is taken in 64 bits; the
// cast to 32 bits wraps about every 49.7 days, so the value says nothing about date or order.
unsigned int GetTickCount()
{
    struct tms t;
    long ticks = sysconf(_SC_CLK_TCK);
    return static_cast<unsigned int>(static_cast<unsigned long long>(times(&t)) * 1000ull / static_cast<unsigned long long>(ticks > 0 ? ticks : 100));
}

// One key; the end of the input counts as Escape, so a script that runs
// out of keys ends the tool instead of spinning.
int readKey()
{
    fflush(stdout);
    int key = _gettch();
    return key == EOF ? kEscape : key;
}

const char *GetTypeDevice(unsigned int type)
{
    // Each type is a single bit, so the same numbers serve as the mask tested in ChooseDevice and
    // in the scenarios. An unknown type gives an empty text and not null, because the results go
    // straight into %s.
    switch (type) {
    case 1:
        return "Диск/Папка";
    case 2:
        return "PKCS#11";
    case 4:
        return "SCard APDU";
    case 8:
        return "Реестр";
    default:
        return "";
    }
}

const char *GetTypeContainer(unsigned int type)
{
    switch (type) {
    case CContainer::TypePKCS15:
        return "PKCS#15";
    case CContainer::TypeCryptoPro:
        return "КриптоПро CSP";
    case CContainer::TypeVQR:
        return "VQR/YQ Cont";
    case CContainer::TypePKCS15Old:
        return "PKCS#15-old";
    default:
        return "";
    }
}

// The format must take the code twice, as %u and as %08X, and then a string for its description.
// It is no literal here, so a message with other conversions would read the wrong arguments.
void printError(const edo_FunctionList_S &table, const char *format, unsigned int code)
{
    printf(format, code, code, table.edo_GetErrorDescription(code));
}

CStringA toUtf8(const char *console)
{
    // The call without a buffer only measures. If it gives 0, the text is returned byte for byte.
    unsigned int n = CEtc::txtMultiByteToWideChar(console, kWholeText, nullptr, 0);
    if (!n)
        return CStringA(console);
    CStringW wide;
    wchar_t *w = wide.GetBuffer(static_cast<int>(n));
    // The conversion is told it may fill n + 1 characters, so the buffer must have room for one
    // more than ReleaseBuffer keeps.
    CEtc::txtMultiByteToWideChar(console, kWholeText, w, n + 1);
    wide.ReleaseBuffer(static_cast<int>(n));
    return CStringA(static_cast<const wchar_t *>(wide));
}

// Y (true) or N / Escape (false).
bool AskYes(const char *question)
{
    printf("%s", question);
    // Keys other than the answers are ignored without a new prompt. Since readKey turns the end of
    // input into Escape, a script that runs dry answers No, and nothing is deleted or overwritten
    // by default.
    for (;;) {
        int key = readKey();
        if (key == 'Y' || key == 'y') {
            printf("\n");
            return true;
        }
        if (key == 'N' || key == 'n' || key == kEscape) {
            printf("\n");
            return false;
        }
    }
}

} // namespace

// ---- Menus and input ----------------------------------------------------------------

int ChooseItem(const CStringList &items, POSITION &chosen)
{
    // Shows the items with one key each and waits for a valid one. The answer is the item's
    // POSITION and not its text, so callers can tell entries with equal text apart and find their
    // handles in a map. chosen is written only when 0 is returned.
    static const char keys[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    POSITION shown[kMaxMenuItems];
    unsigned int count = 0;
    for (POSITION pos = items.GetHeadPosition(); pos && count < kMaxMenuItems; ++count) {
        // Stored before the text is fetched, because GetNext moves pos on to the following item.
        shown[count] = pos;
        printf("       %c - %s\n", keys[count], safeText(static_cast<const char *>(items.GetNext(pos))).c_str());
    }
    printf("  Escape - отмена\n");
    for (;;) {
        int key = readKey();
        if (key == kEscape)
            return static_cast<int>(kCancelled);
        // strchr also finds the terminating zero, so key 0 is kept out. The offset in keys is the
        // item number: 'b' is 11 and is accepted only when at least 12 items are shown.
        const char *at = key > 0 ? strchr(keys, key) : nullptr;
        if (at && static_cast<unsigned int>(at - keys) < count) {
            printf("\n");
            chosen = shown[at - keys];
            return 0;
        }
    }
}

// Edits buffer in place, starting behind initial_length characters that the caller has already
// stored and printed; Backspace can remove those too. No terminating zero is written: callers add
// it at length, so they need max_length + 1 bytes. Returns 0 on Enter, kCancelled on Escape, and
// ERROR_INVALID_DATA as soon as a character is typed beyond max_length.
int EnterText(char *buffer, unsigned int initial_length, unsigned int max_length, bool masked, unsigned int &length)
{
    length = initial_length;
    for (;;) {
        int key = readKey();
        if (key == '\n' || key == '\r')
            return 0;
        if (key == kEscape)
            return static_cast<int>(kCancelled);
        if (key == 8 || key == 127) {
            // With nothing left to delete the cursor stays put, which keeps the caller's prompt
            // intact.
            if (length) {
                --length;
                printf("\b \b");
            }
            continue;
        }
        // Enter and Backspace are handled before this test, so an entry of exactly max_length
        // characters can still be finished or shortened.
        if (length >= max_length)
            return static_cast<int>(ERROR_INVALID_DATA);
        buffer[length++] = static_cast<char>(key);
        putchar(masked ? '*' : key);
    }
}

// On entry *length is the room in pin, on success the number of bytes stored, without a
// terminating zero. A new PIN is asked for twice, and again until both entries agree; an existing
// one is asked for once. Any result but 0 leaves pin and *length as they were.
int GetPINCode(bool new_pin, const char *device_name, char *pin, unsigned int *length)
{
    if (!pin || !length)
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    printf("\n%s ПИН-код для доступа к устройству:\n", new_pin ? "Задайте новый" : "Введите");
    if (device_name)
        printf("    Устройство: '%s'\n", safeText(device_name).c_str());
    char first[kMaxPINLength + 1] = {}, second[kMaxPINLength + 1] = {};
    unsigned int n = 0, m = 0;
    int result = 0;
    for (;;) {
        printf("    ПИН-код:       [");
        // A preset PIN takes the place of typing. For a new PIN the confirmation is then copied
        // from the first entry, so the comparison succeeds on the first pass and the loop cannot
        // repeat forever.
        if (!theApp.m_strPresetPIN.IsEmpty()) {
            n = static_cast<unsigned int>(theApp.m_strPresetPIN.GetLength());
            memcpy(first, static_cast<const char *>(theApp.m_strPresetPIN), n);
            // A PIN is never shown, not even the one given on the command line.
            for (unsigned int i = 0; i < n; ++i)
                putchar('*');
        } else {
            result = EnterText(first, 0, kMaxPINLength, true, n);
        }
        printf("]\n");
        if (result || !new_pin)
            break;
        printf("    Подтверждение: [");
        if (!theApp.m_strPresetPIN.IsEmpty()) {
            m = n;
            memcpy(second, first, n);
            for (unsigned int i = 0; i < n; ++i)
                putchar('*');
        } else {
            result = EnterText(second, 0, kMaxPINLength, true, m);
        }
        printf("]\n");
        if (result == 0 && m == n && memcmp(first, second, n) == 0)
            break;
        printf("\nПИН-коды не совпали, повторите ввод!\n");
        if (result)
            break;
        // A shorter next attempt would leave the tail of the former one in the buffers, so each
        // repeat starts from zeros.
        explicit_bzero(first, sizeof first);
        explicit_bzero(second, sizeof second);
    }
    if (result == 0) {
        first[n] = 0;
        CStringA utf8 = toUtf8(first);
        // Measured after the conversion, because UTF-8 can take more bytes than were typed. A PIN
        // that does not fit is refused whole rather than cut.
        if (static_cast<unsigned int>(utf8.GetLength()) > *length) {
            result = 8;
        } else {
            memcpy(pin, static_cast<const char *>(utf8), static_cast<size_t>(utf8.GetLength()));
            *length = static_cast<unsigned int>(utf8.GetLength());
        }
    }
    // Both entry buffers are wiped on every way out of the loop, cancel and errors included.
    explicit_bzero(first, sizeof first);
    explicit_bzero(second, sizeof second);
    return result;
}

// The form registered as the library's PIN callback in RunSession; it asks for an existing PIN.
// The literal false matters: a bool selects the other overload, while an unsigned long would make
// this function call itself.
int GetPINCode(unsigned long, const char *device_name, char *pin, unsigned int *length)
{
    return GetPINCode(false, device_name, pin, length);
}

int ChooseOperation()
{
    // The index in this table is the operation number that Work switches on, so the order must
    // match its cases, and a new entry also needs the counts of 5 raised. Escape gives -1.
    static const char *const operations[] = {"Удалить контейнер", "Вывести сертификат", "Вывести данные закрытого ключа",
                                             "Импортировать сертификат", "Записать ключ и маску (hardcode записи для контейнера CPro)"};
    CStringList items;
    POSITION positions[5];
    for (unsigned int i = 0; i < 5; ++i)
        positions[i] = items.AddTail(CStringA(operations[i]));
    printf("\nВыберете операцию:\n");
    POSITION chosen = nullptr;
    int result = ChooseItem(items, chosen);
    if (result)
        return -1;
    for (int i = 0; i < 5; ++i)
        if (positions[i] == chosen)
            return i;
    return -1;
}

// ---- Certificates and containers ----------------------------------------------------

void OutputCertificateInfo(const unsigned char *der, unsigned int length)
{
    unsigned long t, vo, vl;
    CStringA owner;
    // The number in brackets counts elements with that tag, from 1. In the signed part of an X.509
    // certificate the SEQUENCEs are the signature algorithm, the issuer, the validity and the
    // subject, so [4] is the owner's name and [3], used below, holds the two dates. Without a
    // subject the owner is printed as an empty text.
    if (CTlv::FindField(der, 0, length, "30/30/30[4]", t, vo, vl, nullptr))
        CTlv::asn1Name2str(der + vo, static_cast<unsigned int>(vl), CTlv::NameCommonOnly, owner);
    printf("    Владелец:             '%s'\n", safeText(static_cast<const char *>(owner)).c_str());
    if (!CTlv::FindField(der, 0, length, "30/30/30[3]", t, vo, vl, nullptr))
        return;
    const char *labels[] = {"    Действителен с:       '%s'\n", "    Действителен по:      '%s'\n"};
    unsigned long pos = vo, end = vo + vl;
    for (const char *label : labels) {
        unsigned long eo, el;
        // size covers tag, length bytes and value, while eo and el describe the value alone.
        // Adding size therefore moves pos from the first date to the second: a UTCTime of 13
        // characters takes 2 + 13 = 15 bytes. A size of 0 or less ends the output.
        long size = CTlv::Initialize(der, pos, end, eo, el);
        if (size <= 0)
            return;
        // The flag tells the two ASN.1 date forms apart: tag 0x17 is UTCTime, whose year has only
        // two digits.
        time_t when = CTlv::asn1Time2time_t(der + eo, static_cast<unsigned int>(el), der[pos] == 0x17);
        struct tm utc;
        char text[64] = "";
        // If the time cannot be split into a date, text stays empty and the line is printed all
        // the same.
        if (gmtime_r(&when, &utc))
            strftime(text, sizeof text, "%H:%M:%S %d.%m.%Y", &utc);
        printf(label, text);
        pos += static_cast<unsigned long>(size);
    }
}

// True means the container is gone and its handle must not be used again; Work then leaves the
// operation menu and lists the containers anew. After a refusal or a failed deletion the same
// container stays selected.
bool DeleteContainer(edo_FunctionList_S &table, void *device, void *container)
{
    if (!AskYes("Вы действительно хотите удалить выбранный контейнер (Y/N)?"))
        return false;
    unsigned int result = table.edo_ContainerDelete(device, container);
    if (result) {
        printError(table, "\nОшибка удаления контейнера из устройства, код: %u (0x%08X)\n\t[%s]\n", result);
        return false;
    }
    printf("Контейнер успешно удалён!\n");
    return true;
}

namespace {

// Asks for a container name with a default; false after Escape.
bool EnterName(const char *defaultName, CStringA &utf8)
{
    char buffer[kMaxNameLength * 4 + 1] = {};
    unsigned int initial = static_cast<unsigned int>(strlen(defaultName));
    // A default longer than the usual limit raises the limit to its own length, so that a
    // character removed from it can be typed again. The default has to fit buffer, 64 * 4 + 1 =
    // 257 bytes with the zero; the ones passed in are 12 and 13 characters long.
    unsigned int max = initial > kMaxNameLength ? initial : kMaxNameLength;
    memcpy(buffer, defaultName, initial);
    printf("\nВведите идентификатор нового ключевого контейнера: [%s", defaultName);
    unsigned int length = 0;
    int result = EnterText(buffer, initial, max, false, length);
    printf("]\n");
    if (result)
        return false;
    buffer[length] = 0;
    utf8 = toUtf8(buffer);
    return true;
}

// The array belongs to the caller, who frees it with delete[]; here that is left to SBuffer.
unsigned char *decode(const char *base64, unsigned int &length) { return CEtc::txtBase64ToBuffer(base64, kWholeText, length); }

// Owns an array allocated with new[] and zeroes it before freeing, since it may hold key data. It
// is not to be copied, as two owners would free the same array. length must stay the real size,
// because it sets how much is wiped.
struct SBuffer {
    unsigned char *data = nullptr;
    unsigned int length = 0;
    ~SBuffer()
    {
        if (data)
            explicit_bzero(data, length);
        delete[] data;
    }
};

} // namespace

// Makes a container from built-in key data and gives it the built-in certificate. Null means that
// the name entry was cancelled or that the creation failed, which has then been reported.
// ChooseContainer drops the result and lists the device again.
void *CreateContainer(edo_FunctionList_S &table, void *device)
{
    char defaultName[32];
    snprintf(defaultName, sizeof defaultName, "edo-%08x", GetTickCount());
    CStringA name;
    if (!EnterName(defaultName, name))
        return nullptr;
    const unsigned int type = table.edo_DeviceGetType(device);
    // True for a type 4 device, and for a type 1 device when the name is TEcont in any letter
    // case. The name can thus pick the data: on type 1, "tecont" takes g_pszPKCS15_JC3050 and
    // "edo-0012ab34" takes g_pszPKCS15_v2. In the first case no public key is decoded, and info
    // stays null with length 0.
    const bool first = type == 4 || (type == 1 && name.CompareNoCase("TEcont") == 0);
    SBuffer key, publicKey, certificate;
    key.data = decode(first ? g_pszPKCS15_JC3050 : g_pszPKCS15_v2, key.length);
    certificate.data = decode(g_pszCertificate, certificate.length);
    unsigned char *info = nullptr;
    unsigned int infoLength = 0;
    if (!first) {
        publicKey.data = CEtc::txtHexToBuffer(g_pszTestPublicKey, kWholeText, publicKey.length);
        info = table.edo_MakeContainerInfo(name, 2, 0x20002, publicKey.data, publicKey.length, 15, &infoLength);
    }
    void *container = key.data ? table.edo_ContainerCreate(device, name, key.data, key.length, info, infoLength) : nullptr;
    table.edo_Free(info);
    if (!container) {
        printError(table, "\nОшибка записи контейнера в устройство, код: %u (0x%08X)\n\t[%s]\n", table.edo_GetLastError());
        return nullptr;
    }
    // A certificate that cannot be stored is only reported; the container exists by now and is
    // returned anyway.
    unsigned int result = table.edo_ContainerPutCertificate(device, container, certificate.data, certificate.length);
    if (result)
        printError(table, "\nОшибка импорта сертификата в контейнер, код: %u (0x%08X)\n\t[%s]\n", result);
    return container;
}

// Follows the same steps as CreateContainer, but its data comes from byte arrays that need no
// decoding, and neither the device type nor the name changes which data is used.
void *CreateCProContainer(edo_FunctionList_S &table, void *device)
{
    char defaultName[32];
    snprintf(defaultName, sizeof defaultName, "cpro-%08x", GetTickCount());
    CStringA name;
    if (!EnterName(defaultName, name))
        return nullptr;
    // The call takes two key blocks and two mask blocks; the same array is passed for both of each
    // pair.
    void *container = table.edo_ContainerCProCreate(device, name, g_btCProPrimary, sizeof g_btCProPrimary, g_btCProPrimary,
                                                    sizeof g_btCProPrimary, g_btCProMasks, sizeof g_btCProMasks, g_btCProMasks,
                                                    sizeof g_btCProMasks, g_btCProName, sizeof g_btCProName);
    if (!container) {
        printError(table, "\nОшибка записи контейнера CPro в устройство, код: %u (0x%08X)\n\t[%s]\n", table.edo_GetLastError());
        return nullptr;
    }
    unsigned int result = table.edo_ContainerPutCertificate(device, container, g_btCProHeader, sizeof g_btCProHeader);
    if (result)
        printError(table, "\nОшибка импорта сертификата CPro в контейнер, код: %u (0x%08X)\n\t[%s]\n", result);
    return container;
}

// No name is asked for: it is built from the device type and the tick count. Type 4 gets four hex
// digits from BEEF to BF0E, 32 possible names. Types 1 and 8 get 56 fixed characters and 8 digits,
// other types 10 + 3 + 8 = 21 characters. The longest name, 64 characters and a zero, fits the 80
// bytes.
void *CreateVQRContainer(edo_FunctionList_S &table, void *device)
{
    const unsigned int type = table.edo_DeviceGetType(device), tick = GetTickCount();
    char name[80];
    if (type == 4)
        snprintf(name, sizeof name, "%04X", 0xBEEFu + tick % 32);
    else if (type == 1 || type == 8)
        snprintf(name, sizeof name, "%s%08x", kVQRNameFolder, tick);
    else
        snprintf(name, sizeof name, "%s%s%08x", kVQRNamePKCS11, kVQRNamePKCS11Pad, tick);
    void *container = table.edo_ContainerVQRCreate(device, name, g_btVQRKeyData, sizeof g_btVQRKeyData);
    if (!container)
        printError(table, "\nОшибка записи контейнера CPro в устройство, код: %u (0x%08X)\n\t[%s]\n", table.edo_GetLastError());
    return container;
}

// Lists the devices whose type bit is in device_mask until one is picked or Escape is pressed.
// handles ties each menu position to its device and is rebuilt in every pass, so no handle from
// before a refresh is used after it. device is written only when 0 is returned.
int ChooseDevice(edo_FunctionList_S &table, unsigned int device_mask, void *&device)
{
    for (;;) {
        CStringList items;
        std::map<POSITION, void *> handles;
        // Passing null starts the walk, and getting null ends it.
        for (void *d = table.edo_DeviceGetNext(nullptr); d; d = table.edo_DeviceGetNext(d)) {
            if (!(table.edo_DeviceGetType(d) & device_mask))
                continue;
            CStringA item;
            item.Format("%s '%s'", GetTypeDevice(table.edo_DeviceGetType(d)), table.edo_DeviceGetName(d));
            handles[items.AddTail(item)] = d;
        }
        POSITION refresh = items.AddTail(CStringA("...обновить список..."));
        printf("\nВыберете устройство хранения контейнеров:\n");
        POSITION chosen = nullptr;
        if (int result = ChooseItem(items, chosen))
            return result;
        // The refresh entry has no place in handles, so it must be handled before the lookup;
        // operator[] would insert a null device for it.
        if (chosen == refresh) {
            table.edo_DeviceRefreshList();
            continue;
        }
        device = handles[chosen];
        return 0;
    }
}

// Lists the containers of the device and behind them three entries that create one. After a
// creation the list is built again, whether it worked or not, and the user picks the new container
// from there. A return of 0 therefore means an existing container was chosen, and create_kind is
// then 0.
int ChooseContainer(edo_FunctionList_S &table, void *device, void *&container, unsigned int &create_kind)
{
    for (;;) {
        CStringList items;
        std::map<POSITION, void *> handles;
        for (void *c = table.edo_ContainerGetNext(device, nullptr); c; c = table.edo_ContainerGetNext(device, c)) {
            const unsigned int type = table.edo_ContainerGetType(device, c);
            const char *name = table.edo_ContainerGetName(device, c);
            CStringA shown = CEtc::txtUtf8ToText(name, kWholeText);
            CStringA item;
            item.Format("%s '%s'", GetTypeContainer(type), static_cast<const char *>(shown));
            handles[items.AddTail(item)] = c;
            // The path is handed over and goes back through edo_Free in each pass; the name is
            // only borrowed and not freed.
            char *path = table.edo_ContainerGetPath(device, c);
            // The path is the key, so a container listed again is recorded once. A type 2 device
            // named Token holding a type 1 container named abc gives "2-Token [0x0001-abc]".
            if (path && !g_mapContainers.count(path)) {
                CStringA description;
                description.Format("%u-%s [0x%04x-%s]", table.edo_DeviceGetType(device), table.edo_DeviceGetName(device), type, name);
                g_mapContainers[path] = static_cast<const char *>(description);
            }
            table.edo_Free(path);
        }
        POSITION creators[3] = {items.AddTail(CStringA("...создать новый контейнер...")),
                                items.AddTail(CStringA("...создать новый контейнер CPro...")),
                                items.AddTail(CStringA("...создать новый контейнер VQR..."))};
        printf("\nВыберете ключевой контейнер:\n");
        POSITION chosen = nullptr;
        if (int result = ChooseItem(items, chosen))
            return result;
        create_kind = 0;
        // Index 0, 1 or 2 becomes kind 1, 2 or 3, which leaves 0 to mean an existing container.
        for (unsigned int i = 0; i < 3; ++i)
            if (chosen == creators[i])
                create_kind = i + 1;
        if (create_kind == 1)
            CreateContainer(table, device);
        else if (create_kind == 2)
            CreateCProContainer(table, device);
        else if (create_kind == 3)
            CreateVQRContainer(table, device);
        if (create_kind)
            continue;
        container = handles[chosen];
        return 0;
    }
}

namespace {

void ShowContainer(edo_FunctionList_S &table, void *device, void *container)
{
    printf("\nКонтейнер:            %s '%s'\n", GetTypeContainer(table.edo_ContainerGetType(device, container)),
           safeText(CEtc::txtUtf8ToText(table.edo_ContainerGetName(device, container), kWholeText)).c_str());
    char *path = table.edo_ContainerGetPath(device, container);
    printf("    Полный путь:          '%s'\n", safeText(path).c_str());
    table.edo_Free(path);
    unsigned int length = 0;
    // The certificate is only borrowed here, unlike the path and the properties, which are given
    // back with edo_Free.
    const unsigned char *certificate = table.edo_ContainerGetCertificate(device, container, &length);
    if (certificate) {
        edo_Certificate_S *properties = table.edo_GetCertificateProperties(certificate, length, kCertificateNameFormat);
        if (properties && properties->pbtPublicKey) {
            void *d = nullptr, *c = nullptr;
            // Looks up the public key taken from the certificate, to catch a certificate stored
            // beside a foreign key. Any result but 0 gives the mismatch warning. If another
            // container is found, its name and device are shown, so the user knows where the
            // matching key lies.
            if (table.edo_ContainerFindByPublicKey(properties->pbtPublicKey, properties->nPublicKeyLength, &d, &c) != 0)
                printf("    Warning: - Сертификат не соответствует ключевому контейнеру!\n");
            else if (c != container)
                printf("    Warning: - Для данного сертификата найден контейнер '%s' на устройстве '%s'\n",
                       safeText(table.edo_ContainerGetName(d, c)).c_str(), safeText(table.edo_DeviceGetName(d)).c_str());
        }
        table.edo_Free(properties);
        OutputCertificateInfo(certificate, length);
    } else {
        printf("    Warning: - Сертификат в ключевом контейнере отсутствует!\n");
    }
    unsigned int infoLength = 0;
    const unsigned char *info = table.edo_ContainerGetInfo(device, container, 0, &infoLength);
    if (info)
        table.edo_Free(table.edo_GetContainerInfoProperties(info, infoLength));
}

void PrintCertificate(edo_FunctionList_S &table, void *device, void *container)
{
    unsigned int length = 0;
    const unsigned char *certificate = table.edo_ContainerGetCertificate(device, container, &length);
    if (certificate) {
        CStringA pem;
        CEtc::txtBufferToBase64(certificate, length, "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", pem);
        printf("%s\n", static_cast<const char *>(pem));
    } else {
        printf("Сертификат в ключевом контейнере отсутствует\n");
    }
    // A missing certificate does not end the output: a CryptoPro container still has its extended
    // data printed, as Base64 without marker lines.
    if (table.edo_ContainerGetType(device, container) != CContainer::TypeCryptoPro)
        return;
    const unsigned char *ext = table.edo_ContainerGetCryptoProInfo(device, container, &length);
    if (!ext) {
        printError(table, "    Error: - Ошибка получения расширенных данных контейнера КриптоПро CSP, код: %u (0x%08X)\n\t[%s]\n",
                   table.edo_GetLastError());
        return;
    }
    CStringA text;
    CEtc::txtBufferToBase64(ext, length, nullptr, nullptr, text);
    printf("Расширенные данные:   [%s]\n", static_cast<const char *>(text));
}

// The key data is a secret: its length and digest are shown, the data
// itself only after the operator confirms.
void PrintKeyData(edo_FunctionList_S &table, void *device, void *container)
{
    unsigned char *data = nullptr;
    unsigned int length = 0;
    unsigned int result = table.edo_ContainerGetKeyData(device, container, &data, &length);
    if (result) {
        printError(table, "\nОшибка чтения данных закрытого ключа, код: %u (0x%08X)\n\t[%s]\n", result);
        return;
    }
    unsigned char digest[kSHA1DigestSize];
    // The digest lets the operator compare the keys of two containers without showing either.
    hashSHA1(data, length, nullptr, 0, digest);
    CStringA hex;
    CEtc::txtBufferToHex(digest, sizeof digest, hex);
    printf("Ключевые данные:      [%u байт, SHA-1 %s]\n", length, static_cast<const char *>(hex));
    if (AskYes("Показать ключевые данные (секрет) в Base64 (Y/N)?")) {
        CStringA text;
        CEtc::txtBufferToBase64(data, length, nullptr, nullptr, text);
        printf("Ключевые данные:      [%s]\n", static_cast<const char *>(text));
    }
    // The bytes just read are written back unchanged, whatever the answer to the question was, so
    // this operation writes to the container as well as reading it. A failure is reported, and the
    // menu goes on.
    result = table.edo_ContainerPutKeyData(device, container, data, length);
    if (result)
        printError(table, "\nОшибка записи/обновления данных закрытого ключа, код: %u (0x%08X)\n\t[%s]\n", result);
    // Wiped before edo_Free, while the memory still belongs to this function.
    explicit_bzero(data, length);
    table.edo_Free(data);
}

void ImportCertificate(edo_FunctionList_S &table, void *device, void *container)
{
    // The first import of a run starts from the path that MakePathName builds, later ones from the
    // path entered last.
    if (g_strFileCertificate.IsEmpty())
        CEtc::MakePathName("", nullptr, g_strFileCertificate);
    char buffer[kMaxPathLength + 1] = {};
    unsigned int initial = static_cast<unsigned int>(g_strFileCertificate.GetLength());
    // A longer default is cut to 512 characters, which leaves the last byte of buffer for the
    // zero.
    if (initial > kMaxPathLength)
        initial = kMaxPathLength;
    memcpy(buffer, static_cast<const char *>(g_strFileCertificate), initial);
    printf("\nВведите путь к файлу сертификата: [%.*s", static_cast<int>(initial), buffer);
    unsigned int length = 0;
    int entered = EnterText(buffer, initial, kMaxPathLength, false, length);
    printf("]\n");
    if (entered)
        return;
    buffer[length] = 0;
    // Kept before the file is read, so that a mistyped path can be corrected at the next attempt
    // instead of being typed again.
    g_strFileCertificate = buffer;
    SBuffer file;
    unsigned int result = CEtc::LoadFileBase64(buffer, file.data, file.length, true);
    // If the file could not be loaded, the container is not touched, and the load error is the one
    // reported.
    if (!result)
        result = table.edo_ContainerPutCertificate(device, container, file.data, file.length);
    if (result) {
        printError(table, "\nОшибка импорта сертификата в контейнер, код: %u (0x%08X)\n\t[%s]\n", result);
        return;
    }
    unsigned int certificateLength = 0;
    // Read back from the container rather than taken from the file, so the user sees what was
    // actually stored.
    const unsigned char *certificate = table.edo_ContainerGetCertificate(device, container, &certificateLength);
    if (certificate)
        OutputCertificateInfo(certificate, certificateLength);
}

} // namespace

// Runs three nested menus: device, container and operation. Escape goes back one level, and in the
// device menu it ends the function with kCancelled. No path returns 0, so the caller has to treat
// kCancelled as the normal end.
int Work(edo_FunctionList_S &table, unsigned int device_mask)
{
    for (;;) {
        void *device = nullptr;
        if (int result = ChooseDevice(table, device_mask, device))
            return result;
        CStringA label;
        label.Format("%s:", GetTypeDevice(table.edo_DeviceGetType(device)));
        printf("%-21s '%s'\n", static_cast<const char *>(label), safeText(table.edo_DeviceGetName(device)).c_str());
        // Without this information the device is used with no warnings. The flags are tested one
        // by one, as several can be set together; they only warn and block no operation.
        if (edo_DeviceInfo_S *info = table.edo_DeviceGetInfo(device)) {
            if (info->nFlags & EDO_DEVICE_READ_ONLY)
                printf("    Warning: - Устройство работает в режиме \"только для чтения\"\n");
            if (info->nFlags & EDO_DEVICE_NEEDS_INIT)
                printf("    Warning: - Требуется инициализация устройства или ПИН-кода\n");
            if (info->nFlags & EDO_DEVICE_PIN_LOCKED)
                printf("    Warning: - ПИН-код доступа к устройству заблокирован\n");
            table.edo_Free(info);
        }
        // Set only by a failed write of the test key and mask. The user stays in the operation
        // menu; once it is left, the session ends with this code, and a later success does not
        // clear it.
        int workResult = 0;
        for (;;) {
            void *container = nullptr;
            unsigned int kind = 0;
            if (ChooseContainer(table, device, container, kind))
                break;
            ShowContainer(table, device, container);
            for (bool deleted = false; !deleted;) {
                int operation = ChooseOperation();
                if (operation < 0)
                    break;
                switch (operation) {
                case 0:
                    deleted = DeleteContainer(table, device, container);
                    break;
                case 1:
                    PrintCertificate(table, device, container);
                    break;
                case 2:
                    PrintKeyData(table, device, container);
                    break;
                case 3:
                    ImportCertificate(table, device, container);
                    break;
                case 4:
                    printf("Warning: - Ключевые данные контейнера будут заменены тестовыми ключом и маской!\n");
                    if (AskYes("Продолжить (Y/N)?")) {
                        unsigned int result = table.edo_ContainerPutKeyData(device, container, g_btKeyAndMask, sizeof g_btKeyAndMask);
                        if (result)
                            workResult = static_cast<int>(result);
                    }
                    break;
                }
            }
            if (workResult)
                return workResult;
        }
    }
}

// On each device in the mask, creates a container, stores a certificate, reads certificate and key
// back, rewrites the key and deletes the container. A step runs only while error is 0, so after a
// failure in a later step the test container stays on that device; the next device is tested
// anyway. Returns the first error, 0, or kNoDevices.
int AutoTest(edo_FunctionList_S &table, unsigned int device_mask)
{
    SBuffer key, certificate;
    key.data = decode(g_pszPKCS15_v2, key.length);
    certificate.data = decode(g_pszCertificate, certificate.length);
    if (!key.data || !certificate.data)
        return static_cast<int>(ERROR_OUTOFMEMORY);
    char name[32];
    snprintf(name, sizeof name, "edo~000~%08x", GetTickCount());
    unsigned int infoLength = 0;
    // Built once, as every device gets the same name and certificate. It comes from CContainer
    // directly and not through the table, hence delete[] at the end and not edo_Free.
    unsigned char *info = CContainer::MakeContainerInfo(name, certificate.data, certificate.length, infoLength);
    unsigned int tested = 0, succeeded = 0, firstError = 0;
    for (void *device = table.edo_DeviceGetNext(nullptr); device; device = table.edo_DeviceGetNext(device)) {
        const unsigned int type = table.edo_DeviceGetType(device);
        if (!(type & device_mask))
            continue;
        ++tested;
        printf("*** %s '%s' ***\n", GetTypeDevice(type), safeText(table.edo_DeviceGetName(device)).c_str());
        unsigned int error = 0;
        printf("   Создание ключевого контейнера...\n");
        void *container = table.edo_ContainerCreate(device, name, key.data, key.length, info, infoLength);
        if (!container) {
            error = table.edo_GetLastError();
            // error decides whether the following steps run, so a failed creation must not leave
            // it at 0: they would use a null container.
            if (!error)
                error = kLoadFailed;
        } else {
            // Logging out after each write and after the key read keeps a step from relying on the
            // login of the one before.
            table.edo_DeviceLogout(device);
            printf("      ...успешно создан контейнер: %s '%s'\n", GetTypeContainer(table.edo_ContainerGetType(device, container)),
                   safeText(table.edo_ContainerGetName(device, container)).c_str());
        }
        if (!error) {
            printf("   Запись сертификата в контейнер...\n");
            error = table.edo_ContainerPutCertificate(device, container, certificate.data, certificate.length);
            table.edo_DeviceLogout(device);
            if (!error)
                printf("      ...успешно\n");
        }
        if (!error) {
            printf("   Чтение сертификата...\n");
            unsigned int length = 0;
            const unsigned char *read = table.edo_ContainerGetCertificate(device, container, &length);
            // The lengths are compared first; only when they are equal does memcmp stay within
            // both buffers.
            if (!read || length != certificate.length || memcmp(read, certificate.data, length) != 0) {
                printf("      Ошибка! Данные не действительны!\n");
                error = ERROR_INVALID_DATA;
            } else {
                printf("      ...успешно\n");
            }
        }
        if (!error) {
            printf("   Чтение ключевых данных...\n");
            unsigned char *data = nullptr;
            unsigned int length = 0;
            error = table.edo_ContainerGetKeyData(device, container, &data, &length);
            table.edo_DeviceLogout(device);
            if (!error && (length != key.length || memcmp(data, key.data, length) != 0)) {
                printf("      Ошибка! Данные не действительны!\n");
                error = ERROR_INVALID_DATA;
            } else if (!error) {
                printf("      ...успешно\n");
                printf("   Обновление ключевых данных...\n");
                error = table.edo_ContainerPutKeyData(device, container, data, length);
                table.edo_DeviceLogout(device);
                if (!error)
                    printf("      ...успешно\n");
            }
            // Done after a failed comparison or update as well, because the buffer holds key data
            // in those cases too.
            if (data)
                explicit_bzero(data, length);
            table.edo_Free(data);
        }
        if (!error) {
            printf("   Удаление контейнера...\n");
            error = table.edo_ContainerDelete(device, container);
            table.edo_DeviceLogout(device);
            if (!error)
                printf("      ...успешно\n");
        }
        if (error) {
            printError(table, "   Выполнено с ошибкой, код: %u (0x%08X)\n\t[%s]\n", error);
            printf("   !!! ERROR !!!\n");
            if (!firstError)
                firstError = error;
        } else {
            printf("   --- SUCCESS ---\n");
            ++succeeded;
        }
        printf("\n");
    }
    delete[] info;
    printf("\nПроверено устройств: %u, из них успешно: %u (%s)\n", tested, succeeded, tested == succeeded ? "SUCCESS" : "ERROR");
    // With no device tested both counts are 0 and thus equal, so this case needs its own code to
    // be told from success.
    if (!tested)
        return static_cast<int>(kNoDevices);
    return static_cast<int>(firstError);
}

namespace {

// One complete DER element, nothing before or after it.
bool isOneElement(const unsigned char *data, unsigned int length)
{
    unsigned long vo, vl;
    // Initialize gives the size of the first element with its header, which must be the whole
    // length. The bytes 30 03 02 01 05 give 5 of 5 and pass; with one more byte behind them it is
    // 5 of 6, and they fail.
    return data && length && CTlv::Initialize(data, 0, length, vo, vl) == static_cast<long>(length);
}

} // namespace

// Reads the key data of each container found, writes the same bytes back and reads them again. The
// second reading must equal the first and still be one DER element. Unlike AutoTest it creates and
// deletes nothing and works on whatever the devices already hold, which is why RunSession may ask
// before calling it.
int AutoTestCheckContainers(edo_FunctionList_S &table, unsigned int device_mask)
{
    printf("\n*** Проверка работы с контейнерами ***\n");
    unsigned int devices = 0, devicesOk = 0, containers = 0, containersOk = 0, firstError = 0;
    for (void *device = table.edo_DeviceGetNext(nullptr); device; device = table.edo_DeviceGetNext(device)) {
        const unsigned int type = table.edo_DeviceGetType(device);
        if (!(type & device_mask))
            continue;
        ++devices;
        printf("%2u. Устройство %s: '%s'\n", devices, GetTypeDevice(type), safeText(table.edo_DeviceGetName(device)).c_str());
        unsigned int number = 0;
        bool lastOk = true;
        for (void *container = table.edo_ContainerGetNext(device, nullptr); container;
             container = table.edo_ContainerGetNext(device, container)) {
            ++number;
            ++containers;
            char *path = table.edo_ContainerGetPath(device, container);
            printf("    %2u. Контейнер %s: '%s' [%s]\n", number, GetTypeContainer(table.edo_ContainerGetType(device, container)),
                   safeText(table.edo_ContainerGetName(device, container)).c_str(), safeText(path).c_str());
            table.edo_Free(path);
            unsigned int length = 0;
            const unsigned char *certificate = table.edo_ContainerGetCertificate(device, container, &length);
            if (certificate) {
                // Null properties are shown as an empty owner. Neither that nor a missing
                // certificate counts as an error; only the key data decides whether a container
                // passes.
                edo_Certificate_S *properties = table.edo_GetCertificateProperties(certificate, length, kSubjectValueFormat);
                printf("        Владелец: '%s'\n", safeText(properties ? properties->pszSubject : "").c_str());
                table.edo_Free(properties);
            } else {
                printf("        Warning: - Сертификат в ключевом контейнере отсутствует!\n");
            }
            unsigned int error = 0;
            unsigned char *first = nullptr, *second = nullptr;
            unsigned int firstLength = 0, secondLength = 0;
            printf("        Чтение ключевых данных...\n");
            error = table.edo_ContainerGetKeyData(device, container, &first, &firstLength);
            if (!error) {
                printf("            ...успешно\n");
                table.edo_DeviceLogout(device);
                printf("        Обновление ключевых данных...\n");
                error = table.edo_ContainerPutKeyData(device, container, first, firstLength);
            }
            if (!error) {
                printf("            ...успешно\n");
                table.edo_DeviceLogout(device);
                printf("        Повторное чтение ключевых данных...\n");
                error = table.edo_ContainerGetKeyData(device, container, &second, &secondLength);
            }
            if (!error) {
                // Equality comes before the DER check, so a damaged rewrite is reported as changed
                // data, and the structure message is left for data that was malformed from the
                // start.
                if (secondLength != firstLength || memcmp(first, second, firstLength) != 0) {
                    printf("            Ошибка! Ключевые данные не совпадают с исходными значениями!\n");
                    error = ERROR_INVALID_DATA;
                } else if (!isOneElement(second, secondLength)) {
                    printf("            Ошибка! ASN.1 структура ключевых данных нарушена!\n");
                    error = ERROR_INVALID_DATA;
                } else {
                    printf("            ...успешно\n");
                    ++containersOk;
                }
            }
            // Only the first failure of the whole run becomes the result; later ones show in the
            // messages and counts.
            if (error && !firstError)
                firstError = error;
            lastOk = error == 0;
            // Either buffer may be filled although a later step failed, so each is wiped and given
            // back on its own at the end of every pass.
            if (first)
                explicit_bzero(first, firstLength);
            if (second)
                explicit_bzero(second, secondLength);
            table.edo_Free(first);
            table.edo_Free(second);
        }
        if (!number)
            printf("    Warning: - Не найдено ни одного контейнера!\n");
        if (lastOk)
            ++devicesOk;
    }
    if (!devices)
        printf("    Warning: - Не найдено ни одного устройства!\n");
    printf("\nПроверено крнтейнеров: %u, из них успешно: %u\n", containers, containersOk);
    printf("Проверено устройств: %u, из них успешно: %u\n", devices, devicesOk);
    printf(containers == containersOk ? "   --- SUCCESS ---\n" : "   !!! ERROR !!!\n");
    if (!devices)
        return static_cast<int>(kNoDevices);
    return static_cast<int>(firstError);
}

int Test() { return 0; }

namespace {

using ParameterMap = std::map<std::string, std::string>;

// Needs a table whose edo_Initialize has succeeded, and ends the session with edo_Finalize, so
// callers must not finalize again. The PIN callback and the parameters are set before the first
// device is listed, so that they apply to all the work that follows. none is the result if neither
// a scenario nor the menus ran.
int RunSession(edo_FunctionList_S &table, unsigned int test_mask, unsigned int device_mask, const ParameterMap &parameters, int none)
{
    theApp.Trace(CApplication::TraceInfo, 0, "Версия библиотеки: %s", table.pszVersion);
    table.edo_SetCallback_GetPINCode(GetPINCode, 0);
    for (const auto &p : parameters)
        table.edo_SetParameterValue(p.first.c_str(), p.second.c_str());
    int result = none;
    // Taken before the question below can clear a bit. Otherwise a refused check would turn mask
    // 0x02 into 0 and open the menus instead of ending the session.
    const bool interactive = test_mask == 0;
    if (test_mask & 0x02 && !g_bNoWait) {
        // The check rewrites the key data of every container it finds.
        printf("Warning: - Проверка перезапишет ключевые данные всех найденных контейнеров!\n");
        // A refusal drops this check alone: mask 0x03 becomes 0x01, and AutoTest still runs.
        if (!AskYes("Продолжить (Y/N)?"))
            test_mask &= ~0x02u;
    }
    if (test_mask & 0x01)
        result = AutoTest(table, device_mask);
    if (test_mask & 0x02)
        result = AutoTestCheckContainers(table, device_mask);
    if (interactive)
        result = Work(table, device_mask);
    table.edo_Finalize();
    return result;
}

} // namespace

int BeginByStatic(unsigned int test_mask, unsigned int device_mask, const ParameterMap &parameters)
{
    // Copied because the menus and scenarios take the table by non-const reference.
    edo_FunctionList_S table = *edo_GetFunctionList();
    if (unsigned int result = table.edo_Initialize())
        return static_cast<int>(result);
    return RunSession(table, test_mask, device_mask, parameters, 0);
}

int BeginByShared(unsigned int test_mask, unsigned int device_mask, const ParameterMap &parameters)
{
    // Cleared so that an old errno is not reported as the reason. If dlopen fails without setting
    // it, ERROR_FILE_NOT_FOUND is used, so the function cannot return 0 for a library that did not
    // load.
    errno = 0;
    void *library = dlopen(kSharedLibrary, RTLD_NOW);
    if (!library) {
        unsigned int error = errno ? static_cast<unsigned int>(errno) : ERROR_FILE_NOT_FOUND;
        // Called once and kept, because dlerror forgets its message as soon as it has returned it.
        const char *why = dlerror();
        theApp.Trace(CApplication::TraceError, 0, "Ошибка загрузки динамической библиотеки '%s', код ошибки: %u (0x%08X)", kSharedLibrary,
                     error, error);
        theApp.Trace(CApplication::TraceError, 0, "[%s]", why ? why : "");
        return static_cast<int>(error);
    }
    auto entry = reinterpret_cast<const edo_FunctionList_S *(*)()>(dlsym(library, "edo_GetFunctionList"));
    const edo_FunctionList_S *loaded = entry ? entry() : nullptr;
    unsigned int size = 0;
    // The table begins with its own size. That number is read alone, before any other member,
    // because in a table with another layout the function pointers would lie at other offsets.
    if (loaded)
        memcpy(&size, loaded, sizeof size);
    int result = static_cast<int>(kLoadFailed);
    // The order of these tests matters: no function of the table is called before the size has
    // matched exactly. If one test fails, result stays kLoadFailed.
    if (loaded && size == EDO_FUNCTION_LIST_SIZE && loaded->edo_Initialize() == 0) {
        edo_FunctionList_S table = *loaded;
        result = RunSession(table, test_mask, device_mask, parameters, static_cast<int>(kLoadFailed));
    }
    // The copied table still points into the library, so closing must wait until RunSession has
    // returned and finalized.
    dlclose(library);
    return result;
}

namespace {

void PrintUsage()
{
    static const char *const lines[] = {
        "Использование: storage.exe [аргументы]",
        "  аргументы: [-pin <пароль>] | [-d <директория>] | [-p11] | [-?]",
        "    -?, -h, -help                    Справка по использованию программы;",
        "    -pin, -psw, -password <пароль>   ПИН-код или пароль для доступа к устройству;",
        "    -d, -dir, -directory <путь>      Дополнительный путь к файловым ключевым контейнерам;",
        "    -p11, -pkcs11, -pkcs#11 <файл>   Дополнительный путь к файлу PKCS#11 библиотеки;",
        "    -nw, -nowait                     Признак НЕ ожидания нажатия клавиши пользователем;",
        "    -s, -static                      Признак работы через статический вызов функции интерфеса;",
        "    -t, -test <тип>                  Выполнение тестового сценария, где тип:",
        "                                         0x01 - Проверка создания PKCS#15 контейнера;",
        "                                         0x02 - Проверка работы с существующими контейнерами.",
        "    -f, -filter <маска>              Битовая маска типов устройств для работы:",
        "                                         0x01 - Устройство с файловыми ключевыми контейнерами;",
        "                                         0x02 - Устройство с доступом через PKCS#11 интерфейс;",
        "                                         0x04 - Устройство, реализующее Smart Card API интерфейс.",
    };
    for (const char *line : lines)
        printf("%s\n", line);
}

// A decimal or "0x" hexadecimal number filling the whole text; false for
// anything else, so that a typing error is never taken as 0.
bool parseNumber(const char *text, unsigned int &value)
{
    // The prefix is skipped here and selects the base: "0x0F" gives 15 and "12" gives 12, while
    // "012" is decimal as well and not octal.
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digits = hex ? text + 2 : text;
    // strtoull alone would accept leading spaces and a sign; asking for a digit first rules them
    // out, as well as "0x" with nothing behind it. A decimal "a" passes here but fails below,
    // where base 10 stops at it.
    if (!isxdigit(static_cast<unsigned char>(digits[0])))
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(digits, &end, hex ? 16 : 10);
    // "12ab" stops at the a, so *end is not 0, and "4294967296" is one above the largest value.
    // value is left alone on each failure.
    if (errno || *end || n > 0xFFFFFFFFull)
        return false;
    value = static_cast<unsigned int>(n);
    return true;
}

// The option row an argument names, -1 for an unknown one, -2 for an
// argument that is no option.
int optionRow(const char *argument)
{
    // The row number is the option's identity: main switches on it and takes a following value for
    // rows 4 and up. Options with a value must therefore stay behind those without, and the loop
    // bound of 9 must follow the table. For example "-PSW" gives 4, as letter case is ignored.
    static const char *const rows[][3] = {
        {"?", "h", "help"}, {"tt", nullptr, nullptr}, {"nw", "nowait", nullptr}, {"s", "static", nullptr},
        {"pin", "psw", "password"}, {"d", "dir", "directory"}, {"p11", "pkcs11", "pkcs#11"}, {"t", "test", nullptr},
        {"f", "filter", nullptr},
    };
    // One leading backslash marks an option like - and /, but two begin a network path and do not.
    const bool option = argument[0] == '-' || argument[0] == '/' || (argument[0] == '\\' && argument[1] != '\\');
    if (!option)
        return -2;
    for (int row = 0; row < 9; ++row)
        for (const char *synonym : rows[row])
            if (synonym && strcasecmp(argument + 1, synonym) == 0)
                return row;
    return -1;
}

// A PIN given as "-" is read from the first line of standard input.
void takePIN(char *value)
{
    // Room for 256 characters, a line feed and the terminating zero.
    char line[kMaxPINLength + 2] = {};
    const char *pin = value;
    if (strcmp(value, "-") == 0) {
        // Without any input the PIN is empty, and an empty preset makes GetPINCode ask for one.
        if (!fgets(line, sizeof line, stdin))
            line[0] = 0;
        line[strcspn(line, "\r\n")] = 0;
        pin = line;
    }
    // The cut to 255 bytes is what GetPINCode relies on when it copies the preset PIN.
    theApp.m_strPresetPIN = CStringA(pin, static_cast<int>(strnlen(pin, kMaxPresetPIN)));
    // Both wipes must follow the copy above, because pin points into one of these two buffers.
    explicit_bzero(line, sizeof line);
    // Not left for other users to read in the process list.
    explicit_bzero(value, strlen(value));
}

} // namespace

// Reads the options, runs one session through the linked or the loaded table, and turns the
// outcome into an exit status. Help or a bad command line takes precedence over -tt, and -tt over
// a session.
int main(int argc, char **argv)
{
    if (!theApp.InitInstance()) {
        printf("Ошибка инициализации приложения!\n");
        return 1;
    }
    bool usage = false, badLine = false, selfTest = false, linked = false, modules = false;
    unsigned int testMask = 0, deviceMask = 0;
    ParameterMap parameters;
    for (int i = 1; i < argc && !usage; ++i) {
        int row = optionRow(argv[i]);
        if (row < 0) {
            // An unknown option or a stray word ends the parsing. The help is shown as for -?, but
            // badLine makes the exit status kExitUsage, while asking for help ends with
            // kExitSuccess.
            usage = badLine = true;
            break;
        }
        const bool needsValue = row >= 4;
        if (needsValue && i + 1 >= argc)
            continue; // an option whose value is missing is ignored
        // Stepping i over the value keeps a value that looks like an option, such as "-" for the
        // PIN, from being parsed as one.
        char *value = needsValue ? argv[++i] : nullptr;
        switch (row) {
        case 0:
            usage = true;
            break;
        case 1:
            selfTest = true;
            break;
        case 2:
            g_bNoWait = true;
            break;
        case 3:
            linked = true;
            break;
        case 4:
            takePIN(value);
            parameters["DefaultPIN"] = "0";
            break;
        case 5: {
            printf("Дополнительная директория к PKCS#15 контейнерам: '%s'\n", value);
            // Repeated options add up: folders a and b are passed on as "a;b". The PKCS#11 list
            // below grows in the same way.
            std::string &folders = parameters["Directory"];
            folders += (folders.empty() ? "" : ";") + std::string(value);
            break;
        }
        case 6: {
            printf("Библиотека для работы через PKCS#11 интерфейс: '%s'\n", value);
            std::string &list = parameters["PKCS#11"];
            list += (list.empty() ? "" : ";") + std::string(value);
            modules = true;
            break;
        }
        case 7:
            // 0x03 runs both scenarios, and 0x04 is refused for its bit outside kAllTests. 0 is
            // accepted and, like a missing -t, leads to the menus.
            if (!parseNumber(value, testMask) || (testMask & ~kAllTests)) {
                printf("Неверный тип тестового сценария: '%s'\n", value);
                usage = badLine = true;
            }
            break;
        case 8:
            if (!parseNumber(value, deviceMask)) {
                printf("Неверная маска типов устройств: '%s'\n", value);
                usage = badLine = true;
            }
            break;
        }
    }
    int result = 0;
    if (usage) {
        PrintUsage();
    } else if (selfTest) {
        result = Test();
    } else {
        // Modules named on the command line replace the default list and do not extend it.
        if (!modules)
            parameters["PKCS#11"] = kDefaultModules;
        // Unknown bits are dropped before the test for 0. So 0x06 keeps types 2 and 4, while 0x10
        // becomes 0 and, like a missing -f, selects all devices.
        deviceMask &= kAllDevices;
        if (!deviceMask)
            deviceMask = kAllDevices;
        if (deviceMask == kAllDevices) {
            printf("Работа со всеми доступными устройствами\n");
        } else {
            printf("Рабочие устройства:\n");
            for (unsigned int bit = 1; bit <= 8; bit <<= 1)
                if (deviceMask & bit)
                    printf("   - %s;\n", GetTypeDevice(bit));
        }
        result = linked ? BeginByStatic(testMask, deviceMask, parameters) : BeginByShared(testMask, deviceMask, parameters);
        // The failure's text goes where errors go: a script that keeps only
        // standard output still sees why the session failed.
        fflush(stdout);
        // The description comes from the linked function and not from a table, because
        // BeginByShared has closed the loaded library by now.
        if (result != 0 && static_cast<unsigned int>(result) != kCancelled)
            fprintf(stderr, "\nОшибка, код: %u (0x%08X)\n\t[%s]\n", static_cast<unsigned int>(result), static_cast<unsigned int>(result),
                   edo_GetErrorDescription(static_cast<unsigned int>(result)));
        // Only the container menu fills this map, so after a run of the test scenarios nothing is
        // printed here.
        if (!g_mapContainers.empty()) {
            printf("FQCN:\n");
            for (const auto &entry : g_mapContainers)
                printf("    %s [%s]\n", safeText(entry.first.c_str()).c_str(), safeText(entry.second.c_str()).c_str());
            g_mapContainers.clear();
        }
    }
    // The wait also follows the help and a failed session, so their text can be read before a
    // console window closes. At the end of the input readKey returns at once.
    if (!g_bNoWait) {
        printf("\nНажмите любую клавишу для завершения...\n");
        readKey();
    }
    parameters.clear();
    g_strFileCertificate.Empty();
    theApp.ExitInstance();
    // Tested first, because result is still 0 after a bad command line and would be taken for
    // success.
    if (badLine)
        return kExitUsage;
    // Leaving the menus is how an interactive session ends.
    return result == 0 || static_cast<unsigned int>(result) == kCancelled ? kExitSuccess : kExitFailure;
}
