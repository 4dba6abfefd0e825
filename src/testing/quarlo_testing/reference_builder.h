// The reference forms of the frame builder, for tests and fuzzers only: the
// plain form over events already parsed into JSON values (a page parsed
// whole, then every event added), and the plain flattening of a nested
// value. Tests and fuzzers compare the plugin's streaming FrameBuilder
// (quarlo/frame_builder.h) and NestedJsonFlattener (quarlo/flatten.h)
// with these. Same thread rules as FrameBuilder.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "grafana/frame.h"
#include "quarlo/json_value.h"

namespace quarlo_testing {

// Adds the events of one page (objects, or null for an event without members)
// as rows from `offset` (the events collected before the page) on, logs as
// FrameBuilder::Commit does, and returns offset plus the number of events.
int64_t AppendEventsToFrame(grafana::Frame& frame, const std::vector<quarlo::JsonValue>& events, int64_t offset,
                            std::string_view query_type, int64_t total_event_count, std::string_view status);

// An object or array replaced by its compact JSON text (members sorted by
// name); any other value unchanged.
quarlo::JsonValue FlattenNestedObjectToString(const quarlo::JsonValue& value);

}  // namespace quarlo_testing
