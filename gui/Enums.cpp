#include "Enums.h"

// The QML enumerations must say what the shared table says.
static_assert(Enums::REPLY_ERROR_TYPE == -1 && Enums::REPLY_SHUTDOWN == 75, "message codes follow the shared table");
