// Stateless utilities of the storage library: files, text, UTF-8, hex,
// Base64 and the CRC-16 of the device and container identifiers.
//
// A length of kWholeText means "up to the terminating NUL". Buffers returned
// through out-parameters are new[] arrays that the caller delete[]s.
// Error codes are those of StorageErrors.h.
#pragma once

#include "List.h"
#include "String.h"

#include <bounded_read.h>

constexpr unsigned int kWholeText = 0xFFFFFFFFu;

// Encoding kinds of the text-file operations.
enum ETextKind : int {
    TextKindNone = 0,
    TextKindUtf16BE = 1,
    TextKindUtf16LE = 2,
    TextKindUtf8Bom = 3,
    TextKindPlain = 4,
};

typedef void (*PFN_PARAM_VALUE)(const char *section, unsigned int sectionLength, const char *key, unsigned int keyLength,
                                const char *value, unsigned int valueLength, void *user);

class CEtc {
public:
    // Files.
    // Only regular files are read or written; a link at the path is refused
    // (5) unless followLink is set, which only an operator's own path gets.
    // A file is read whole only up to `limit` bytes (the bound of its kind,
    // a key container's file unless told): a larger one gives EFBIG, one
    // that changes while read EAGAIN.
    static unsigned int LoadFile(const char *path, unsigned char *&data, unsigned int &length, bool followLink = false,
                                 size_t limit = vrt::bounded::kKeyContainer);
    static unsigned int SaveFile(const char *path, const unsigned char *data, unsigned int length);
    // Creates the file, which must not exist yet (80); nothing stays behind
    // when the write fails.
    static unsigned int SaveNewFile(const char *path, const unsigned char *data, unsigned int length);
    static unsigned int SaveFileSafely(const char *const *paths, const unsigned char *const *data, const unsigned int *lengths,
                                       unsigned int count);
    static unsigned int LoadFileBase64(const char *path, unsigned char *&data, unsigned int &length, bool followLink = false);
    static int fileLoadTextFileContent(const char *path, CStringA &text);
    static bool fileSaveTextFileContent(const char *path, int kind, const char *text, unsigned int length);
    static unsigned int fileDeleteFolder(const char *path, unsigned int *removed = nullptr);
    static void MakePathName(const char *name, const char *extension, CStringA &path);

    // Text.
    static unsigned int txtSplitText(const char *text, unsigned int length, const char *separators, unsigned int separatorCount,
                                     CStringList &pieces, bool escapes = false, char escape = 0);
    static void txtGetParamValues(const char *text, unsigned int length, char assign, char lineSeparator, PFN_PARAM_VALUE callback,
                                  void *user);
    static POSITION listFindString(const CStringList &list, const char *text, bool caseSensitive);
    static bool CheckValueON(const char *text);
    static unsigned int txtIsNumber(const char *text, const char *marker = nullptr, unsigned int *markerPosition = nullptr);
    enum { FindBackward = 1, FindCaseSensitive = 2, FindWholeWord = 4 };
    static unsigned int txtFindText(const char *text, unsigned int length, int start, const char *word, unsigned int flags,
                                    bool atEnd = false);
    static unsigned int txtSysToText(const char *text, unsigned int length, char *out);
    static void txtSysToText(const char *text, unsigned int length, CStringA &out);
    static CStringA txtSysToText(const CStringA &text);

    // Unicode.
    static unsigned int txtUtf8ToUnicode(const char *text, unsigned int length, wchar_t *out, unsigned int capacity);
    static unsigned int txtUnicodeToUtf8(const wchar_t *text, unsigned int count, char *out, unsigned int capacity);
    static CStringA txtUtf8ToText(const char *text, unsigned int length);
    static bool txtCheckUtf8(const char *text, unsigned int length);
    static unsigned int txtMultiByteToWideChar(const char *text, unsigned int length, wchar_t *out, unsigned int capacity);
    static unsigned int txtWideCharToMultiByte(const wchar_t *text, unsigned int count, char *out, unsigned int capacity);

    // Encodings and checksums.
    static void txtBufferToHex(const unsigned char *data, unsigned int length, CStringA &hex);
    static unsigned char *txtHexToBuffer(const char *hex, unsigned int length, unsigned int &outLength);
    static void txtBufferToBase64(const unsigned char *data, unsigned int length, const char *header, const char *footer,
                                  CStringA &text);
    static unsigned char *txtBase64ToBuffer(const char *text, unsigned int length, unsigned int &outLength);
    static bool txtCheckBase64(const unsigned char *data, unsigned int length);
    static unsigned short CalcCRC16(const unsigned char *data, unsigned int length, unsigned short crc);
    static void txtCalcCRC(const char *text, unsigned int length, bool halves, char *out);
};
