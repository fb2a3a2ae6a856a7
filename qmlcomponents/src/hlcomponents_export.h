// Export macro of the kit's plug-in library: built with hidden visibility, it
// exports only the language chooser, which the GUI programs link directly.
#pragma once

#define HLCOMPONENTS_API __attribute__((visibility("default")))
