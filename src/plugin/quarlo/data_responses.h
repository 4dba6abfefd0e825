// The two shapes of a data query's response that the executor gives back:
// an error response (no frames, a message, status 400, the error source) or
// a frame response holding the empty "results" frame that the search fills.
// Plain values; any thread.
#pragma once

#include <string>

#include "grafana/backend.h"
#include "grafana/error.h"

namespace quarlo {

// The error response: no frames, `message`, status 400, and the error
// source: the plugin's own unless the failure lies with the service.
grafana::DataResponse ErrorResponse(std::string message,
                                    grafana::ErrorSource source = grafana::ErrorSource::kPlugin);

// The frame response: the empty frame "results" with reference id `ref_id`.
grafana::DataResponse FrameResponse(const std::string& ref_id);

}  // namespace quarlo
