// The shared log capture (tests/support/log_capture.h) under this area's name.
#pragma once

#include "../../support/log_capture.h"

namespace host_test {
using testing_support::LogCapture;
}  // namespace host_test
