// Export macro of libvrtcore: the library is built with hidden visibility and
// exports only what carries this mark.
#pragma once

#define VRTCORE_API __attribute__((visibility("default")))
