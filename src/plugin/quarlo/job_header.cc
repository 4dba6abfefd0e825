/*
 * Turns the parsed header line of a result page into the few values the job loop needs, and into a
 * log text. Members are checked one after another and the first bad one ends the read, so a
 * failure names one member. The id is read before the status because later messages quote it.
 * SearchAPI does the quoting and scrubbing.
 */
#include "quarlo/job_header.h"

#include <utility>

#include "quarlo/whole_number.h"

namespace quarlo {

grafana::Result<JobHeader> ReadJobHeader(const JsonValue& header, const SearchAPI& api) {
  const JsonValue* job = header.Find("job");
  const JsonValue* id = job && job->is_object() ? job->Find("id") : nullptr;
  // A job of another type, such as a string, passes this test and gets the "not an object" message
  // below. Past that check `id` cannot be null, because an object without an id has already failed
  // here.
  if (job == nullptr || job->is_null() || (job->is_object() && (id == nullptr || id->is_null()))) {
    return grafana::Fail("Unexpected error: response header line has no job or job id");
  }
  if (!job->is_object()) return grafana::Fail("Unexpected error: response header member \"job\" is not an object");
  if (!id->is_string()) return grafana::Fail("Unexpected error: response header member \"job.id\" is not a string");
  JobHeader out;
  out.job_id = id->as_string();
  const JsonValue* status = job->Find("status");
  if (status == nullptr || !status->is_string()) {
    return grafana::Fail("Unexpected error: response header member \"job.status\" of job " +
                         api.QuoteValue(out.job_id) + " is not a string");
  }
  out.status = status->as_string();
  const JsonValue* finished = header.Find("isFinished");
  if (finished == nullptr || !finished->is_bool()) {
    return grafana::Fail("Unexpected error: response header member \"isFinished\" of job " +
                         api.QuoteValue(out.job_id) + " is not a boolean");
  }
  out.finished = finished->as_bool();
  return out;
}

std::optional<int64_t> TotalEventCount(const JsonValue& header) {
  const JsonValue* total = header.Find("totalEventCount");
  if (total == nullptr || !total->is_number()) return std::nullopt;
  return WholeNumber(total->as_number());
}

std::string ShownHeader(const JsonValue& header, const SearchAPI& api) {
  JsonValue::Object members;
  // as_object() throws std::bad_variant_access for any other type, so `header` must be an object.
  for (const JsonValue::Member& m : header.as_object()) {
    if (m.name != "job" || !m.value.is_object()) {
      members.push_back(m);
      continue;
    }
    JsonValue::Object job;
    for (const JsonValue::Member& j : m.value.as_object()) {
      // Every string directly inside the job is quoted, not only id and status; nested values are
      // copied as they are.
      job.push_back(j.value.is_string() ? JsonValue::Member{j.name, JsonValue::String(api.QuoteValue(j.value.as_string()))}
                                        : j);
    }
    members.push_back({m.name, JsonValue::MakeObject(std::move(job))});
  }
  return api.Scrub(JsonValue::MakeObject(std::move(members)).ToJson());
}

}  // namespace quarlo
