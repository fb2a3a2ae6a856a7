// The storage library bound at run time: LoadStorageLibrary opens
// "libstorage.so", takes its function table, and the Storage* wrappers call
// the table's entries, copy what they hand out and turn every outcome into
// one StorageStatus, logging failures. Calls into the table are serialised
// by one lock: the library itself keeps process-wide unlocked lists.
//
// Ownership: texts and blocks a wrapper copies are released with
// StorageFunctionFreeMemory (free); buffers the library made (key data,
// records, information blocks) with StorageFreeBytes (edo_Free).
#pragma once

#include "storage/edo.h"
#include "vrtcore_export.h"

// The result of the wrappers; the user text is
// vrt::messages::storage_enum_status(5000 + code).
enum StorageStatus : int {
    STORAGE_SUCCESS = 1,
    STORAGE_COMMON_ERROR = 2,
    STORAGE_FQCN_NOT_FOUND = 3,
    STORAGE_DEVICE_TYPE_UNKNOWN = 4,
    STORAGE_CONTAINER_TYPE_UNKNOWN = 5,
    STORAGE_NO_NEXT_DEVICE = 6,
    STORAGE_NO_NEXT_CONTAINER = 7,
    STORAGE_KEY_NOT_READ = 8,
    STORAGE_KEY_NOT_WRITTEN = 9,
    STORAGE_FQCN_NOT_MADE = 10,
    STORAGE_CERTIFICATE_NOT_READ = 11,
    STORAGE_DEVICE_NAME_NOT_MADE = 12,
    STORAGE_DEVICE_NOT_FOUND = 13,
    STORAGE_DEVICE_ID_NOT_MADE = 14,
    STORAGE_INFO_NOT_READ = 15,
    STORAGE_CONTAINER_NAME_NOT_MADE = 16,
    STORAGE_CONTAINER_NOT_CREATED = 18,
    STORAGE_CONTAINER_NOT_DELETED = 19,
    STORAGE_CERTIFICATE_NOT_WRITTEN = 21,
    STORAGE_INFO_NOT_PARSED = 22,
    STORAGE_INFO_NOT_BUILT = 23,
    STORAGE_PIN_ATTEMPTS_EXHAUSTED = 24,
    STORAGE_CONTAINER_EXISTS = 25,
    STORAGE_WRONG_PIN = 26,
    STORAGE_NO_ROOM = 27,
    STORAGE_ACCESS_DENIED = 29,
    STORAGE_BAD_DESCRIPTOR = 30,
    STORAGE_NOT_LOADED = 31,
    STORAGE_WRITE_PROTECTED = 32,
    STORAGE_PIN_LOCKED = 33,
    STORAGE_LOGOUT_FAILED = 34,
};

// The file LoadStorageLibrary opens (searched by the dynamic loader).
constexpr char kStorageLibraryFile[] = "libstorage.so";

// Loader and table access.
VRTCORE_API void LoadStorageLibrary();
VRTCORE_API void UnloadStorageLibrary();
VRTCORE_API bool isStorageLoaded();
VRTCORE_API const edo_FunctionList_S *StorageGetFunctionsPointerList();
VRTCORE_API unsigned int StorageGetLastError();
VRTCORE_API const char *StorageGetLastErrorDescription();
VRTCORE_API int StorageAppGetLastError();
VRTCORE_API void StorageFunctionFreeMemory(void *block);
VRTCORE_API void StorageFreeBytes(unsigned char *block);

// Devices.
VRTCORE_API int StorageDevicesRefreshList(unsigned int *count);
VRTCORE_API int StorageDeviceGetNext(void **device);
VRTCORE_API int StorageDeviceAddPath(const char *folder);
VRTCORE_API int StorageDeviceFindById(const char *id, void **device);
VRTCORE_API int StorageDeviceGetName(void *device, char **name);
VRTCORE_API int StorageDeviceGetId(void *device, char **id);
VRTCORE_API int StorageDeviceGetType(void *device, int *type);
VRTCORE_API int StorageDeviceGetStatus(void *device, unsigned int *flags);
VRTCORE_API int StorageDeviceLogoutById(const char *id);

// Containers by handle.
VRTCORE_API int StorageContainerRefreshList(void *device, unsigned int *count);
VRTCORE_API int StorageGetNextContainerInDevice(void *device, void **container);
VRTCORE_API int StorageGetNextContainer(void **device, void **container, bool unused);
VRTCORE_API int StorageContainerGetName(void *device, void *container, char **name);
VRTCORE_API int StorageContainerGetPath(void *device, void *container, char **fqcn);
VRTCORE_API int StorageContainerGetCertificate(void *device, void *container, unsigned char **der, unsigned int *length);
VRTCORE_API int StorageContainerPutCertificate(void *device, void *container, unsigned char *der, unsigned int length);
VRTCORE_API int StorageContainerGetKeyData(void *device, void *container, unsigned char **key, unsigned int *length);
VRTCORE_API int StorageContainerPutKeyData(void *device, void *container, unsigned char *key, unsigned int *length);
VRTCORE_API int StorageContainerGetInfo(void *device, void *container, unsigned int *part, const unsigned char **info,
                                        unsigned int *length);
VRTCORE_API int StorageContainerCreate(void *device, const char *name, unsigned char *key, unsigned int *keyLength, void **container,
                                       const unsigned char *info, unsigned int infoLength);
VRTCORE_API int StorageContainerDeleteByDescriptor(void *device, void *container);
VRTCORE_API int StorageGetFQCNByNameAndDevice(void *device, const char *name, char **fqcn);
VRTCORE_API int StorageContainerGetPathForVQRCont(const char *deviceName, const int &index, int *mask, char **fqcn, char **deviceId);
VRTCORE_API int StorageRewriteContainerByNameAndType(void *device, void **container, const char *name, int *type, unsigned char **key,
                                                     unsigned int *keyLength, const unsigned char *info, unsigned int *infoLength);

// Containers by full container name.
VRTCORE_API int StorageContainerFindByFQCN(const char *fqcn, void **device, void **container);
// The device a full container name names, found without reading the
// containers of any device: the container part of the name is left out.
VRTCORE_API int StorageDeviceFindByFQCN(const char *fqcn, void **device);
VRTCORE_API int StorageContainerGetType(const char *fqcn, unsigned int *type);
VRTCORE_API int StorageContainerGetCertificateByFqcn(const char *fqcn, unsigned char **der, unsigned int *length);
VRTCORE_API int StorageContainerPutCertificateByFqcn(const char *fqcn, unsigned char *der, unsigned int length);
VRTCORE_API int StorageContainerDeleteByFQCN(const char *fqcn);
VRTCORE_API int StorageGetCertificateAndKeyAndDescriptorsByFQCN(const char *fqcn, void **device, void **container, unsigned char **der,
                                                                unsigned int *derLength, unsigned char **key, unsigned int *keyLength);

// Records.
VRTCORE_API int StorageGetCertificateProperties(unsigned char *der, unsigned int length, unsigned int flags, edo_Certificate_S **out);
VRTCORE_API int StorageContainerMakeInfo(const char *name, unsigned int &keyAlgorithm, unsigned int &parameters, const unsigned char *key,
                                         unsigned int &keyLength, unsigned int *usage, unsigned int *outLength, unsigned char **out);
VRTCORE_API int StorageContainerGetInfoProp(const unsigned char *info, unsigned int &length, edo_ContainerInfo_S **out);

// Placeholder PIN sources: they ask nobody and answer "cancelled"; the
// programs install their own through StorageGetFunctionsPointerList.
VRTCORE_API int GuiDialogsSetPin(unsigned long context, const char *deviceName, char *pin, unsigned int *pinLength);
VRTCORE_API int setPinTUI(unsigned long context, const char *deviceName, char *pin, unsigned int *pinLength);
VRTCORE_API int setPinCodeGUI(unsigned long context, const char *deviceName, char *pin, unsigned int *pinLength);
VRTCORE_API int setPinCodeTUI(unsigned long context, const char *deviceName, char *pin, unsigned int *pinLength);
VRTCORE_API int StorageSetCallback(unsigned long *context);

// The loader over another file, for tests of the checks.
void LoadStorageLibraryFrom(const char *file);
