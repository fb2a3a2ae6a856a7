/* The storage library's plain function interface. libstorage.so exports
 * these names and nothing else. */
#ifndef STORAGE_EDO_H
#define STORAGE_EDO_H

#define EDO_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Status of a device: nSize is 8, nFlags the status bits the device sets. */
typedef struct edo_DeviceInfo_S {
    unsigned int nSize;
    unsigned int nFlags;
} edo_DeviceInfo_S;

/* Device types; bits, so that callers filter devices with a mask. */
typedef enum edo_EdoDeviceTypes_E {
    edo_DeviceTypePath = 1,
    edo_DeviceTypePKCS11 = 2,
    edo_DeviceTypeSCard = 4,
    edo_DeviceTypeRegistry = 8
} edo_EdoDeviceTypes_E;

/* Clears the interface's last error and returns 0. In a program that loaded
 * the library, the first call also starts the library (parameters file,
 * trace); it is stopped when the library is unloaded or the process ends. */
EDO_API unsigned int edo_Initialize(void);

/* The interface's last error: one value for the whole process, set by every
 * interface function when it finishes. */
EDO_API void edo_SetLastError(unsigned int code);
EDO_API unsigned int edo_GetLastError(void);

#ifdef __cplusplus
}
#endif

#endif
