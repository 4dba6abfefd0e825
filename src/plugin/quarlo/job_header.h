// What the job loop reads of a result page's header line: the job's id and
// status, whether it has finished, and its total of events. A header the
// loop cannot follow fails with a message that names the member (and the
// job, quoted as SearchAPI::QuoteValue shows it), e.g. "Unexpected error:
// response header line has no job or job id". Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "grafana/error.h"
#include "quarlo/json_value.h"
#include "quarlo/search_api.h"

namespace quarlo {

struct JobHeader {
  std::string job_id;
  std::string status;
  bool finished = false;
};

// The job of `header`. The job is unusable when it or its id is missing:
// the service's answer cannot be followed up. Other members of the wrong
// form fail naming the member.
grafana::Result<JobHeader> ReadJobHeader(const JsonValue& header, const SearchAPI& api);

// "totalEventCount" with its fraction dropped (saturating at the int64
// range; NaN reads as 0); nullopt when it is not a number.
std::optional<int64_t> TotalEventCount(const JsonValue& header);

// The header as the "got query response" Debug line shows it: the job's id
// and status as QuoteValue shows them, the rest without secrets.
std::string ShownHeader(const JsonValue& header, const SearchAPI& api);

}  // namespace quarlo
