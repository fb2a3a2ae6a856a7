// Export macro of libvrtgui: the library is built with hidden visibility and
// exports only what carries this mark.
#pragma once

#define VRTGUI_API __attribute__((visibility("default")))
