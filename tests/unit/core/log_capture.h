// The shared log capture (tests/support/log_capture.h) under this area's name.
#pragma once

#include "../../support/log_capture.h"

namespace core_test {
using testing_support::LogCapture;
}  // namespace core_test
