// The header line of a result page, read for what the job loop uses: the
// job's "id" and "status" (inside "job"), "isFinished" and
// "totalEventCount". Every other member, at either level, is checked to be
// valid JSON and then dropped, so a header carrying a large extra member
// costs no more than its line. A kept member whose value is an array or an
// object other than "job" keeps only its kind (an empty array or object):
// the job loop reads its kind, never its content. As everywhere, a repeated
// name keeps its last value.
//
// The line itself is bounded by kMaxHeaderLineBytes (result_page.h fails a
// longer one). Pure functions; any thread.
#pragma once

#include <simdjson.h>

#include <cstddef>

#include "quarlo/json_value.h"

namespace quarlo {

// The longest header line a page may have. A real header is under 200
// bytes; this leaves room for members a service may add.
inline constexpr size_t kMaxHeaderLineBytes = 1 << 20;

// Reads the header object `object` (sitting at depth 1) into `out` as above.
// Consumes it fully; fails with the reader's error code when any part of it,
// dropped members included, is not valid JSON.
simdjson::error_code ReadPageHeader(simdjson::ondemand::object object, JsonValue* out);

}  // namespace quarlo
