// Flattening of nested event values. A results-frame column holds scalars
// only, so an event member whose value is an object or an array is stored as
// its compact JSON text: no white space; object members sorted by name in
// byte order, a name that repeats keeping its last value; strings escaped and
// numbers written as grafana/json_writer.h writes them (Go's escapes,
// ECMAScript number form).
//
// NestedJsonFlattener reads the value straight from simdjson On-Demand while
// the event line is parsed and writes the text as it reads, in one pass:
// members that arrive out of order are moved into place when their object
// closes. Tokens that are already in their output form (names and strings
// without escapes or characters to escape, numbers in shortest form) are
// copied from the line as they stand. It keeps its scratch buffers from call
// to call, so flattening allocates nothing once warmed up; use one instance
// per thread.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarlo/json_value.h"
#include "quarlo/internal/text_buffer.h"

namespace quarlo::internal {

class NestedJsonFlattener {
 public:
  // Reads `value`, an object or an array at nesting depth `depth` of its line
  // (the line's object is at depth 1, its members at depth 2), fully, and
  // appends its flattened text to `out`. Returns the simdjson error met while
  // reading (the line is then malformed), or DEPTH_ERROR when containers nest
  // deeper than kMaxJsonDepth, as the JSON reader does; `out` is then
  // unspecified. The value must come from a line a page reader parses, whose
  // tokens are padded (padded_text.h).
  simdjson::error_code Append(simdjson::ondemand::value value, int depth, TextBuffer* out);
  // The same for a value given as its iterator, standing at the value, and
  // its raw token (its text as far as the next token).
  simdjson::error_code Append(simdjson::ondemand::value_iterator& value, std::string_view token, int depth,
                              TextBuffer* out);

  // Whether `token` is a JSON number already written as json_writer.h writes
  // its value: no exponent, no superfluous zeros, at most 15 significant
  // digits (so that it reads back to the same digits), not below 1e-6 in
  // magnitude, not "-0".
  static bool IsShortestNumber(std::string_view token);

 private:
  // A member of an object being written: its name and where its text
  // ("name":value, without separator) lies in the output.
  struct Member {
    std::string_view name;
    size_t begin;
    size_t end;
  };

  // Each writes one value, reading it whole. Nesting is bounded by
  // kMaxJsonDepth, which keeps the recursion shallow.
  simdjson::error_code WriteValue(simdjson::ondemand::value_iterator& value, std::string_view token, int depth,
                                  TextBuffer* out);
  simdjson::error_code WriteObject(simdjson::ondemand::value_iterator& value, int depth, TextBuffer* out);
  simdjson::error_code WriteArray(simdjson::ondemand::value_iterator& value, int depth, TextBuffer* out);
  // The end of a scalar token that is already in its output form (checking
  // a literal on the way), or null (*end) when it needs rewriting or is a
  // container.
  simdjson::error_code PlainScalarEnd(simdjson::ondemand::value_iterator& value, std::string_view token,
                                      const char** end);
  // Rewrites the members from `first` on (those of the object whose text
  // starts at `content_begin`) sorted by name, each name once with its last
  // value.
  void SortMembers(size_t first, size_t content_begin, TextBuffer* out);
  // The slow paths, through json_writer.h.
  void WriteEscaped(std::string_view text, TextBuffer* out);
  void WriteNumber(double value, TextBuffer* out);

  std::vector<Member> members_;  // of the objects being written, innermost last
  std::vector<uint32_t> order_;
  TextBuffer scratch_;
  std::string slow_;
};

}  // namespace quarlo::internal
