/*
 * Keeps one dynamically loaded storage library for the whole process and exposes its function
 * table as plain functions. A load opens the file, checks the table's size word and initialises
 * the library; until that succeeds the wrappers that need the table refuse with
 * STORAGE_NOT_LOADED. A typical wrapper takes the shared lock, tests the loaded flag, checks its
 * handles, calls one table entry and maps the answer to a StorageStatus. The functions that take a
 * full container name first resolve it to a device and container handle, then reuse the
 * handle-based wrappers or call the table directly. Results borrowed from the library are copied
 * before the lock is released.
 */
#include "storage_loader/storage_loader.h"

#include "log/log.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Raw library codes that StorageAppGetLastError translates. They are unsigned like the result of
// edo_GetLastError, so values from 0x80000000 up compare equal without a sign conversion.
constexpr unsigned int kErrorAccessDenied = 5;
constexpr unsigned int kErrorFileExists = 80;
constexpr unsigned int kErrorPKCS11DeviceMemory = 0x11000031u;
constexpr unsigned int kErrorSCardNoMemory = 0x80100006u;
constexpr unsigned int kErrorSCardWrongPIN = 0x8010002Au;
constexpr unsigned int kErrorSCardPINBlocked = 0x8010006Cu;
// What the placeholder PIN sources answer: the user cancelled.
constexpr int kPINCancelled = 1223;

// The table's checks: its size word and a clean start.
constexpr unsigned int kTableSize = EDO_FUNCTION_LIST_SIZE;

// These three change together under tableMutex. Once a load or unload has returned, either
// g_loaded is true and both pointers are set, or it is false and both are null. The wrappers test
// only g_loaded before using g_table, so a new path through the loader must keep this.
void *g_handle = nullptr;
const edo_FunctionList_S *g_table = nullptr;
bool g_loaded = false;

// The library's lists and error word are process-wide and unlocked; the TLS
// service calls in from two threads. Recursive: wrappers call wrappers.
std::recursive_mutex &tableMutex()
{
    // A function-local static is built on first use, so a wrapper called from another file's
    // static initialiser still finds a constructed mutex.
    static std::recursive_mutex mutex;
    return mutex;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// The two forms of the refusal line the wrappers write.
int notLoadedLine()
{
    vrt::log::error("Storage library is not loaded\n");
    return STORAGE_NOT_LOADED;
}

int notLoaded()
{
    vrt::log::error("Storage library is not loaded");
    return STORAGE_NOT_LOADED;
}

// Needs a loaded table and the lock held. It reads the library's current error word, so call it
// before any further table call that might replace the code being reported.
const char *describeLastError() { return g_table->edo_GetErrorDescription(g_table->edo_GetLastError()); }

// A malloc copy of a text; null when the text is empty or memory ran out.
char *copyText(const char *text)
{
    if (!text || !*text)
        return nullptr;
    // The copy comes from strdup, so it is released with free and outlives the library's own
    // buffer.
    return strdup(text);
}

void *copyBytes(const void *data, unsigned int length)
{
    // At least one byte is requested because malloc(0) may return null. A null result therefore
    // means only that memory ran out, and an empty block still gives a pointer that can be freed.
    void *copy = malloc(length ? length : 1);
    if (copy && length)
        memcpy(copy, data, length);
    return copy;
}

} // namespace

// Reports nothing to the caller, so isStorageLoaded tells whether it worked. Loading twice keeps
// the first library, even when the second call names another file.
void LoadStorageLibraryFrom(const char *file)
{
    Lock lock(tableMutex());
    if (g_loaded) {
        vrt::log::info("Storage library has already been loaded");
        return;
    }
    if (g_handle) {
        dlclose(g_handle);
        g_handle = nullptr;
    }
    // RTLD_NOW resolves every undefined symbol here, so a library with a missing dependency fails
    // at this call and not later in the middle of a storage operation.
    g_handle = dlopen(file, RTLD_NOW);
    if (!g_handle)
        return;
    auto entry = reinterpret_cast<const edo_FunctionList_S *(*)()>(dlsym(g_handle, "edo_GetFunctionList"));
    g_table = entry ? entry() : nullptr;
    unsigned int size = 0;
    // Only the first word of the table is read before its size is known to match. With no table,
    // size stays 0.
    if (g_table)
        memcpy(&size, g_table, sizeof size);
    // The order of the tests matters: edo_Initialize is reached through the table, so it may be
    // called only after the pointer and the size have been accepted. A wrong size means the
    // entries may lie at other offsets.
    if (g_table && size == kTableSize && g_table->edo_Initialize() == 0) {
        g_loaded = true;
        return;
    }
    // A library that failed its checks is not kept open: its code is not
    // to be called, and the next attempt opens it afresh.
    g_table = nullptr;
    dlclose(g_handle);
    g_handle = nullptr;
}

void LoadStorageLibrary() { LoadStorageLibraryFrom(kStorageLibraryFile); }

// Release library-made buffers before this call: afterwards StorageFreeBytes has no table to free
// them through. Pointers taken from StorageGetFunctionsPointerList also stop being valid.
void UnloadStorageLibrary()
{
    Lock lock(tableMutex());
    if (!g_loaded) {
        vrt::log::info("Storage library is already finalized or it is not started before");
        return;
    }
    // Finalising comes before dlclose because the code it runs is in the library being unmapped.
    g_table->edo_Finalize();
    dlclose(g_handle);
    g_handle = nullptr;
    g_table = nullptr;
    g_loaded = false;
}

bool isStorageLoaded() { return g_loaded; }

// Null while no library is loaded. Calls made directly through the returned table do not pass
// through tableMutex, unlike the wrappers.
const edo_FunctionList_S *StorageGetFunctionsPointerList() { return g_table; }

// Gives the library's raw code, not a StorageStatus; STORAGE_NOT_LOADED is the one value added
// here. Use StorageAppGetLastError for a translated result.
unsigned int StorageGetLastError()
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return static_cast<unsigned int>(notLoaded());
    return g_table->edo_GetLastError();
}

// The text belongs to the library and is not copied, so the caller must not free it. Null is
// returned when nothing is loaded.
const char *StorageGetLastErrorDescription()
{
    Lock lock(tableMutex());
    if (!g_loaded) {
        notLoaded();
        return nullptr;
    }
    return describeLastError();
}

// Translates the library's current error word, so ask right after the failure, before another
// library call can replace it. For example, raw 80 becomes STORAGE_CONTAINER_EXISTS (25), and raw
// 0 becomes STORAGE_SUCCESS (1), since the two scales use different values for success.
int StorageAppGetLastError()
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    const unsigned int code = g_table->edo_GetLastError();
    switch (code) {
    case 0:
        return STORAGE_SUCCESS;
    case kErrorAccessDenied:
        vrt::log::info("The access denied");
        return STORAGE_ACCESS_DENIED;
    case kErrorFileExists:
        vrt::log::info("Container with same name exists on device");
        return STORAGE_CONTAINER_EXISTS;
    // Two different raw codes share one answer, because the caller is told the same thing for
    // both: the device has no room.
    case kErrorPKCS11DeviceMemory:
    case kErrorSCardNoMemory:
        vrt::log::info("There is insufficient device space");
        return STORAGE_NO_ROOM;
    case kErrorSCardWrongPIN:
        vrt::log::info("The supplied PIN is incorrect");
        return STORAGE_WRONG_PIN;
    case kErrorSCardPINBlocked:
        vrt::log::info("The maximum number of PIN entry attempts has been reached");
        return STORAGE_PIN_ATTEMPTS_EXHAUSTED;
    default:
        vrt::log::info("Storage error: %s") % g_table->edo_GetErrorDescription(code);
        return STORAGE_COMMON_ERROR;
    }
}

void StorageFunctionFreeMemory(void *block) { free(block); }

// For blocks allocated by the library, which must go back through its own edo_Free. Without a
// table the call does nothing and the block stays allocated.
void StorageFreeBytes(unsigned char *block)
{
    Lock lock(tableMutex());
    if (block && g_table)
        g_table->edo_Free(block);
}

// ---- Devices ------------------------------------------------------------------------

int StorageDevicesRefreshList(unsigned int *count)
{
    // Refreshing rebuilds the library's list under the lock, so no other wrapper walks it
    // meanwhile. The count is optional: a null pointer just discards it.
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoadedLine();
    unsigned int n = g_table->edo_DeviceRefreshList();
    if (count)
        *count = n;
    return STORAGE_SUCCESS;
}

// The pointer is both input and output: it holds the previous device on entry and the next one on
// return. At the end it is left null, together with STORAGE_NO_NEXT_DEVICE, so a loop can stop on
// either.
int StorageDeviceGetNext(void **device)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    void *next = g_table->edo_DeviceGetNext(*device);
    *device = next;
    if (!next) {
        vrt::log::debug("Failed to get next device");
        return STORAGE_NO_NEXT_DEVICE;
    }
    return STORAGE_SUCCESS;
}

int StorageDeviceAddPath(const char *folder)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoadedLine();
    g_table->edo_DeviceAddPath(folder);
    return STORAGE_SUCCESS;
}

// On a failed search the output is overwritten with null, so an older handle held there is lost.
int StorageDeviceFindById(const char *id, void **device)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoadedLine();
    *device = g_table->edo_DeviceFind(id);
    if (!*device) {
        vrt::log::error("Storage DeviceFind failed \n");
        return STORAGE_DEVICE_NOT_FOUND;
    }
    return STORAGE_SUCCESS;
}

// Uses strdup directly and not copyText, so an empty device name counts as success here, while an
// empty identifier or container name is reported as not made.
int StorageDeviceGetName(void *device, char **name)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoadedLine();
    if (!device)
        return STORAGE_BAD_DESCRIPTOR;
    *name = strdup(g_table->edo_DeviceGetName(device));
    return *name ? STORAGE_SUCCESS : STORAGE_DEVICE_NAME_NOT_MADE;
}

int StorageDeviceGetId(void *device, char **id)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoadedLine();
    *id = nullptr;
    *id = copyText(g_table->edo_DeviceGetID(device));
    return *id ? STORAGE_SUCCESS : STORAGE_DEVICE_ID_NOT_MADE;
}

// A type of 0 is treated as unknown. The value is still stored, so the output is 0 in that case.
int StorageDeviceGetType(void *device, int *type)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    *type = static_cast<int>(g_table->edo_DeviceGetType(device));
    return *type ? STORAGE_SUCCESS : STORAGE_DEVICE_TYPE_UNKNOWN;
}

int StorageDeviceGetStatus(void *device, unsigned int *flags)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    *flags = 0;
    // The record is allocated by the library and freed here once its flags are taken. When there
    // is no record the flags stay 0 and the answer is STORAGE_SUCCESS.
    edo_DeviceInfo_S *info = g_table->edo_DeviceGetInfo(device);
    if (info) {
        *flags = info->nFlags;
        vrt::log::info("Storage device status: %d ") % static_cast<int>(*flags);
        g_table->edo_Free(info);
    }
    // Read-only is tested first, so a device that is both read-only and PIN-locked answers
    // STORAGE_WRITE_PROTECTED. The caller gets the full flags and must test them to see the second
    // condition.
    if (*flags & EDO_DEVICE_READ_ONLY)
        return STORAGE_WRITE_PROTECTED;
    if (*flags & EDO_DEVICE_PIN_LOCKED)
        return STORAGE_PIN_LOCKED;
    return STORAGE_SUCCESS;
}

int StorageDeviceLogoutById(const char *id)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    void *device = g_table->edo_DeviceFind(id);
    if (!device) {
        vrt::log::error("Storage DeviceFind failed \n");
        return STORAGE_DEVICE_NOT_FOUND;
    }
    // The library answers 0 for success while StorageStatus uses 1, so its result is compared with
    // 0 and never returned as it is.
    unsigned int status = g_table->edo_DeviceLogout(device);
    if (status != 0) {
        vrt::log::info("Storage device logout status: %d ") % static_cast<int>(status);
        return STORAGE_LOGOUT_FAILED;
    }
    return STORAGE_SUCCESS;
}

// ---- Containers by handle -----------------------------------------------------------

int StorageContainerRefreshList(void *device, unsigned int *count)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoadedLine();
    unsigned int n = g_table->edo_ContainerRefreshList(device);
    if (count)
        *count = n;
    return STORAGE_SUCCESS;
}

// The container pointer is the cursor: pass null to start and the previous handle to go on. It
// becomes null at the end, so one more call with the same variable starts the device again.
int StorageGetNextContainerInDevice(void *device, void **container)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoadedLine();
    if (!device)
        return STORAGE_BAD_DESCRIPTOR;
    *container = g_table->edo_ContainerGetNext(device, *container);
    return *container ? STORAGE_SUCCESS : STORAGE_NO_NEXT_CONTAINER;
}

// Walks the containers of all devices as one sequence, keeping its whole position in the two
// pointers. Start with both null and pass them back unchanged. If device A holds c1, B is empty
// and C holds c2, the calls give A/c1, then C/c2, then STORAGE_NO_NEXT_DEVICE.
int StorageGetNextContainer(void **device, void **container, bool)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoadedLine();
    // A null container means that a new device is due, so the device cursor moves before any
    // container is asked for. A device handle passed in with a null container is therefore
    // skipped, not listed.
    if (!*container) {
        *device = g_table->edo_DeviceGetNext(*device);
        if (!*device)
            return STORAGE_NO_NEXT_DEVICE;
    }
    for (;;) {
        *container = g_table->edo_ContainerGetNext(*device, *container);
        // When this fails the container cursor is null, which makes the next pass begin at the
        // first container of the following device. Devices without containers are passed over the
        // same way.
        if (*container)
            return STORAGE_SUCCESS;
        *device = g_table->edo_DeviceGetNext(*device);
        if (!*device)
            return STORAGE_NO_NEXT_DEVICE;
    }
}

int StorageContainerGetName(void *device, void *container, char **name)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    *name = copyText(g_table->edo_ContainerGetName(device, container));
    return *name ? STORAGE_SUCCESS : STORAGE_CONTAINER_NAME_NOT_MADE;
}

int StorageContainerGetPath(void *device, void *container, char **fqcn)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoadedLine();
    if (!device || !container)
        return STORAGE_BAD_DESCRIPTOR;
    char *path = g_table->edo_ContainerGetPath(device, container);
    *fqcn = copyText(path);
    // The path is a fresh library allocation, unlike the container name and certificate, which are
    // only borrowed. It goes back through edo_Free once the malloc copy exists.
    g_table->edo_Free(path);
    return *fqcn ? STORAGE_SUCCESS : STORAGE_FQCN_NOT_MADE;
}

int StorageContainerGetCertificate(void *device, void *container, unsigned char **der, unsigned int *length)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    if (!device || !container)
        return STORAGE_BAD_DESCRIPTOR;
    *der = nullptr;
    // The length reaches the caller only together with a copied certificate; on failure the
    // caller's value is left as it was.
    unsigned int size = 0;
    const unsigned char *certificate = g_table->edo_ContainerGetCertificate(device, container, &size);
    if (!certificate) {
        vrt::log::error("Failed to get certificate from container");
        return STORAGE_CERTIFICATE_NOT_READ;
    }
    *der = static_cast<unsigned char *>(copyBytes(certificate, size));
    if (!*der)
        return STORAGE_CERTIFICATE_NOT_READ;
    *length = size;
    return STORAGE_SUCCESS;
}

int StorageContainerPutCertificate(void *device, void *container, unsigned char *der, unsigned int length)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    if (!device || !container)
        return STORAGE_BAD_DESCRIPTOR;
    if (g_table->edo_ContainerPutCertificate(device, container, der, length) != 0) {
        vrt::log::error("Failed to put certificate");
        return STORAGE_CERTIFICATE_NOT_WRITTEN;
    }
    return STORAGE_SUCCESS;
}

int StorageContainerGetKeyData(void *device, void *container, unsigned char **key, unsigned int *length)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    if (!device || !container)
        return STORAGE_BAD_DESCRIPTOR;
    // The key buffer is handed over as the library made it, without a copy, so it is released with
    // StorageFreeBytes and not with StorageFunctionFreeMemory.
    if (g_table->edo_ContainerGetKeyData(device, container, key, length) != 0) {
        vrt::log::error("ContainerGetKeyData failed : %s") % describeLastError();
        return STORAGE_KEY_NOT_READ;
    }
    return STORAGE_SUCCESS;
}

int StorageContainerPutKeyData(void *device, void *container, unsigned char *key, unsigned int *length)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    // The length is passed by pointer but only read, so a null one is refused before it is
    // dereferenced.
    if (!device || !container || !length)
        return STORAGE_BAD_DESCRIPTOR;
    if (g_table->edo_ContainerPutKeyData(device, container, key, *length) != 0) {
        vrt::log::error("ContainerPutKeyData failed : %s") % describeLastError();
        return STORAGE_KEY_NOT_WRITTEN;
    }
    return STORAGE_SUCCESS;
}

int StorageContainerGetInfo(void *device, void *container, unsigned int *part, const unsigned char **info, unsigned int *length)
{
    Lock lock(tableMutex());
    *info = nullptr;
    if (!g_loaded)
        return notLoaded();
    if (!device || !container)
        return STORAGE_BAD_DESCRIPTOR;
    // A missing part number means part 0. The length is written by the library and then sizes the
    // copy below, so it must not be null.
    const unsigned char *found = g_table->edo_ContainerGetInfo(device, container, part ? *part : 0, length);
    if (!found) {
        vrt::log::error("ContainerGetInfo failed : %s") % describeLastError();
        return STORAGE_INFO_NOT_READ;
    }
    *info = static_cast<const unsigned char *>(copyBytes(found, *length));
    return *info ? STORAGE_SUCCESS : STORAGE_INFO_NOT_READ;
}

// A failure can return the library's raw code in place of a StorageStatus: raw 80 comes back as
// 80, not as STORAGE_CONTAINER_EXISTS, while raw 0 comes back as STORAGE_CONTAINER_NOT_CREATED
// (18). Codes from 0x80000000 up turn negative as an int.
int StorageContainerCreate(void *device, const char *name, unsigned char *key, unsigned int *keyLength, void **container,
                           const unsigned char *info, unsigned int infoLength)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    if (!device) {
        vrt::log::error("Storage refered bad descriptor of device");
        return STORAGE_BAD_DESCRIPTOR;
    }
    *container = g_table->edo_ContainerCreate(device, name, key, keyLength ? *keyLength : 0, info, infoLength);
    if (*container)
        return STORAGE_SUCCESS;
    const unsigned int raw = g_table->edo_GetLastError();
    // 0 and 1 would read as "no code" and "success" to the callers.
    return raw <= 1 ? STORAGE_CONTAINER_NOT_CREATED : static_cast<int>(raw);
}

int StorageContainerDeleteByDescriptor(void *device, void *container)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoadedLine();
    if (!device || !container)
        return STORAGE_BAD_DESCRIPTOR;
    return g_table->edo_ContainerDelete(device, container) == 0 ? STORAGE_SUCCESS : STORAGE_CONTAINER_NOT_DELETED;
}

int StorageGetFQCNByNameAndDevice(void *device, const char *name, char **fqcn)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoadedLine();
    if (!device)
        return STORAGE_BAD_DESCRIPTOR;
    *fqcn = nullptr;
    // A name that is the whole of a container's name wins over one that is
    // only its beginning ("key" must not pick "key-2" before "key").
    void *exact = nullptr, *prefix = nullptr;
    // A null name leaves the loop unentered and ends as STORAGE_FQCN_NOT_MADE. An empty name
    // matches every container at length 0, so the first one is chosen unless a container's own
    // name is empty.
    const size_t n = name ? strlen(name) : 0;
    for (void *c = g_table->edo_ContainerGetNext(device, nullptr); c && name && !exact; c = g_table->edo_ContainerGetNext(device, c)) {
        const char *candidate = g_table->edo_ContainerGetName(device, c);
        if (strncmp(candidate, name, n) != 0)
            continue;
        // The first n characters are equal and none is a terminator, so index n is still inside
        // the candidate. For "key", n is 3: "key-2" has '-' there and is only a prefix match,
        // while "key" has the terminator and ends the search. Among prefix matches the first found
        // is kept.
        if (candidate[n] == 0)
            exact = c;
        else if (!prefix)
            prefix = c;
    }
    void *chosen = exact ? exact : prefix;
    if (chosen) {
        char *path = g_table->edo_ContainerGetPath(device, chosen);
        *fqcn = copyText(path);
        g_table->edo_Free(path);
    }
    if (!*fqcn) {
        vrt::log::error("Storage ContainerFind by name and device descriptor failed\n");
        return STORAGE_FQCN_NOT_MADE;
    }
    return STORAGE_SUCCESS;
}

int StorageContainerGetPathForVQRCont(const char *deviceName, const int &index, int *mask, char **fqcn, char **deviceId)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoadedLine();
    *fqcn = nullptr;
    *deviceId = nullptr;
    char *id = nullptr;
    char *path = g_table->edo_ContainerGetPathForVQRCont(deviceName, &index, reinterpret_cast<const unsigned int *>(mask), &id);
    // The error word is read straight after the call it belongs to. Both texts must also be
    // present and not empty, since one without the other is no use to the caller.
    if (g_table->edo_GetLastError() == 0 && path && *path && id && *id) {
        *fqcn = copyText(path);
        *deviceId = copyText(id);
        // The caller gets both copies or neither. If one allocation failed the other is released;
        // free accepts the null one.
        if (!*fqcn || !*deviceId) {
            free(*fqcn);
            free(*deviceId);
            *fqcn = *deviceId = nullptr;
        }
    }
    g_table->edo_Free(path);
    return *fqcn ? STORAGE_SUCCESS : STORAGE_FQCN_NOT_MADE;
}

int StorageRewriteContainerByNameAndType(void *, void **, const char *, int *, unsigned char **, unsigned int *, const unsigned char *,
                                         unsigned int *)
{
    return STORAGE_CONTAINER_NOT_CREATED;
}

// ---- Containers by full container name ----------------------------------------------

int StorageContainerFindByFQCN(const char *fqcn, void **device, void **container)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    // A null name is logged as empty text, because the formatter needs a valid string.
    vrt::log::info("Searching container by path(fqcn) : %s") % (fqcn ? fqcn : "");
    if (g_table->edo_ContainerFindByPath(fqcn, device, container) != 0) {
        vrt::log::error("Storage error : %s") % describeLastError();
        return STORAGE_FQCN_NOT_FOUND;
    }
    return STORAGE_SUCCESS;
}

// Cuts the name at its second slash and looks up what is left. "kind/dev/cont" has slashes at 4
// and 8, so it is shortened to the 8 characters "kind/dev". A name with fewer than two slashes is
// used whole.
int StorageDeviceFindByFQCN(const char *fqcn, void **device)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    if (!fqcn || !device)
        return STORAGE_BAD_DESCRIPTOR;
    // The kind and the device identifier alone: with no container
    // identifier the library names the device and reads no container.
    std::string name(fqcn);
    size_t end = name.find('/');
    if (end != std::string::npos)
        end = name.find('/', end + 1);
    if (end != std::string::npos)
        name.resize(end);
    void *container = nullptr;
    *device = nullptr;
    // The returned code is not consulted: the device handle alone decides the result, as no
    // container is being asked for.
    g_table->edo_ContainerFindByPath(name.c_str(), device, &container);
    return *device ? STORAGE_SUCCESS : STORAGE_DEVICE_NOT_FOUND;
}

int StorageContainerGetType(const char *fqcn, unsigned int *type)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    void *device = nullptr, *container = nullptr;
    // Takes the lock a second time on this thread, which the recursive mutex allows. A name that
    // is not found is reported as an unknown type, so the caller cannot tell the two apart from
    // the status alone.
    if (StorageContainerFindByFQCN(fqcn, &device, &container) != STORAGE_SUCCESS) {
        vrt::log::error("StorageContainerFindByFQCN failed");
        return STORAGE_CONTAINER_TYPE_UNKNOWN;
    }
    *type = g_table->edo_ContainerGetType(device, container);
    // 0 is the library's own failure answer.
    if (*type == 0 || *type == static_cast<unsigned int>(-1)) {
        vrt::log::error("Failed to determine container type");
        return STORAGE_CONTAINER_TYPE_UNKNOWN;
    }
    return STORAGE_SUCCESS;
}

int StorageContainerGetCertificateByFqcn(const char *fqcn, unsigned char **der, unsigned int *length)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    void *device = nullptr, *container = nullptr;
    int found = StorageContainerFindByFQCN(fqcn, &device, &container);
    if (found != STORAGE_SUCCESS) {
        vrt::log::error("StorageContainerFindByFQCN failed");
        return found;
    }
    // The handles stay valid for this call because the lock is held from the search to the read;
    // another thread cannot refresh the lists through a wrapper in between.
    return StorageContainerGetCertificate(device, container, der, length);
}

int StorageContainerPutCertificateByFqcn(const char *fqcn, unsigned char *der, unsigned int length)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    void *device = nullptr, *container = nullptr;
    int found = StorageContainerFindByFQCN(fqcn, &device, &container);
    if (found != STORAGE_SUCCESS) {
        vrt::log::error("StorageContainerFindByFQCN failed");
        return found;
    }
    return StorageContainerPutCertificate(device, container, der, length);
}

int StorageContainerDeleteByFQCN(const char *fqcn)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    void *device = nullptr, *container = nullptr;
    if (StorageContainerFindByFQCN(fqcn, &device, &container) != STORAGE_SUCCESS)
        return STORAGE_FQCN_NOT_FOUND;
    if (g_table->edo_ContainerDelete(device, container) != 0) {
        vrt::log::error("Storage error : %s") % describeLastError();
        return STORAGE_CONTAINER_NOT_DELETED;
    }
    return STORAGE_SUCCESS;
}

// On success the two buffers need different releases: the certificate is a malloc copy for
// StorageFunctionFreeMemory, the key is a library buffer for StorageFreeBytes. The handles are
// cleared first and stay set if a step after the search fails, so non-null handles do not mean
// success. A failed search leaves the certificate and key outputs unwritten.
int StorageGetCertificateAndKeyAndDescriptorsByFQCN(const char *fqcn, void **device, void **container, unsigned char **der,
                                                    unsigned int *derLength, unsigned char **key, unsigned int *keyLength)
{
    Lock lock(tableMutex());
    *device = nullptr;
    *container = nullptr;
    if (!g_loaded)
        return notLoaded();
    int result = StorageContainerFindByFQCN(fqcn, device, container);
    if (result != STORAGE_SUCCESS) {
        vrt::log::error("StorageContainerFindByFQCN failed");
        return result;
    }
    result = StorageContainerGetCertificate(*device, *container, der, derLength);
    if (result != STORAGE_SUCCESS) {
        vrt::log::error("StorageContainerGetCertificate failed");
        return result;
    }
    result = StorageContainerGetKeyData(*device, *container, key, keyLength);
    if (result != STORAGE_SUCCESS) {
        vrt::log::error("StorageContainerGetKeyData failed");
        // The certificate copy goes with the failure, not to the caller.
        free(*der);
        *der = nullptr;
        return result;
    }
    return STORAGE_SUCCESS;
}

// ---- Records ------------------------------------------------------------------------

int StorageGetCertificateProperties(unsigned char *der, unsigned int length, unsigned int flags, edo_Certificate_S **out)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoadedLine();
    *out = g_table->edo_GetCertificateProperties(der, length, flags);
    return *out ? STORAGE_SUCCESS : STORAGE_CERTIFICATE_NOT_READ;
}

// A null usage pointer is passed on as 0. The finished block is the library's own allocation, to
// be released with StorageFreeBytes.
int StorageContainerMakeInfo(const char *name, unsigned int &keyAlgorithm, unsigned int &parameters, const unsigned char *key,
                             unsigned int &keyLength, unsigned int *usage, unsigned int *outLength, unsigned char **out)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    *out = g_table->edo_MakeContainerInfo(name, keyAlgorithm, parameters, key, keyLength, usage ? *usage : 0, outLength);
    if (!*out) {
        vrt::log::error("Failed to make Container info");
        return STORAGE_INFO_NOT_BUILT;
    }
    return STORAGE_SUCCESS;
}

int StorageContainerGetInfoProp(const unsigned char *info, unsigned int &length, edo_ContainerInfo_S **out)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    *out = g_table->edo_GetContainerInfoProperties(info, length);
    if (!*out) {
        vrt::log::error("Failed to get Container info properties");
        return STORAGE_INFO_NOT_PARSED;
    }
    return STORAGE_SUCCESS;
}

// ---- PIN sources --------------------------------------------------------------------

// Answering success without a PIN would make the token try an empty one and
// burn a retry; "cancelled" makes the library give up instead.
int GuiDialogsSetPin(unsigned long, const char *, char *, unsigned int *) { return kPINCancelled; }

int setPinTUI(unsigned long, const char *, char *, unsigned int *) { return kPINCancelled; }

// These two are what StorageSetCallback registers; each only forwards, so the answer comes from
// the source behind it.
int setPinCodeGUI(unsigned long context, const char *deviceName, char *pin, unsigned int *pinLength)
{
    return GuiDialogsSetPin(context, deviceName, pin, pinLength);
}

int setPinCodeTUI(unsigned long context, const char *deviceName, char *pin, unsigned int *pinLength)
{
    return setPinTUI(context, deviceName, pin, pinLength);
}

// Chooses the PIN source by context: a non-zero value selects the TUI callback and is handed on to
// it, while a null pointer or a zero value selects the GUI callback with context 0.
int StorageSetCallback(unsigned long *context)
{
    Lock lock(tableMutex());
    if (!g_loaded)
        return notLoaded();
    if (context && *context)
        g_table->edo_SetCallback_GetPINCode(setPinCodeTUI, *context);
    else
        g_table->edo_SetCallback_GetPINCode(setPinCodeGUI, 0);
    return STORAGE_SUCCESS;
}
