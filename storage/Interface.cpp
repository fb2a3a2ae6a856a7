// The edo_* entry points and their function table. Device handles are
// positions in theApp's device list, container handles positions in a
// device's container list. The library takes no locks: callers serialise.
#include "Interface.h"

#include "Application.h"
#include "Container.h"
#include "Device.h"
#include "DevicePKCS11.h"
#include "DevicePath.h"
#include "StorageErrors.h"
#include "Tlv.h"
#include "linux.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <strings.h>

namespace {

// The error code an edo_* caller reads back, one value for the whole process rather than one per
// thread. It is separate from the SetLastError/GetLastError value the list-building code uses:
// that one has to be copied here with edo_SetLastError before a caller can see it, as
// edo_DeviceRefreshList and edo_ContainerRefreshList do.
std::atomic<unsigned int> g_lastError{0};

// The application's PIN callback and the word handed back to it as its first argument. Both are
// set together by edo_SetCallback_GetPINCode, and the word is passed on without being interpreted.
edo_GetPINCode_F g_pfnGetPINCode = nullptr;
unsigned long g_n64UserData = 0;
// What the application's PIN source may write.
constexpr unsigned int kPINBufferSize = 256;

constexpr char kVersion[] = "1.0.18.06";

// Highest number an own-format container may be named with.
constexpr long kMaxNumberedContainer = 1000;

// A program that loads the library never calls ExitInstance itself.
__attribute__((destructor)) void storageUnload()
{
    // The check keeps ExitInstance from running on an instance that was not started or has already
    // ended.
    if (CApplication::IsInstanceRunning())
        theApp.ExitInstance();
}

// Both this and containerAt expect a non-null position that still belongs to the list, so callers
// test the position first.
CDevice *deviceAt(POSITION pos) { return theApp.m_listDevices.GetAt(pos); }

CContainer *containerAt(const CDevice &device, POSITION pos) { return device.GetContainers().GetAt(pos); }

// Handles are the objects' own numbers, never positions: a handle kept
// across a refresh or a deletion then names nothing, instead of freed
// memory or whatever entry took that memory since.
template <typename T> void *handleAt(const CList<T *> &list, POSITION pos)
{
    // GetAt needs a real position, so the end of a list or a failed search, both a null position,
    // becomes a null handle here. That lets callers pass on a search result unchecked.
    return pos ? reinterpret_cast<void *>(list.GetAt(pos)->GetHandle()) : nullptr;
}

// The position of the live entry a handle names; null for none.
template <typename T> POSITION positionOf(const CList<T *> &list, void *handle)
{
    if (handle)
        for (POSITION pos = list.GetHeadPosition(); pos;) {
            // GetNext returns the current entry and moves pos on in one step, so the position has
            // to be saved first or the function would return the one after the match.
            POSITION here = pos;
            if (list.GetNext(pos)->GetHandle() == reinterpret_cast<uintptr_t>(handle))
                return here;
        }
    // A null handle and a number that no entry carries end alike. The handle is only compared as a
    // number and not dereferenced, which is what makes a stale one harmless to look up.
    return nullptr;
}

// The device of a live handle; null (error 87 set) for a null or stale one.
CDevice *liveDevice(void *handle)
{
    if (POSITION pos = positionOf(theApp.m_listDevices, handle))
        return theApp.m_listDevices.GetAt(pos);
    edo_SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

// The container of a live pair of handles; null (error 87 set) otherwise.
CContainer *liveContainer(void *device, void *container, CDevice **owner = nullptr)
{
    CDevice *d = liveDevice(device);
    if (!d)
        return nullptr;
    // The container is sought only in the list of the device given, so a live container handle
    // paired with another device's handle is refused. The list is not read in here: a container
    // handle can only have come from a list that was already filled.
    POSITION pos = positionOf(d->GetContainers(), container);
    if (!pos) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The owner is written only on success; callers start it as null and use it only after
    // checking the returned container.
    if (owner)
        *owner = d;
    return d->GetContainers().GetAt(pos);
}

// The first component of a full container name. formatPath writes it and edo_ContainerFindByPath
// matches against it, so changing a text here breaks names that callers have kept. A type without
// a prefix yields a name starting with '/', which edo_ContainerFindByPath answers with
// ERROR_PATH_NOT_FOUND.
const char *prefixOf(unsigned int type)
{
    switch (type) {
    case CDevice::TypePath:
        return "FS";
    case CDevice::TypePKCS11:
        return "PKCS11";
    case CDevice::TypeSCard:
        return "SCARD";
    default:
        return "";
    }
}

// Used only for the detailed trace in edo_ContainerGetNext; the texts do not take part in any
// search.
const char *containerLabel(unsigned int type)
{
    switch (type) {
    case CContainer::TypePKCS15:
        return "PKCS#15-new";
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

// Lets callers skip the work of preparing trace arguments when the category is off.
bool tracing(unsigned int category) { return (theApp.m_dwTraceMask & category) != 0; }

// Builds the device list; the outcome stays in errno.
unsigned int refreshDevices()
{
    // Cleared first, so that whatever GetLastError gives after the two GetDevices calls comes from
    // this refresh and not from an earlier call.
    SetLastError(ERROR_SUCCESS);
    // Every device handle given out before this point goes stale, and with the devices go their
    // containers' handles. Callers have to start again from edo_DeviceGetNext or one of the find
    // functions.
    CDevice::ClearListDevices(theApp.m_listDevices);
    theApp.Trace(CApplication::TraceProgress, theApp.TraceTab(+1), "Обновление списка устройств...");
    // Card devices are reached through their own calls, never listed here.
    CDevicePath::GetDevices(theApp.m_listDevices);
    CDevicePKCS11::GetDevices(theApp.m_listDevices);
    // Set whatever the outcome, so a refresh that failed or found nothing is not repeated by
    // ensureDevices; another attempt takes an explicit edo_DeviceRefreshList.
    theApp.m_dwFlags |= CApplication::FlagDevicesBuilt;
    // Saved before the closing trace and put back after it, because writing the trace may itself
    // change errno and hide the outcome of the refresh.
    unsigned int error = GetLastError();
    theApp.Trace(CApplication::TraceProgress, theApp.TraceTab(-1), "...найдено устройств: %u", theApp.m_listDevices.GetCount());
    SetLastError(error);
    return theApp.m_listDevices.GetCount();
}

void ensureDevices()
{
    // The flag decides, not the count: an empty list that has been built stays empty, and the
    // devices are not searched again on each call.
    if (!(theApp.m_dwFlags & CApplication::FlagDevicesBuilt))
        refreshDevices();
}

void ensureContainers(const CDevice &device)
{
    // Containers are read on first need, device by device, so listing devices alone does not cost
    // a read of each one's containers.
    if (!(device.GetFlags() & CDevice::FlagContainersListed))
        device.RefreshListContainers();
}

// The full container name into a buffer of EDO_FULL_NAME_SIZE bytes.
void formatPath(const CDevice &device, const CContainer &container, char *out)
{
    // The result has three parts, such as FS/<device CRC>/<container CRC>, and
    // edo_ContainerFindByPath takes it apart again. snprintf cuts a longer name to the buffer size
    // and still terminates it.
    snprintf(out, EDO_FULL_NAME_SIZE, "%s/%s/%s", prefixOf(device.GetType()), device.GetCRC(), container.GetCRC());
}

// The component of text that starts at *at, up to '/' or the end; *at
// moves past the separator.
CStringA nextComponent(const char *&at)
{
    // With "FS/AB12/CD34" successive calls give "FS", "AB12" and "CD34". After the last one *at
    // rests on the terminating zero, so further calls give empty strings instead of reading past
    // the end.
    const char *slash = strchr(at, '/');
    CStringA component = slash ? CStringA(at, static_cast<int>(slash - at)) : CStringA(at);
    at = slash ? slash + 1 : at + strlen(at);
    return component;
}

// True when component, compared over its own length without regard to
// case, agrees with the beginning of text.
bool beginsWith(const char *text, const CStringA &component)
{
    // The component may be an abbreviation: "pk" agrees with "PKCS11", while "PKCS11X" does not
    // because it is longer than the text. An empty component agrees with everything, so callers
    // have to rule it out before asking.
    size_t n = static_cast<size_t>(component.GetLength());
    return n <= strlen(text) && strncasecmp(text, component, n) == 0;
}

// A name that reads completely as a decimal number from 0 to 1000 (leading
// white space and a sign allowed; an empty name reads as 0).
bool isNumberedName(const char *name)
{
    // strtol reports overflow only through errno and does not reset it, so an old ERANGE would
    // reject a good name. This also wipes the error that the refresh functions leave in errno, so
    // read that one before calling here.
    errno = 0;
    char *end = nullptr;
    long value = strtol(name, &end, 10);
    // The end check refuses trailing characters: "17" is accepted, "12a" stops at 'a' and is not.
    // "1001" and "-1" read completely but fail the range test below.
    if (errno == ERANGE || *end != 0)
        return false;
    return value >= 0 && value <= kMaxNumberedContainer;
}

// The application's PIN source seen as the devices' PIN hook.
int GetPINCode(const char *device_name, CStringA &pin)
{
    // Emptied before anything can fail, so a caller that ignores the result does not go on with an
    // earlier PIN.
    pin.Empty();
    // Non-zero means that no PIN was obtained; zero is the only success value, here as for the
    // application's callback.
    if (!g_pfnGetPINCode)
        return 1;
    // Zero-filled, so that a callback reporting more characters than it wrote exposes zero bytes
    // and not old stack contents. length goes in as the capacity and comes back as the count; a
    // returned 300 is cut to 256.
    char buffer[kPINBufferSize] = {};
    unsigned int length = kPINBufferSize;
    int result = g_pfnGetPINCode(g_n64UserData, device_name, buffer, &length);
    // The callback's count is not trusted beyond the buffer it was given.
    if (result == 0)
        pin = CStringA(buffer, static_cast<int>(length < kPINBufferSize ? length : kPINBufferSize));
    // A plain memset on a local about to go out of scope may be optimised away; explicit_bzero is
    // not. It runs on failure too, since the callback may have written part of a PIN before giving
    // up.
    explicit_bzero(buffer, sizeof buffer);
    return result;
}

// Copies data into a malloc block, the kind edo_Free expects. At least one byte is requested even
// for empty data, so a null result can only mean lack of memory. The caller owns the block.
void *copyOut(const void *data, size_t length)
{
    void *copy = malloc(length ? length : 1);
    if (copy && length)
        memcpy(copy, data, length);
    return copy;
}

// One row of the tables below, searched by lookupText from the top; if a code appeared twice, the
// first row would win.
struct STextRow {
    unsigned int code;
    const char *text;
};

// Keyed by the low 24 bits of an error code whose top byte marks it as coming from a PKCS#11
// library; edo_GetErrorDescription strips that byte before looking here.
const STextRow kPKCS11Texts[] = {
    {0x30, "Ошибка устройства"},
    {0x31, "Недостаточно свободного места на устройстве"},
    {0x32, "Устройство изъято"},
    {0x54, "Метод PKCS#11 библиотеки не поддерживается"},
    {0xE0, "Устройство отсутсвует"},
    {0x100, "Сессия пользователя уже открыта"},
    {0x102, "ПИН-код не инициализирован"},
};

// Consulted before strerror_r, because these numbers follow another scheme than errno.
// ERROR_INVALID_PARAMETER, for one, is 87, which Linux would describe as "Too many users".
const STextRow kErrorTexts[] = {
    {ERROR_INVALID_FUNCTION, "Неверная функция"},
    {ERROR_FILE_NOT_FOUND, "Не удается найти указанный файл"},
    {ERROR_PATH_NOT_FOUND, "Не удается найти указанный путь"},
    {ERROR_ACCESS_DENIED, "Отказано в доступе"},
    {ERROR_INVALID_DATA, "Недопустимые данные"},
    {ERROR_OUTOFMEMORY, "Недостаточно ресурсов памяти для завершения операции"},
    {ERROR_FILE_EXISTS, "Файл существует"},
    {ERROR_INVALID_PARAMETER, "Параметр задан неверно"},
    {ERROR_INTERNAL_ERROR, "Внутренняя ошибка"},
    {ERROR_SCARD_NO_ROOM, "Недостаточно свободного места на устройстве"},
    {ERROR_SCARD_WRONG_PIN, "Введенный PIN-код неправилен"},
    {ERROR_SCARD_PIN_BLOCKED, "ПИН-код заблокирован"},
};

// The table's length is deduced from the array, so rows can be added without keeping a count in
// step. A null result tells the caller to fall back to a general text.
template <size_t N> const char *lookupText(const STextRow (&table)[N], unsigned int code)
{
    for (const STextRow &row : table)
        if (row.code == code)
            return row.text;
    return nullptr;
}

// Appends what a creation handed back; its handle, or null.
void *adoptContainer(CDevice &device, unsigned int result, CContainer *created)
{
    // The position stays null if the device produced no container or the list could not take it,
    // and handleAt turns that into the null handle returned.
    POSITION pos = nullptr;
    if (created) {
        // From here the list owns the object. If AddTail fails nobody does, so it is deleted and
        // the device's own result is replaced by ERROR_OUTOFMEMORY.
        pos = device.GetContainers().AddTail(created);
        if (!pos) {
            delete created;
            result = ERROR_OUTOFMEMORY;
        }
    }
    edo_SetLastError(result);
    return handleAt(device.GetContainers(), pos);
}

} // namespace

extern "C" {

// Starts the application object on first use and clears both error values. The nested call from
// InitInstance ends only because IsInstanceRunning is already true by then; were it still false,
// the two would call each other without end. On a running instance just the errors are reset, and
// the lists stay as they are.
unsigned int edo_Initialize(void)
{
    if (!CApplication::IsInstanceRunning())
        theApp.InitInstance(); // calls back here once it has run
    SetLastError(ERROR_SUCCESS);
    g_lastError.store(0, std::memory_order_relaxed);
    return 0;
}

// Drops the devices, search paths, module list and PKCS#11 application names, which makes all
// handles stale. It does not itself end the application instance. Until an explicit refresh,
// edo_DeviceGetCount then answers 0 without searching.
void edo_Finalize(void)
{
    SetLastError(ERROR_SUCCESS);
    CDevice::ClearListDevices(theApp.m_listDevices);
    theApp.m_listPaths.RemoveAll();
    theApp.m_listPKCS11.RemoveAll();
    CDevicePKCS11::s_astrApplication.Empty();
    CDevicePKCS11::s_astrApplication2.Empty();
    // Empty but built: only an explicit refresh fills it again.
    theApp.m_dwFlags |= CApplication::FlagDevicesBuilt;
    edo_SetLastError(GetLastError());
}

void edo_Free(void *block)
{
    // Only blocks allocated for the caller belong here, such as those from edo_GetParameterValue,
    // edo_DeviceGetInfo, edo_ContainerGetPath and edo_ContainerGetKeyData. Names, IDs and the data
    // from edo_ContainerGetInfo are not separate blocks, and passing one would corrupt the heap.
    if (!block)
        return;
    // Key data and PINs pass through these blocks: wipe whatever it was.
    explicit_bzero(block, malloc_usable_size(block));
    free(block);
}

// Relaxed order guarantees the number alone; it does not make other data written before it visible
// to another thread.
void edo_SetLastError(unsigned int code) { g_lastError.store(code, std::memory_order_relaxed); }

unsigned int edo_GetLastError(void) { return g_lastError.load(std::memory_order_relaxed); }

// Turns a code into text, trying the PKCS#11 table, the table of own codes and finally the
// system's message. The text lives in one shared string of theApp, so the next call overwrites it:
// a caller that needs two descriptions at once has to copy the first.
const char *edo_GetErrorDescription(unsigned int code)
{
    CStringA &text = theApp.m_strErrorDescription;
    // The top byte selects the table. kErrorPKCS11Base plus 0x32 gives low = 0x32 and its table
    // text; plus 0x05, which has no row, it gives the general message with "5 (0x00000005)".
    if ((code & 0xFF000000u) == kErrorPKCS11Base) {
        unsigned int low = code & 0x00FFFFFFu;
        const char *known = lookupText(kPKCS11Texts, low);
        if (known)
            text = known;
        else
            text.Format("Ошибка метода PKCS#11 библиотеки, код: %lu (0x%08X)", static_cast<unsigned long>(low), low);
    } else {
        const char *known = lookupText(kErrorTexts, code);
        if (known) {
            text = known;
        } else {
            char buffer[256];
            // This is the GNU form of strerror_r, which returns the text and may leave buffer
            // unused, so the returned pointer has to be read and not the buffer.
            const char *system = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
            text = system ? system : "";
        }
    }
    text.Trim();
    return text;
}

void edo_SetParameterValue(const char *name, const char *value)
{
    // An empty value is accepted, a null one is not; the name has to be non-empty.
    if (!name || !*name || !value) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return;
    }
    theApp.SetParameterValue(name, value);
    edo_SetLastError(ERROR_SUCCESS);
}

char *edo_GetParameterValue(const char *name)
{
    if (!name || !*name) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    CStringA value;
    // An unknown name is reported as ERROR_NO_MORE_ITEMS, which lets the caller tell it from a bad
    // argument or lack of memory, all three of which return null.
    if (!theApp.GetParameterValue(name, value)) {
        edo_SetLastError(ERROR_NO_MORE_ITEMS);
        return nullptr;
    }
    // One byte more than the length, so the terminating zero is copied too. The caller releases
    // the copy with edo_Free.
    auto *copy = static_cast<char *>(copyOut(static_cast<const char *>(value), static_cast<size_t>(value.GetLength()) + 1));
    edo_SetLastError(copy ? ERROR_SUCCESS : ERROR_OUTOFMEMORY);
    return copy;
}

void edo_SetCallback_GetPINCode(edo_GetPINCode_F callback, unsigned long user_word)
{
    g_pfnGetPINCode = callback;
    g_n64UserData = user_word;
    // Devices are given the adapter GetPINCode and not the application's function, whose signature
    // differs. A null callback removes the hook altogether, so devices can see that there is no
    // PIN source.
    CDevice::s_pfnGetPINCode = callback ? GetPINCode : nullptr;
}

void edo_DeviceAddPath(const char *folder) { theApp.AddKeyFolder(folder); }

void edo_DeviceAddPKCS11(const char *module) { theApp.AddPKCS11Module(module); }

unsigned int edo_DeviceRefreshList(void)
{
    unsigned int count = refreshDevices();
    // Carries the outcome that refreshDevices kept in errno over to the value edo_GetLastError
    // reads.
    edo_SetLastError(GetLastError());
    return count;
}

unsigned int edo_DeviceGetCount(void)
{
    ensureDevices();
    return theApp.m_listDevices.GetCount();
}

// Walks the list one handle at a time: null asks for the first device, a handle for the one after
// it, and null comes back after the last. The function itself sets the last error only for a stale
// handle, so reset it before the loop to tell a broken walk from a finished one.
void *edo_DeviceGetNext(void *device)
{
    ensureDevices();
    POSITION pos = theApp.m_listDevices.GetHeadPosition();
    if (device) {
        pos = positionOf(theApp.m_listDevices, device);
        if (!pos) {
            edo_SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        theApp.m_listDevices.GetNext(pos);
    }
    if (tracing(CApplication::TraceCalls)) {
        if (pos) {
            CDevice *next = deviceAt(pos);
            theApp.Trace(CApplication::TraceCalls, theApp.m_nTraceTab, "DeviceGetNext: '%s' [%s]", static_cast<const char *>(next->GetName()),
                         next->GetCRC());
        } else if (!device) {
            // Logged only when the walk was started with null, so the ordinary end of a walk does
            // not appear as "no devices".
            theApp.Trace(CApplication::TraceCalls, theApp.m_nTraceTab, "DeviceGetNext: ...нет ни одного устройства...");
        }
    }
    return handleAt(theApp.m_listDevices, pos);
}

const char *edo_DeviceGetID(void *device)
{
    CDevice *d = liveDevice(device);
    if (!d)
        return "";
    edo_SetLastError(ERROR_SUCCESS);
    return d->GetCRC();
}

void *edo_DeviceFind(const char *id)
{
    if (!id) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ensureDevices();
    // Kept for the whole call, so that the opening TraceTab(+1) and the closing TraceTab(-1) are
    // either both made or both skipped; otherwise the trace indentation would drift.
    const bool trace = tracing(CApplication::TraceCalls);
    if (trace)
        theApp.Trace(CApplication::TraceCalls, theApp.TraceTab(+1), "Поиск устройства '%s'...", id);
    POSITION found = nullptr;
    for (POSITION pos = theApp.m_listDevices.GetHeadPosition(); pos && !found;) {
        POSITION here = pos;
        // The full ID has to match, ignoring case; abbreviations are accepted only by
        // edo_ContainerFindByPath. The loop stops at the first match.
        if (strcasecmp(theApp.m_listDevices.GetNext(pos)->GetCRC(), id) == 0)
            found = here;
    }
    unsigned int error = found ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
    if (trace) {
        if (found)
            theApp.Trace(CApplication::TraceCalls, theApp.TraceTab(-1), "...найдено устройство '%s'",
                         static_cast<const char *>(deviceAt(found)->GetName()));
        else
            theApp.Trace(CApplication::TraceCalls, theApp.TraceTab(-1), "...устройство не найдено, код ошибки: %u (0x%08X)", error, error);
    }
    edo_SetLastError(error);
    return handleAt(theApp.m_listDevices, found);
}

unsigned int edo_DeviceGetType(void *device)
{
    CDevice *d = liveDevice(device);
    if (!d)
        return 0;
    edo_SetLastError(ERROR_SUCCESS);
    return d->GetType();
}

const char *edo_DeviceGetName(void *device)
{
    CDevice *d = liveDevice(device);
    if (!d)
        return "";
    edo_SetLastError(ERROR_SUCCESS);
    return d->GetNameText();
}

edo_DeviceInfo_S *edo_DeviceGetInfo(void *device)
{
    CDevice *d = liveDevice(device);
    if (!d)
        return nullptr;
    // Zeroed, so fields that GetInfo leaves alone read as 0. The block goes to the caller, who
    // releases it with edo_Free.
    auto *info = static_cast<edo_DeviceInfo_S *>(calloc(1, sizeof(edo_DeviceInfo_S)));
    if (!info) {
        edo_SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    info->nSize = sizeof(edo_DeviceInfo_S);
    // The block is returned even if GetInfo reports an error, so a non-null result is not proof of
    // success; edo_GetLastError tells.
    edo_SetLastError(d->GetInfo(*info));
    return info;
}

unsigned int edo_DeviceLogout(void *device)
{
    CDevice *d = liveDevice(device);
    unsigned int result = d ? d->Logout() : ERROR_INVALID_PARAMETER;
    edo_SetLastError(result);
    return result;
}

void *edo_ContainerCreate(void *device, const char *name, const unsigned char *key_data, unsigned int key_length,
                          const unsigned char *info, unsigned int info_length)
{
    if (!key_data) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    CDevice *d = liveDevice(device);
    if (!d)
        return nullptr;
    // Read first, so that the new entry survives as the list's last one.
    ensureContainers(*d);
    CContainer *created = nullptr;
    // An absent optional block is passed with length 0 whatever the caller stated, so that the
    // device does not get a null pointer with a non-zero length. A null name becomes an empty one.
    unsigned int result = d->CreateContainer(name ? name : "", key_data, key_length, info, info ? info_length : 0, created);
    return adoptContainer(*d, result, created);
}

void *edo_ContainerCProCreate(void *device, const char *name, const unsigned char *primary, unsigned int primary_length,
                              const unsigned char *primary2, unsigned int primary2_length, const unsigned char *masks,
                              unsigned int masks_length, const unsigned char *masks2, unsigned int masks2_length,
                              const unsigned char *name_part, unsigned int name_part_length)
{
    // Only the first primary block and the first mask block are required; primary2, masks2 and
    // name_part may be null and then count as empty.
    if (!primary || !masks) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    CDevice *d = liveDevice(device);
    if (!d)
        return nullptr;
    // The list is read before the creation for the same reason as in edo_ContainerCreate:
    // adoptContainer appends to it afterwards.
    ensureContainers(*d);
    CContainer *created = nullptr;
    unsigned int result = d->CreateCProContainer(name ? name : "", primary, primary_length, primary2, primary2 ? primary2_length : 0,
                                                 masks, masks_length, masks2, masks2 ? masks2_length : 0, name_part,
                                                 name_part ? name_part_length : 0, created);
    return adoptContainer(*d, result, created);
}

void *edo_ContainerVQRCreate(void *device, const char *name, const unsigned char *key_data, unsigned int key_length)
{
    if (!key_data) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    CDevice *d = liveDevice(device);
    if (!d)
        return nullptr;
    ensureContainers(*d);
    CContainer *created = nullptr;
    unsigned int result = d->CreateVQRContainer(name ? name : "", key_data, key_length, created);
    return adoptContainer(*d, result, created);
}

unsigned int edo_ContainerRefreshList(void *device)
{
    CDevice *d = liveDevice(device);
    if (!d)
        return 0;
    SetLastError(ERROR_SUCCESS);
    // Rereads the list even if it was read before; container handles of this device should be
    // fetched anew afterwards.
    d->RefreshListContainers();
    edo_SetLastError(GetLastError());
    return d->GetContainers().GetCount();
}

void *edo_ContainerGetNext(void *device, void *container)
{
    CDevice *d = liveDevice(device);
    if (!d)
        return nullptr;
    SetLastError(ERROR_SUCCESS);
    ensureContainers(*d);
    // Taken at once, before the list walk and the traces can disturb errno. It is 0 when the list
    // had already been read, and otherwise tells how the reading went, so even a non-null handle
    // can come with an error.
    unsigned int error = GetLastError();
    POSITION pos = d->GetContainers().GetHeadPosition();
    if (container) {
        pos = positionOf(d->GetContainers(), container);
        if (!pos) {
            edo_SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        d->GetContainers().GetNext(pos);
    }
    if (tracing(CApplication::TraceCalls)) {
        if (pos) {
            const CContainer *c = containerAt(*d, pos);
            // The level is raised around the container's lines and lowered again at the end of
            // this branch; a return added in between would leave the indentation shifted.
            theApp.TraceTab(+1);
            const unsigned int tab = theApp.m_nTraceTab;
            theApp.Trace(CApplication::TraceCalls, tab, "ContainerGetNext( '%s' ): '%s' [%s]", static_cast<const char *>(d->GetName()),
                         c->GetName(), c->GetCRC());
            if (tracing(CApplication::TraceDetails)) {
                CStringA certificate;
                if (c->GetCertificate())
                    certificate.Format("размер сертификата: %u байт", c->GetCertificateLength());
                else
                    certificate = "сертификат отсутствует";
                theApp.Trace(CApplication::TraceDetails, tab + 1, "%s, %s", containerLabel(c->GetType()),
                             static_cast<const char *>(certificate));
            }
            theApp.TraceTab(-1);
        } else if (!container) {
            theApp.Trace(CApplication::TraceCalls, theApp.m_nTraceTab, "ContainerGetNext( '%s' ): ...нет ни одного контейнера...",
                         static_cast<const char *>(d->GetName()));
        }
    }
    edo_SetLastError(error);
    return handleAt(d->GetContainers(), pos);
}

const char *edo_ContainerGetID(void *device, void *container)
{
    const CContainer *c = liveContainer(device, container);
    if (!c)
        return "";
    edo_SetLastError(ERROR_SUCCESS);
    return c->GetCRC();
}

void *edo_ContainerFind(void *device, const char *id)
{
    // With a null id the device is not even looked up, and both cases end in the same error 87.
    CDevice *d = id ? liveDevice(device) : nullptr;
    if (!d) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool trace = tracing(CApplication::TraceCalls);
    if (trace)
        theApp.Trace(CApplication::TraceCalls, theApp.TraceTab(+1), "Поиск контейнера '%s' для устройства '%s'...", id,
                     static_cast<const char *>(d->GetName()));
    ensureContainers(*d);
    POSITION found = nullptr;
    for (POSITION pos = d->GetContainers().GetHeadPosition(); pos && !found;) {
        POSITION here = pos;
        if (strcasecmp(d->GetContainers().GetNext(pos)->GetCRC(), id) == 0)
            found = here;
    }
    // A missing container is ERROR_FILE_NOT_FOUND while a missing device, in edo_DeviceFind, is
    // ERROR_PATH_NOT_FOUND, so the two searches can be told apart by code.
    unsigned int error = found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    if (trace) {
        if (found)
            theApp.Trace(CApplication::TraceCalls, theApp.TraceTab(-1), "...найден контейнер '%s'",
                         containerAt(*d, found)->GetName());
        else
            theApp.Trace(CApplication::TraceCalls, theApp.TraceTab(-1), "...контейнер не найден, код ошибки: %u (0x%08X)", error, error);
    }
    edo_SetLastError(error);
    return handleAt(d->GetContainers(), found);
}

const char *edo_ContainerGetName(void *device, void *container)
{
    const CContainer *c = liveContainer(device, container);
    if (!c)
        return "";
    edo_SetLastError(ERROR_SUCCESS);
    return c->GetName();
}

unsigned int edo_ContainerGetType(void *device, void *container)
{
    const CContainer *c = liveContainer(device, container);
    if (!c)
        return 0;
    edo_SetLastError(ERROR_SUCCESS);
    return c->GetType();
}

// Takes the first container with a numeric name on a device whose type is in the mask and whose
// label matches exactly, case included, and returns its full name in a block for edo_Free. List
// order decides between several candidates.
char *edo_ContainerGetPathForVQRCont(const char *device_label, const int *, const unsigned int *type_mask, char **device_id)
{
    if (!device_label || !type_mask) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ensureDevices();
    const CDevice *device = nullptr;
    const CContainer *taken = nullptr;
    for (POSITION pos = theApp.m_listDevices.GetHeadPosition(); pos && !taken;) {
        const CDevice *d = theApp.m_listDevices.GetNext(pos);
        // The mask is tested bit by bit, so one call can admit several device types. Both tests
        // come before ensureContainers, which spares devices that do not qualify a reading of
        // their containers.
        if (!(d->GetType() & *type_mask) || strcmp(d->GetDeviceLabel(), device_label) != 0)
            continue;
        ensureContainers(*d);
        for (POSITION c = d->GetContainers().GetHeadPosition(); c && !taken;) {
            const CContainer *container = d->GetContainers().GetNext(c);
            if (isNumberedName(container->GetName())) {
                device = d;
                taken = container;
            }
        }
    }
    // Zeroed, so that a caller reading it after a miss finds an empty text.
    auto *path = static_cast<char *>(calloc(1, EDO_FULL_NAME_SIZE));
    if (!path) {
        edo_SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    if (!taken) {
        edo_SetLastError(ERROR_OUTOFMEMORY);
        return path;
    }
    // Written only on a hit, so the caller should preset it. It receives the pointer GetCRC
    // returned and not a copy made here; do not write through it or pass it to edo_Free.
    if (device_id)
        *device_id = const_cast<char *>(device->GetCRC());
    formatPath(*device, *taken, path);
    edo_SetLastError(ERROR_SUCCESS);
    return path;
}

char *edo_ContainerGetPath(void *device, void *container)
{
    CDevice *d = nullptr;
    const CContainer *c = liveContainer(device, container, &d);
    if (!c)
        return nullptr;
    auto *path = static_cast<char *>(calloc(1, EDO_FULL_NAME_SIZE));
    if (!path) {
        edo_SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    formatPath(*d, *c, path);
    edo_SetLastError(ERROR_SUCCESS);
    return path;
}

// Takes a full name apart and finds the device first, then the container. It can succeed halfway:
// "FS/AB12" with a matching device sets *device, leaves *container null and returns
// ERROR_FILE_NOT_FOUND, while an unknown device gives ERROR_PATH_NOT_FOUND and two nulls.
unsigned int edo_ContainerFindByPath(const char *fqcn, void **device, void **container)
{
    if (!fqcn || !device || !container) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    *device = nullptr;
    *container = nullptr;
    ensureDevices();
    const char *at = fqcn;
    CStringA kind = nextComponent(at);
    unsigned int bit = 0;
    if (!kind.IsEmpty()) {
        const unsigned int types[] = {CDevice::TypePath, CDevice::TypePKCS11, CDevice::TypeSCard};
        // Each component may be shortened, so "p" selects PKCS11 and "s" SCARD. The first type
        // that agrees is kept.
        for (unsigned int type : types)
            if (!bit && beginsWith(prefixOf(type), kind))
                bit = type;
    }
    POSITION found = nullptr;
    if (bit) {
        CStringA id = nextComponent(at);
        // An empty ID is excluded here, as beginsWith would accept it for any device. With an
        // abbreviation that fits several devices the first in the list is taken, and the others
        // are not tried even if the container is missing from it.
        for (POSITION pos = theApp.m_listDevices.GetHeadPosition(); pos && !found && !id.IsEmpty();) {
            POSITION here = pos;
            const CDevice *d = theApp.m_listDevices.GetNext(pos);
            if ((d->GetType() & bit) && beginsWith(d->GetCRC(), id))
                found = here;
        }
    }
    unsigned int result = ERROR_PATH_NOT_FOUND;
    if (found) {
        *device = handleAt(theApp.m_listDevices, found);
        result = ERROR_FILE_NOT_FOUND;
        CDevice *d = deviceAt(found);
        CStringA id = nextComponent(at);
        if (!id.IsEmpty()) {
            ensureContainers(*d);
            for (POSITION pos = d->GetContainers().GetHeadPosition(); pos;) {
                POSITION here = pos;
                if (beginsWith(d->GetContainers().GetNext(pos)->GetCRC(), id)) {
                    *container = handleAt(d->GetContainers(), here);
                    result = ERROR_SUCCESS;
                    break;
                }
            }
        }
    }
    edo_SetLastError(result);
    return result;
}

// Searches all listed devices in order for a container whose stored information holds this public
// key, and stops at the first match. Each device not yet read has its containers read on the way,
// so the first call can be slow.
unsigned int edo_ContainerFindByPublicKey(const unsigned char *key, unsigned int key_length, void **device, void **container)
{
    if (!key || !device || !container) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    *device = nullptr;
    *container = nullptr;
    ensureDevices();
    for (POSITION pos = theApp.m_listDevices.GetHeadPosition(); pos;) {
        POSITION devicePos = pos;
        const CDevice *d = theApp.m_listDevices.GetNext(pos);
        ensureContainers(*d);
        for (POSITION c = d->GetContainers().GetHeadPosition(); c;) {
            POSITION here = c;
            const CContainer *candidate = d->GetContainers().GetNext(c);
            CContainer::SInfo info;
            // A container without information, or with information that cannot be parsed, is
            // passed over and does not end the search.
            if (!candidate->GetInfo() || !CContainer::ParseContainerInfo(candidate->GetInfo(), candidate->GetInfoLength(), info))
                continue;
            // Lengths are compared first, so memcmp does not read beyond the shorter key.
            if (info.publicKey && info.publicKeyLength == key_length && memcmp(info.publicKey, key, key_length) == 0) {
                *device = handleAt(theApp.m_listDevices, devicePos);
                *container = handleAt(d->GetContainers(), here);
                edo_SetLastError(ERROR_SUCCESS);
                return ERROR_SUCCESS;
            }
        }
    }
    edo_SetLastError(ERROR_FILE_NOT_FOUND);
    return ERROR_FILE_NOT_FOUND;
}

// Gives one part of the container's information: 0 is the whole block, 1 to 5 are fields found by
// their tag path. The result points into the container's own block, so it must not be freed and
// does not outlive that container.
const unsigned char *edo_ContainerGetInfo(void *device, void *container, unsigned int part, unsigned int *length)
{
    if (!length || part >= 6) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const CContainer *c = liveContainer(device, container);
    if (!c)
        return nullptr;
    const unsigned char *block = c->GetInfo();
    *length = c->GetInfoLength();
    // A container without information gives null with ERROR_SUCCESS, unlike a block lacking the
    // requested field, which gives null with ERROR_INVALID_DATA.
    if (part == 0 || !block) {
        edo_SetLastError(ERROR_SUCCESS);
        return part == 0 ? block : nullptr;
    }
    // Indexed by part; the limit of 6 checked at the top has to change together with this table.
    // Entry 0 is a placeholder, since part 0 has already returned.
    static const char *const paths[] = {nullptr, "30/0C", "30/30", "30/30/30", "30/30/03", "30/03"};
    const unsigned long end = c->GetInfoLength();
    unsigned long t, vo, vl;
    const unsigned char *out = nullptr;
    unsigned long size = 0;
    if (CTlv::FindField(block, 0, end, paths[part], t, vo, vl, nullptr)) {
        // t is the offset of the tag, vo that of the value and vl the value's length. These two
        // parts are returned with their header: t = 10, vo = 12, vl = 20 gives 22 bytes from
        // offset 10. Parts 1 and 5 give the bare value, 20 bytes from offset 12.
        if (part == 2 || part == 3) {
            out = block + t;
            size = vo + vl - t;
        } else if (part == 4) {
            // The field is a DER BIT STRING, whose first value byte counts unused bits, so the
            // content starts at vo + 1. If that is an OCTET STRING, its value is returned: for the
            // value 00 04 40 and 64 more bytes, vl is 67 and the result is the last 64.
            if (vl >= 2 && block[vo + 1] == 0x04) {
                unsigned long ko, kl;
                if (CTlv::FindField(block, vo + 1, vo + vl, "04", t, ko, kl, nullptr)) {
                    out = block + ko;
                    size = kl;
                }
            } else if (vl >= 2 && block[vo + 1] == 0x30) {
                // A SEQUENCE is returned whole, header included, less only the unused-bits byte.
                // With any other tag, or fewer than 2 bytes, out stays null and the call ends in
                // ERROR_INVALID_DATA.
                out = block + vo + 1;
                size = vl - 1;
            }
        } else {
            out = block + vo;
            size = vl;
        }
    }
    *length = out ? static_cast<unsigned int>(size) : 0;
    edo_SetLastError(out ? ERROR_SUCCESS : ERROR_INVALID_DATA);
    return out;
}

const unsigned char *edo_ContainerGetCryptoProInfo(void *device, void *container, unsigned int *length)
{
    if (!length) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const CContainer *c = liveContainer(device, container);
    if (!c)
        return nullptr;
    // Other container types are refused outright with length 0, so a null result here comes with
    // error 87.
    if (c->GetType() != CContainer::TypeCryptoPro) {
        *length = 0;
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *length = c->GetExtDataLength();
    edo_SetLastError(ERROR_SUCCESS);
    return c->GetExtData();
}

const unsigned char *edo_ContainerGetCertificate(void *device, void *container, unsigned int *length)
{
    if (!length) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const CContainer *c = liveContainer(device, container);
    if (!c)
        return nullptr;
    *length = c->GetCertificate() ? c->GetCertificateLength() : 0;
    // A container without a certificate is not an error: the result is null, the length 0 and the
    // code ERROR_SUCCESS.
    edo_SetLastError(ERROR_SUCCESS);
    return c->GetCertificate();
}

unsigned int edo_ContainerPutCertificate(void *device, void *container, const unsigned char *certificate, unsigned int length)
{
    unsigned int result = ERROR_INVALID_PARAMETER;
    CDevice *d = nullptr;
    // A null certificate skips the handle lookup and leaves result at error 87, the same code a
    // stale handle gives.
    CContainer *c = certificate ? liveContainer(device, container, &d) : nullptr;
    if (c)
        result = d->WriteCertificate(certificate, length, *c);
    edo_SetLastError(result);
    return result;
}

unsigned int edo_ContainerGetKeyData(void *device, void *container, unsigned char **data, unsigned int *length)
{
    // Both outputs are cleared before any check, so they hold null and 0 on every failure and the
    // caller can pass the pointer to edo_Free regardless.
    if (data)
        *data = nullptr;
    if (length)
        *length = 0;
    CDevice *d = nullptr;
    const CContainer *c = data && length ? liveContainer(device, container, &d) : nullptr;
    if (!c) {
        edo_SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    unsigned char *read = nullptr;
    unsigned int size = 0;
    // ReadKeyData hands over an array that this function has to release with delete[], which
    // edo_Free cannot do; hence the copy below.
    unsigned int result = d->ReadKeyData(*c, read, size);
    if (result == ERROR_SUCCESS) {
        // Handed out as the library's block, so one edo_Free wipes and frees it.
        *data = static_cast<unsigned char *>(copyOut(read, size));
        if (*data)
            *length = size;
        else
            result = ERROR_OUTOFMEMORY;
    }
    // Done whatever the result, since a failed read may still have left an array. The wipe has to
    // come before delete[], after which the memory is no longer ours.
    if (read) {
        explicit_bzero(read, size);
        delete[] read;
    }
    edo_SetLastError(result);
    return result;
}

unsigned int edo_ContainerPutKeyData(void *device, void *container, const unsigned char *data, unsigned int length)
{
    unsigned int result = ERROR_INVALID_PARAMETER;
    CDevice *d = nullptr;
    const CContainer *c = data ? liveContainer(device, container, &d) : nullptr;
    if (c)
        result = d->WriteKeyData(*c, data, length);
    edo_SetLastError(result);
    return result;
}

unsigned int edo_ContainerDelete(void *device, void *container)
{
    unsigned int result = ERROR_INVALID_PARAMETER;
    CDevice *d = nullptr;
    if (CContainer *c = liveContainer(device, container, &d)) {
        // The device deletes its stored container first. If that fails, the list entry and the
        // handle stay valid and the call can be repeated.
        result = d->DeleteContainer(*c);
        if (result == ERROR_SUCCESS) {
            // Unlinked before the object is freed: positionOf reads the handle number of each
            // entry it passes, and would otherwise touch freed memory.
            d->GetContainers().RemoveAt(positionOf(d->GetContainers(), container));
            delete c;
        }
    }
    edo_SetLastError(result);
    return result;
}

// The initialisers are positional and must follow the field order of edo_FunctionList_S. Many
// entries share a signature, edo_DeviceGetID and edo_DeviceGetName for example, so swapping two of
// them compiles and silently calls the wrong function.
static const edo_FunctionList_S g_stFunctionList = {
    EDO_FUNCTION_LIST_SIZE,
    0,
    kVersion,
    edo_Initialize,
    edo_Finalize,
    edo_Free,
    edo_GetLastError,
    edo_GetErrorDescription,
    edo_SetParameterValue,
    edo_GetParameterValue,
    edo_SetCallback_GetPINCode,
    edo_GetCertificateProperties,
    edo_MakeContainerInfo,
    edo_GetContainerInfoProperties,
    edo_DeviceAddPath,
    edo_DeviceAddPKCS11,
    edo_DeviceRefreshList,
    edo_DeviceGetCount,
    edo_DeviceGetNext,
    edo_DeviceGetID,
    edo_DeviceFind,
    edo_DeviceGetType,
    edo_DeviceGetName,
    edo_DeviceGetInfo,
    edo_DeviceLogout,
    edo_ContainerCreate,
    edo_ContainerCProCreate,
    edo_ContainerVQRCreate,
    edo_ContainerRefreshList,
    edo_ContainerGetNext,
    edo_ContainerGetID,
    edo_ContainerFind,
    edo_ContainerGetName,
    edo_ContainerGetType,
    edo_ContainerGetPathForVQRCont,
    edo_ContainerGetPath,
    edo_ContainerFindByPath,
    edo_ContainerFindByPublicKey,
    edo_ContainerGetInfo,
    edo_ContainerGetCryptoProInfo,
    edo_ContainerGetCertificate,
    edo_ContainerPutCertificate,
    edo_ContainerGetKeyData,
    edo_ContainerPutKeyData,
    edo_ContainerDelete,
};

// The table is constant and static, so the pointer stays valid while the library is loaded and is
// not to be freed.
const edo_FunctionList_S *edo_GetFunctionList(void) { return &g_stFunctionList; }

} // extern "C"
