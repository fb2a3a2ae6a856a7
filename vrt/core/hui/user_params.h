// The user record that follows the session block in a disconnect request:
// all zero except the name of the commanding user. Its layout is interface.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct _user_params {
    int32_t reserved = 0;
    char password[65] = {};  // stays zero on the wire
    char userName[65] = {};  // NUL-padded, no terminator when 65 bytes long
    char pin[33] = {};       // stays zero on the wire
};
#pragma pack(pop)

static_assert(sizeof(_user_params) == 167, "the user record is 167 bytes on the wire");
static_assert(offsetof(_user_params, password) == 4 && offsetof(_user_params, userName) == 69 &&
                  offsetof(_user_params, pin) == 134,
              "the user record's fields sit at their wire offsets");
