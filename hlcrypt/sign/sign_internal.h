/* Internal declarations of the GOST R 34.10 module. */
#ifndef HLCRYPT_SIGN_INTERNAL_H
#define HLCRYPT_SIGN_INTERNAL_H

#include "base/internal.h"
#include "hlcrypt/hlc_sign.h"

#endif
