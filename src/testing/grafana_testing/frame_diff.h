// Comparing frames, for tests and fuzzers alike (no test framework needed):
// a text form of a frame's columns, for expectations a reader can check by
// eye, and the first difference between two frames, for frames built two
// ways. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "grafana/frame.h"

namespace grafana_testing {

// The shortest text that reads back to `v` (std::to_chars).
std::string Number(double v);

// "bool", "number", "string" or "time".
const char* TypeName(grafana::FieldType type);

// One cell as text: null, true/false, a number, a time as nanoseconds with
// a "t" prefix, a string in double quotes (not escaped).
std::string Cell(const grafana::Field& field, size_t row);

// "name type [cell, cell] min..max" (the range only when configured).
std::string Describe(const grafana::Field& field);
// Describe of every column, in order.
std::vector<std::string> Describe(const grafana::Frame& frame);

// "" when the frames hold the same names, types, lengths, nulls and values
// (doubles bit for bit) and, with `with_config`, the same display ranges, names and links;
// otherwise the first difference.
std::string FrameDifference(const grafana::Frame& a, const grafana::Frame& b, bool with_config);

}  // namespace grafana_testing
