// How libcipherkit compiles the shared GOST layer: its namespaces, its
// assertions, a temporary clear key copy overwritten with system random
// bytes, and a signature context that signs and follows the protocol
// version. Included only by the source files that compile the layer's
// definitions, after core/gost_impl.h.
#pragma once

#include "ck_assert.h"
#include "core/gost_impl.h"
#include "random/random.h"

#define GOSTLAYER_NS Crypto
#define GOSTLAYER_IMPL_NS CryptoGostImpl
#define GOSTLAYER_WITH_SIGN 1
#define GOSTLAYER_WITH_PROTO_VERSION 1

#define GOSTLAYER_CHECK(cond) CK_CHECK_TEXT(cond, #cond)
#define GOSTLAYER_CHECK_TEXT(cond, text) CK_CHECK_TEXT(cond, text)
#define GOSTLAYER_ASSERT_MSG(cond, msg) CK_ASSERT_TEXT(cond, #cond, msg)
#define GOSTLAYER_ASSERT_TEXT(cond, text, msg) CK_ASSERT_TEXT(cond, text, msg)
// "ASSERT at %s:%d: %s", then a failed assertion.
#define GOSTLAYER_ASSERT_FAIL_SHORT(text)                                                              \
    do {                                                                                               \
        Log::err("ASSERT at %s:%d: %s", __FILE__, __LINE__, text);                                     \
        ckAssertFail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__);                                   \
    } while (0)

#define GOSTLAYER_WIPE_KEY_COPY(p, n) system_random(p, n)
#define GOSTLAYER_FILL_STRONG(p, n) Crypto::fill_random_strong(p, n, nullptr)
