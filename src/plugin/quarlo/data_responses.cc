/*
 * Fills a default-constructed response in one of two ways, setting either the error members or one
 * frame and leaving the other side untouched.
 */
#include "quarlo/data_responses.h"

#include <utility>

namespace quarlo {

grafana::DataResponse ErrorResponse(std::string message, grafana::ErrorSource source) {
  grafana::DataResponse response;
  response.error = std::move(message);
  response.status = 400;
  response.error_source = grafana::ErrorSourceName(source);
  return response;
}

grafana::DataResponse FrameResponse(const std::string& ref_id) {
  grafana::DataResponse response;
  response.frames.emplace_back("results", ref_id);
  return response;
}

}  // namespace quarlo
