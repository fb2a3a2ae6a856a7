/* libhlcrypt: the plain-C GOST crypto core. */
#ifndef HLCRYPT_HLCRYPT_H
#define HLCRYPT_HLCRYPT_H

#include "hlc_defs.h"
#include "hlc_binstr.h"
#include "hlc_words.h"
#include "hlc_instance.h"
#include "hlc_fixed.h"
#include "hlc_genkey.h"
#include "hlc_signer_kernels.h"
#include "hlc_cipher.h"
#include "hlc_gost89.h"
#include "hlc_gost15.h"
#include "hlc_signer.h"
#include "hlc_hash.h"
#include "hlc_hmac.h"
#include "hlc_kdf.h"
#include "hlc_pkcs5.h"
#include "hlc_checksum.h"
#include "hlc_sign.h"
#include "hlc_random.h"
#include "hlc_gost89ctx.h"
#include "hlc_asn1.h"
#include "hlc_asn1_schema.h"
#include "hlc_oid.h"
#include "hlc_x509name.h"
#include "hlc_x509.h"
#include "hlc_pkcs.h"

#endif
