// The time-series form of the results ("format": "time_series"), for
// dashboards and alert rules over statistical searches, whose events carry a
// "_time" and numbers, typically one event per time bucket and group. The
// results frame, as the page parser built it, is read as Grafana's long form
// and every series becomes a frame of its own, of the data-plane type
// "timeseries-multi" (version 0.1), which Grafana's panels and alert rules
// read without transformations; an alert rule gets one instance per series.
//  - The time column ("Time", from "_time") gives each series its times.
//    Events without a time are left out, and counted in a warning notice.
//  - Every numeric column gives values.
//  - Every other column is a label named after it: text, booleans ("true" /
//    "false") and nested values (their JSON text). A missing value is the
//    label "". Text that reads as a number is text too: the JSON type
//    decides, as a column's type does in Grafana's SQL data sources, so that
//    a status code or an id sent as text stays a dimension. A "_time" that
//    did not read as a time is no label: its events have no time.
//  - One series per distinct label set and numeric column that holds at
//    least one value there. Its frame holds the field "Time" and the value
//    field, named after the numeric column, with the labels; a value the
//    event lacks is null (a gap). Its display name, and the frame's name, is
//    as Grafana writes a series, `count {host="a", region="eu"}`, or the
//    column's own name when the results make one series or have no labels.
//    Series come ordered by value name, then by label values.
//  - Points are sorted by time, oldest first. A time repeated within one
//    label set is kept once (the first such event the service sent); the
//    others are left out and counted in a warning notice.
// Every frame carries the type; the first also carries the results frame's
// meta (the search text, its notices) and the notices above. Results without
// events give the data-plane "no data" form: one frame "results" with the
// type and no fields.
//
// Why one frame per series rather than one wide frame sharing a time column:
// groups are often bucketed at different times, and a wide frame would fill
// every series with nulls at every other series' times; separate frames
// keep exactly the points the service sent and need no fill rule.
//
// Failure texts (the query fails with them):
//  - kNoTimeMessage and kNoNumbersMessage when results with events lack a
//    time column or any numeric column;
//  - "the results are too large: more than 1000 time series (one per label
//    set and numeric field). Group by fewer fields, or narrow the search or
//    the time range" past the series bound.
//
// The conversion reads the built columns in place: the only allocations are
// per label set and per series, none per cell. Pure function; any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "grafana/error.h"
#include "grafana/frame.h"

namespace quarlo {

// At most this many series: several times what a panel can draw legibly or
// an alert rule should fan out to, and a bound on the frames one query sends.
inline constexpr size_t kMaxTimeSeries = 1000;

inline constexpr std::string_view kTimeSeriesFrameType = "timeseries-multi";

inline constexpr std::string_view kNoTimeMessage =
    "the results cannot be shown as time series: no event has a \"_time\" that reads as a time. A time-series "
    "search must return events with \"_time\" and at least one numeric field, such as one event per time bucket "
    "and group; use the table format for other results";
inline constexpr std::string_view kNoNumbersMessage =
    "the results cannot be shown as time series: they have no numeric field (text fields, even ones that read as "
    "numbers, become labels). A time-series search must return events with \"_time\" and at least one numeric "
    "field, such as one event per time bucket and group; use the table format for other results";

// The series of `results` (the complete, padded results frame) as frames of
// the type above, or the failure.
grafana::Result<std::vector<grafana::Frame>> ToTimeSeriesFrames(const grafana::Frame& results,
                                                                size_t max_series = kMaxTimeSeries);

}  // namespace quarlo
