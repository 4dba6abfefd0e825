// Encodes a Frame as one Arrow IPC *file* (magic, schema message, at most one
// record batch, end-of-stream marker, footer, footer length, magic), exactly
// as Grafana's plugin SDK writes a frame for DataResponse.frames: schema
// metadata "name" and "refId" (always present), field metadata "tstype" and,
// when a field has a display configuration, "config" ({"min":..,"max":..}
// with only the finite members written); every field nullable; times as
// Timestamp(NANOSECOND) without time zone. A frame without rows has no record
// batch. Pure function; any thread.
#pragma once

#include <string>

#include "grafana/frame.h"

namespace grafana {

// Fields must all have the same length (the frame's rows).
std::string EncodeArrowFile(const Frame& frame);

}  // namespace grafana
