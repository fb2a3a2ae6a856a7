/* The storage library's plain function interface. libstorage.so exports one
 * name, edo_GetFunctionList; every other entry is reached through the table
 * it returns. The records below cross the library boundary and are read at
 * fixed offsets (little-endian, 64-bit pointers): their layouts are binary.
 * Each record is one block released with one edo_Free. */
#ifndef STORAGE_EDO_H
#define STORAGE_EDO_H

/* Default visibility keeps a symbol exported even when the library is built with hidden symbols.
   Only edo_GetFunctionList carries it, so adding it to another declaration would widen the
   library's exported names. */
#define EDO_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Status of a device: nSize is 8, nFlags the status bits the device sets. */
typedef struct edo_DeviceInfo_S {
    unsigned int nSize;
    unsigned int nFlags;
} edo_DeviceInfo_S;

/* Device status bits. */
#define EDO_DEVICE_READ_ONLY 0x0001u
/* The bits are independent and can be set together: nFlags 0x8001 is a read-only device whose PIN
   is locked. Test each with &, not by comparing the whole word. */
#define EDO_DEVICE_NEEDS_INIT 0x4000u
#define EDO_DEVICE_PIN_LOCKED 0x8000u

/* Properties of an X.509 certificate; texts and key follow the header. */
typedef struct edo_Certificate_S {
    /* The 88 bytes are nSize at 0, four bytes of padding, seven pointers from 8 to 63, the key
       length at 64, four more bytes of padding, and the two times at 72 and 80. Inserting or
       widening a field moves the ones after it for callers that read fixed offsets. */
    unsigned int nSize; /* 88 */
    const char *pszIssuer;
    const char *pszSerialNumber;
    const char *pszSubject;
    const char *pszKeyAlgorithm;
    const char *pszKeyParamSet;
    const char *pszDigestParamSet;
    /* Null when the record has no key. Otherwise it points into this same block, as the texts do,
       so it must not be released on its own or used after edo_Free. */
    const unsigned char *pbtPublicKey;
    unsigned int nPublicKeyLength;
    long long tNotBefore;
    long long tNotAfter;
} edo_Certificate_S;

/* A container-information block read back; name and key follow the header. */
typedef struct edo_ContainerInfo_S {
    /* The 40 bytes are nSize at 0, padding, the name pointer at 8, two words at 16 and 20, the key
       pointer at 24, and two words at 32 and 36. */
    unsigned int nSize; /* 40 */
    const char *pszName;
    /* Runs from 0 to 4 in a block that was read successfully; the fuzz harnesses trap on anything
       larger. */
    unsigned int nAlgorithm;
    unsigned int nParameters;
    const unsigned char *pbtPublicKey;
    unsigned int nPublicKeyLength;
    unsigned int nKeyUsage;
} edo_ContainerInfo_S;

/* Device types; bits, so that callers filter devices with a mask. */
typedef enum edo_EdoDeviceTypes_E {
    /* Each value is a separate bit, so a mask of 5 selects path and smart-card devices. A new type
       needs the next free bit, 16, and not the next number. */
    edo_DeviceTypePath = 1,
    edo_DeviceTypePKCS11 = 2,
    edo_DeviceTypeSCard = 4,
    edo_DeviceTypeRegistry = 8
} edo_EdoDeviceTypes_E;

/* The application's PIN source: (user word, device name, PIN buffer, in:
 * buffer size, out: PIN length) -> 0 on success. */
typedef int (*edo_GetPINCode_F)(unsigned long user_word, const char *device_name, char *pin, unsigned int *length);

/* The function table: 44 eight-byte words, 352 bytes. */
typedef struct edo_FunctionList_S {
    /* The two leading integers share one word, the version pointer takes the second, and 42
       function pointers fill the rest: 44 * 8 = 352. Callers find an entry by its offset, so the
       order is as binding as the size. */
    unsigned int nSize; /* 352 */
    /* Occupies bytes 4 to 7, which pointer alignment would otherwise leave as padding. */
    unsigned int nReserved;
    const char *pszVersion;
    unsigned int (*edo_Initialize)(void);
    void (*edo_Finalize)(void);
    /* The harness for the record builders calls this even when no record came back, so a null
       block has to be accepted. */
    void (*edo_Free)(void *block);
    unsigned int (*edo_GetLastError)(void);
    const char *(*edo_GetErrorDescription)(unsigned int code);
    void (*edo_SetParameterValue)(const char *name, const char *value);
    char *(*edo_GetParameterValue)(const char *name);
    /* The user word comes back as the callback's first argument. With 64-bit pointers on this
       platform unsigned long is wide enough to carry the address of the caller's own state. */
    void (*edo_SetCallback_GetPINCode)(edo_GetPINCode_F callback, unsigned long user_word);
    edo_Certificate_S *(*edo_GetCertificateProperties)(const unsigned char *der, unsigned int length, unsigned int name_format);
    /* Counterpart of edo_GetContainerInfoProperties: the name, algorithm, parameters, key and key
       usage given here are the fields that the record returns. The block's size comes back through
       out_length. */
    unsigned char *(*edo_MakeContainerInfo)(const char *name, unsigned int algorithm, unsigned int parameters,
                                            const unsigned char *public_key, unsigned int key_length, unsigned int key_usage,
                                            unsigned int *out_length);
    edo_ContainerInfo_S *(*edo_GetContainerInfoProperties)(const unsigned char *info, unsigned int length);
    void (*edo_DeviceAddPath)(const char *folder);
    void (*edo_DeviceAddPKCS11)(const char *module);
    unsigned int (*edo_DeviceRefreshList)(void);
    unsigned int (*edo_DeviceGetCount)(void);
    void *(*edo_DeviceGetNext)(void *device);
    const char *(*edo_DeviceGetID)(void *device);
    void *(*edo_DeviceFind)(const char *id);
    unsigned int (*edo_DeviceGetType)(void *device);
    const char *(*edo_DeviceGetName)(void *device);
    edo_DeviceInfo_S *(*edo_DeviceGetInfo)(void *device);
    unsigned int (*edo_DeviceLogout)(void *device);
    void *(*edo_ContainerCreate)(void *device, const char *name, const unsigned char *key_data, unsigned int key_length,
                                 const unsigned char *info, unsigned int info_length);
    /* Each part is followed by its own length. The tool's test parts show how DER sizes add up: a
       primary is 2 + 2 + 32 = 36 bytes, masks are 2 + 34 + 14 + 6 = 56, and a name is 2 + 2 + 15 =
       19. */
    void *(*edo_ContainerCProCreate)(void *device, const char *name, const unsigned char *primary, unsigned int primary_length,
                                     const unsigned char *primary2, unsigned int primary2_length, const unsigned char *masks,
                                     unsigned int masks_length, const unsigned char *masks2, unsigned int masks2_length,
                                     const unsigned char *name_part, unsigned int name_part_length);
    void *(*edo_ContainerVQRCreate)(void *device, const char *name, const unsigned char *key_data, unsigned int key_length);
    unsigned int (*edo_ContainerRefreshList)(void *device);
    /* Both handles are void *, so swapping them compiles without a warning. Wherever an entry
       takes or returns the two together, the device comes first. */
    void *(*edo_ContainerGetNext)(void *device, void *container);
    const char *(*edo_ContainerGetID)(void *device, void *container);
    void *(*edo_ContainerFind)(void *device, const char *id);
    const char *(*edo_ContainerGetName)(void *device, void *container);
    unsigned int (*edo_ContainerGetType)(void *device, void *container);
    /* The mask is passed by address, so it needs a variable: one holding 1 | 4 = 5 names path and
       smart-card devices. The path is the result, and device_id receives a second text. */
    char *(*edo_ContainerGetPathForVQRCont)(const char *device_label, const int *reserved, const unsigned int *type_mask,
                                            char **device_id);
    char *(*edo_ContainerGetPath)(void *device, void *container);
    unsigned int (*edo_ContainerFindByPath)(const char *fqcn, void **device, void **container);
    unsigned int (*edo_ContainerFindByPublicKey)(const unsigned char *key, unsigned int key_length, void **device,
                                                 void **container);
    /* The bytes come back as const, to be read and not changed, whereas edo_ContainerGetKeyData
       hands out a writable pointer through its data argument. */
    const unsigned char *(*edo_ContainerGetInfo)(void *device, void *container, unsigned int part, unsigned int *length);
    const unsigned char *(*edo_ContainerGetCryptoProInfo)(void *device, void *container, unsigned int *length);
    const unsigned char *(*edo_ContainerGetCertificate)(void *device, void *container, unsigned int *length);
    unsigned int (*edo_ContainerPutCertificate)(void *device, void *container, const unsigned char *certificate,
                                                unsigned int length);
    unsigned int (*edo_ContainerGetKeyData)(void *device, void *container, unsigned char **data, unsigned int *length);
    unsigned int (*edo_ContainerPutKeyData)(void *device, void *container, const unsigned char *data, unsigned int length);
    unsigned int (*edo_ContainerDelete)(void *device, void *container);
} edo_FunctionList_S;

/* Must change together with the structure; the assertion at the end of the header compares the
   two. */
#define EDO_FUNCTION_LIST_SIZE 352u
#define EDO_FULL_NAME_SIZE 21u

/* The one exported entry. */
EDO_API const edo_FunctionList_S *edo_GetFunctionList(void);

/* The entries the table holds; callers outside the library reach them
 * through the table. */
unsigned int edo_Initialize(void);
void edo_Finalize(void);
void edo_Free(void *block);
/* Has no slot in edo_FunctionList_S, unlike its neighbours, so callers outside the library can
   read the last error but not set it. */
void edo_SetLastError(unsigned int code);
unsigned int edo_GetLastError(void);
const char *edo_GetErrorDescription(unsigned int code);
void edo_SetParameterValue(const char *name, const char *value);
char *edo_GetParameterValue(const char *name);
void edo_SetCallback_GetPINCode(edo_GetPINCode_F callback, unsigned long user_word);
/* These prototypes repeat the signatures of the table's slots. A change to one has to be made in
   both places, or the function no longer matches the pointer type of its slot. */
edo_Certificate_S *edo_GetCertificateProperties(const unsigned char *der, unsigned int length, unsigned int name_format);
unsigned char *edo_MakeContainerInfo(const char *name, unsigned int algorithm, unsigned int parameters,
                                     const unsigned char *public_key, unsigned int key_length, unsigned int key_usage,
                                     unsigned int *out_length);
edo_ContainerInfo_S *edo_GetContainerInfoProperties(const unsigned char *info, unsigned int length);
void edo_DeviceAddPath(const char *folder);
void edo_DeviceAddPKCS11(const char *module);
unsigned int edo_DeviceRefreshList(void);
unsigned int edo_DeviceGetCount(void);
void *edo_DeviceGetNext(void *device);
const char *edo_DeviceGetID(void *device);
void *edo_DeviceFind(const char *id);
unsigned int edo_DeviceGetType(void *device);
const char *edo_DeviceGetName(void *device);
edo_DeviceInfo_S *edo_DeviceGetInfo(void *device);
unsigned int edo_DeviceLogout(void *device);
void *edo_ContainerCreate(void *device, const char *name, const unsigned char *key_data, unsigned int key_length,
                          const unsigned char *info, unsigned int info_length);
void *edo_ContainerCProCreate(void *device, const char *name, const unsigned char *primary, unsigned int primary_length,
                              const unsigned char *primary2, unsigned int primary2_length, const unsigned char *masks,
                              unsigned int masks_length, const unsigned char *masks2, unsigned int masks2_length,
                              const unsigned char *name_part, unsigned int name_part_length);
void *edo_ContainerVQRCreate(void *device, const char *name, const unsigned char *key_data, unsigned int key_length);
unsigned int edo_ContainerRefreshList(void *device);
void *edo_ContainerGetNext(void *device, void *container);
const char *edo_ContainerGetID(void *device, void *container);
void *edo_ContainerFind(void *device, const char *id);
const char *edo_ContainerGetName(void *device, void *container);
unsigned int edo_ContainerGetType(void *device, void *container);
char *edo_ContainerGetPathForVQRCont(const char *device_label, const int *reserved, const unsigned int *type_mask,
                                     char **device_id);
char *edo_ContainerGetPath(void *device, void *container);
unsigned int edo_ContainerFindByPath(const char *fqcn, void **device, void **container);
/* Takes no device to search in, unlike edo_ContainerFind: the device is part of the answer and
   comes back beside the container. */
unsigned int edo_ContainerFindByPublicKey(const unsigned char *key, unsigned int key_length, void **device, void **container);
const unsigned char *edo_ContainerGetInfo(void *device, void *container, unsigned int part, unsigned int *length);
const unsigned char *edo_ContainerGetCryptoProInfo(void *device, void *container, unsigned int *length);
const unsigned char *edo_ContainerGetCertificate(void *device, void *container, unsigned int *length);
unsigned int edo_ContainerPutCertificate(void *device, void *container, const unsigned char *certificate, unsigned int length);
unsigned int edo_ContainerGetKeyData(void *device, void *container, unsigned char **data, unsigned int *length);
unsigned int edo_ContainerPutKeyData(void *device, void *container, const unsigned char *data, unsigned int length);
unsigned int edo_ContainerDelete(void *device, void *container);

/* The table's numeric look-up of a parameter-set OID's contents (its bit,
 * or 0). */
unsigned int pkcs8GetAlgParameters(const unsigned char *oid_value, unsigned int length);

#ifdef __cplusplus
}

/* These checks sit inside the C++ section, so a C source that includes the header does not run
   them. They compare total sizes only: swapping two pointers, such as pszIssuer and pszSubject,
   would pass and still break callers. */
static_assert(sizeof(edo_Certificate_S) == 88, "certificate record header");
static_assert(sizeof(edo_ContainerInfo_S) == 40, "container-information record header");
static_assert(sizeof(edo_DeviceInfo_S) == 8, "device information record");
/* Catches an added or removed entry, which changes the size by 8, but not two entries that trade
   places. */
static_assert(sizeof(edo_FunctionList_S) == EDO_FUNCTION_LIST_SIZE, "function table");
#endif

#endif
