// Export macro of libcipherkit: the library is built with hidden visibility
// and exports only what carries this mark.
#pragma once

#define CIPHERKIT_API __attribute__((visibility("default")))
