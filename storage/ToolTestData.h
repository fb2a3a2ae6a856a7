// Test material of the storage console tool (see ToolTestData.cpp).
#pragma once

// Base64: two PKCS#15 private-key structures and the certificate of the
// second key.
extern const char g_pszPKCS15_JC3050[];
extern const char g_pszPKCS15_v2[];
extern const char g_pszCertificate[];
// The second key's public key, 64 bytes as 128 hexadecimal digits.
extern const char g_pszTestPublicKey[];

// CryptoPro parts: primary (SEQUENCE { OCTET STRING 32 }), masks
// (SEQUENCE { OCTET STRINGs 32, 12, 4 }), name (SEQUENCE { IA5String 15 })
// and a header holding the test certificate.
extern const unsigned char g_btCProPrimary[36];
extern const unsigned char g_btCProMasks[56];
extern const unsigned char g_btCProName[19];
extern const unsigned char g_btCProHeader[395];
// Key data of the system's own container format.
extern const unsigned char g_btVQRKeyData[589];
// SEQUENCE { primary, masks }: what operation 4 writes over a key.
extern const unsigned char g_btKeyAndMask[94];
