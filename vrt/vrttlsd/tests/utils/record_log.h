// Keeps the texts of every log record written while it lives, at every
// priority, for the tests that check what was (or was not) run or reported.
#pragma once

#include "log_capture.h"

namespace vrt::test {

using RecordLog = testing_log::CaptureScope;

} // namespace vrt::test
