// The GOST implementations behind the Crypto interfaces: the key object over
// a libhlcrypt key record, the cipher state the four contexts share and the
// two hash contexts; the GOST layer shared with libv4proto, declared here in
// namespace CryptoGostImpl.
#pragma once

#include "core/crypto.h"

#define GOSTLAYER_DECL_NS Crypto
#define GOSTLAYER_DECL_IMPL_NS CryptoGostImpl
#define GOSTLAYER_DECL_API CIPHERKIT_API
#include "gostlayer_impl.inc"
#undef GOSTLAYER_DECL_NS
#undef GOSTLAYER_DECL_IMPL_NS
#undef GOSTLAYER_DECL_API
