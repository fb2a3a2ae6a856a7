// The shared state of the line logger: defined here once, so every
// deliverable that loads libcipherkit logs through the same instance.
#include "log_impl.h"

Log *Log::m_instance = nullptr;
Mutex Log::m_lock;
int32_t Log::m_count = 0;
