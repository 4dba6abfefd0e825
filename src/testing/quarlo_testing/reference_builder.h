// The reference forms of the frame builder, for tests and fuzzers only: the
// frame rules of quarlo/frame_builder.h applied one event and one member at
// a time to events already parsed into JSON values, with no state beyond the
// frame, and the plain flattening of a nested value. Tests and fuzzers
// compare the plugin's streaming FrameBuilder and NestedJsonFlattener
// (quarlo/internal/flatten.h) with these. Same thread rules as FrameBuilder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grafana/error.h"
#include "grafana/frame.h"
#include "quarlo/frame_builder.h"
#include "quarlo/json_value.h"

namespace quarlo_testing {

// Adds the events of one page (objects, or null for an event without
// members) as rows from `offset` (the events collected before the page) on,
// and returns offset plus the number of events. An event that would take
// the frame past `budget` fails the page with the builder's text; the frame
// is then left as it stands. (The streaming builder also fails an event
// once it has met more than twice the field budget of names, values or not;
// this form does not count names that got no column.) When `lines` is given, the Warn and Debug lines
// the rules ask for while columns are made ("adding field", "unable to add
// field") are appended to it in the form "level message key=value" with the
// values as JSON.
grafana::Result<int64_t> AppendEventsToFrame(grafana::Frame& frame, const std::vector<quarlo::JsonValue>& events,
                                             int64_t offset, std::vector<std::string>* lines = nullptr,
                                             quarlo::FrameBudget budget = {});

// An object or array replaced by its compact JSON text (members sorted by
// name); any other value unchanged.
quarlo::JsonValue FlattenNestedObjectToString(const quarlo::JsonValue& value);

}  // namespace quarlo_testing
