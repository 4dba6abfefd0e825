// The logs form of the results frame. A query asks for it with the query
// document's "format": "logs" (result_format.h); with it the frame carries what Grafana's logs view reads, and no
// two of its fields share a name:
//  - the line: Grafana takes the first string column. When every event has
//    the message member (jsonData "messageField", default "_raw") as text,
//    that column moves to the front of the string columns. Otherwise a
//    column "line" takes that place, holding per row the message where the
//    event has it as text and the event's compact JSON text where not, so
//    that no row shows an empty line; the message column stays as it is;
//  - the level: the member named by jsonData "levelField" (default "level")
//    becomes the column "level", the name Grafana colours rows by; rows
//    without it fall back to the event's own "level", which itself is kept
//    as "event.level". A levelField naming the time member leaves the time
//    column alone, with a notice;
//  - the row key: Grafana keys rows by a field "id". When the events' "id"
//    values are missing in some rows or repeat, they are kept as "event.id"
//    and "id" holds a key unique within the frame, made from the row's time
//    and line;
//  - the time: a frame with a time column asks Grafana for its logs view.
//    One without (no event's "_time" reads as a time) is left for a table,
//    which shows it, with a warning notice saying why; rows without a time
//    in a timed frame are explained by a warning notice as well.
// A name a step needs that is already taken gets "_2", "_3", ... appended.
//
// The events' texts come from event_line_capture.h, the settings from
// logs_settings.h. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/frame.h"
#include "quarlo/logs_settings.h"

namespace quarlo {

// Gives `frame` (the complete results frame) its logs form as described
// above; `lines` are the events' texts, one per row. Sets the frame meta's
// preferred visualisation to "logs" when the frame has a time, and adds the
// notices (creating the meta if needed).
void ShapeLogsFrame(grafana::Frame& frame, const LogsSettings& settings, const std::vector<std::string>& lines);

// `base` when no field of `frame` has that name, else the first free one of
// base_2, base_3, ...
std::string FreeFieldName(const grafana::Frame& frame, std::string_view base);

// The message member `key` of the event text `line` when it is a string
// there (the last one when the name repeats); nullopt otherwise.
std::optional<std::string> MessageOf(std::string_view line, std::string_view key);

// The notice texts about times, for a logs frame of `rows` rows of which
// `untimed` have no time (all of them: the frame has no time column).
std::string NoTimeNotice();
std::string SomeUntimedNotice(size_t untimed, size_t rows);

}  // namespace quarlo
