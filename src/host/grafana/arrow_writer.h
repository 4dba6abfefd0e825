// Encodes a Frame as one Arrow IPC *file* (magic, schema message, at most one
// record batch, end-of-stream marker, footer, footer length, magic), exactly
// as Grafana's plugin SDK writes a frame for DataResponse.frames: schema
// metadata "name" and "refId" (always present) and "meta" (only when the
// frame has meta; frame_meta.h gives its JSON form), field metadata "tstype" and,
// when a field has a display configuration, "config" ({"displayNameFromDS":..,
// "min":..,"max":..,"links":[..]} with only the set, finite members
// written); every field nullable; times as
// Timestamp(NANOSECOND) without time zone. A frame without rows has no record
// batch. Pure function; any thread.
#pragma once

#include <string>

#include "grafana/byte_chain.h"
#include "grafana/frame.h"

namespace grafana {

// Appends the file's bytes to `out`. The body is the fields' buffers as they
// are, each padded to 8 bytes; they are borrowed, not copied, so `frame` must
// outlive the chain's use and stay unchanged meanwhile. The rows are the
// longest field's length; a shorter field (which a complete frame does not
// have) is written as if padded with nulls.
void WriteArrowFile(const Frame& frame, ByteChain& out);

// The same bytes in one string.
std::string EncodeArrowFile(const Frame& frame);

}  // namespace grafana
