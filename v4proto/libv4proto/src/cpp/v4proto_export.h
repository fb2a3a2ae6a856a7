// Export macro of libv4proto: the library is built with hidden visibility and
// exports only what carries this mark.
#pragma once

#define V4PROTO_API __attribute__((visibility("default")))
