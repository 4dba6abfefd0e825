// Go's text form of a float64, as its %v verb prints one: the form numbers
// take in log lines and in texts quoted from the service. Not JSON (see
// json_writer.h for that). Pure; any thread.
#pragma once

#include <string>

namespace grafana {

// Appends `v` as Go's %v prints a float64: shortest digits, exponent form
// with at least two exponent digits when the decimal exponent is below -4 or
// 6 and above (1e-05, 1e+06, 1.234567e+06; but 0.0001 and 123456.7); -0 as
// "-0", non-finite values as NaN, +Inf, -Inf. Used for texts, not JSON.
void AppendGoFloat(std::string* out, double v);

}  // namespace grafana
