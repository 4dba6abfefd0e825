/*
 * Checks a Grafana query and shapes it for the search service, with the helpers that build its
 * responses, texts and parameters. BeginQuery drives the rest: decoding, result form, CanRunQuery,
 * maxEvents, context, then the parameters, which end up as strings in a map. A failed step returns
 * an ErrorResponse, except that a query CanRunQuery turns down gets the FrameResponse made just
 * before. The helpers keep no state, and the order of the steps decides which message a query with
 * several mistakes gets.
 */
#include "quarlo/query.h"

#include <cstdint>
#include <tuple>

#include "grafana/json_writer.h"
#include "grafana/logger.h"
#include "grafana/utf8.h"
#include "quarlo/interval_macros.h"
#include "quarlo/metrics.h"

namespace quarlo {
namespace {

constexpr std::string_view kAdhoc = "adhoc";
constexpr std::string_view kSaved = "saved";

// Unicode's White_Space code points (what Go's unicode.IsSpace accepts).
bool IsSpaceRune(uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The code point at the start of `s` and its length in bytes; an invalid
// sequence reads as one byte that is not a space.
std::pair<uint32_t, size_t> DecodeRune(std::string_view s) {
  size_t n = grafana::Utf8SequenceLength(s);
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  switch (n) {
    case 1: return {b(0), 1};
    // The bytes C2 A0 give (2 << 6) | 0x20 = 0xA0, the no-break space, which IsSpaceRune accepts.
    case 2: return {((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2};
    case 3: return {((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
    case 4: return {((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
    // A length of 1 even for an invalid byte keeps IsBlank moving forward; with a length of 0 its
    // loop could run for ever.
    default: return {0xFFFD, 1};
  }
}

}  // namespace

grafana::DataResponse ErrorResponse(std::string message, grafana::ErrorSource source) {
  grafana::DataResponse response;
  response.error = std::move(message);
  // The status is 400 whatever the source; callers tell the sources apart by error_source.
  response.status = 400;
  response.error_source = grafana::ErrorSourceName(source);
  return response;
}

grafana::DataResponse FrameResponse(const std::string& ref_id) {
  grafana::DataResponse response;
  // The frame is there from the start, so a query without rows still answers with a frame named
  // "results" under its own ref id.
  response.frames.emplace_back("results", ref_id);
  return response;
}

bool IsBlank(std::string_view s) {
  while (!s.empty()) {
    auto [rune, size] = DecodeRune(s);
    if (!IsSpaceRune(rune)) return false;
    s.remove_prefix(size);
  }
  return true;
}

grafana::Status CanRunQuery(const QuarloQuery& query) {
  if (query.type == kAdhoc) {
    if (IsBlank(query.query)) return grafana::Fail("query is empty");
    return {};
  }
  if (query.type == kSaved) {
    if (query.saved_search_id.empty()) return grafana::Fail("saved search ID is missing");
    return {};
  }
  return grafana::Fail(grafana::Format1("unsupported query type: %v", query.type));
}

std::string PrepareQuery(std::string_view query) {
  std::string out;
  // The 18 extra bytes are the length of the tail appended below, so one allocation is enough.
  out.reserve(query.size() + 18);
  bool in_run = false;
  for (char c : query) {
    if (c == '\r' || c == '\n' || c == '\t') {
      if (!in_run) out.push_back(' ');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  // Added after the loop, so its line feed isn't turned into a space: "a\r\n\tb" becomes "a b"
  // with the tail on a line of its own.
  out.append("\n// Grafana plugin");
  return out;
}

int64_t UnixSeconds(int64_t unix_ms) {
  int64_t secs = unix_ms / 1000;
  // Division truncates toward zero, so times before 1970 may need one more step down: -1500 gives
  // -1 with remainder -500, then -2, while -2000 leaves no remainder and stays -2.
  if (unix_ms % 1000 < 0) --secs;
  return secs;
}

std::string RequestParamsJson(const RequestParams& params) {
  std::string out;
  grafana::json::Writer w(&out);
  w.BeginObject();
  for (const auto& [name, values] : params) {
    w.Key(name);
    w.BeginArray();
    for (const auto& v : values) w.String(v);
    w.EndArray();
  }
  w.EndObject();
  return out;
}

std::variant<grafana::DataResponse, PreparedQuery> BeginQuery(const grafana::DataQuery& query) {
  auto decoded = DecodeQuarloQuery(query.json);
  if (!decoded) return ErrorResponse(grafana::Format1("failed to unmarshal QuarloQuery: %v", decoded.error().message()));
  grafana::log::Debug("query", {{"quarloQuery", grafana::log::Value::Raw(QuarloQueryJson(*decoded))}});

  auto format = DecodeResultFormat(query.json);
  if (!format) return ErrorResponse(grafana::Format1("failed to unmarshal QuarloQuery: %v", format.error().message()));

  PreparedQuery prepared{std::move(*decoded), {}, FrameResponse(query.ref_id), *format};
  if (auto can_run = CanRunQuery(prepared.query); !can_run) {
    grafana::log::Debug("can't run query", {{"err", can_run.error()}});
    return std::move(prepared.response);
  }
  // With the limit at 10000, the values 0 and 10001 fail, 1 and 10000 pass, and an absent value
  // skips the check.
  if (prepared.query.max_events &&
      (*prepared.query.max_events < 1 || *prepared.query.max_events > kMaxEventsLimit)) {
    return ErrorResponse("invalid maxEvents " + std::to_string(*prepared.query.max_events) +
                         ": use a whole number from 1 to " + std::to_string(kMaxEventsLimit));
  }
  prepared.max_events = prepared.query.max_events;
  auto context = DecodeLogContext(prepared.query.context);
  if (!context) return ErrorResponse(context.error().message());
  prepared.context = *context;
  // Overrides the form decoded above, so a query with a context that asks for a table still gets
  // logs.
  if (prepared.context) prepared.format = ResultFormat::kLogs;
  IncrementQueries(prepared.query.type);

  if (prepared.query.type == kAdhoc) {
    const std::string text = ReplaceIntervalMacros(prepared.query.query, query.interval_ms);
    // Not quoted back: the text may be anything up to the host's 16 MiB.
    if (text.size() > kMaxQueryTextBytes) {
      return ErrorResponse("the search text is too long: " + std::to_string(text.size()) + " bytes, at most " +
                           std::to_string(kMaxQueryTextBytes) + " can be sent");
    }
    int64_t earliest = UnixSeconds(query.time_range.from_ms), latest = UnixSeconds(query.time_range.to_ms);
    if (prepared.context) {
      // The window replaces both ends together and is worked out from the millisecond range, not
      // from the rounded seconds.
      std::tie(earliest, latest) = ContextWindow(*prepared.context, query.time_range.from_ms, query.time_range.to_ms);
    }
    SetParam(prepared.params, "query", PrepareQuery(text));
    SetParam(prepared.params, "earliest", std::to_string(earliest));
    SetParam(prepared.params, "latest", std::to_string(latest));
  } else {
    SetParam(prepared.params, "queryId", prepared.query.saved_search_id);
  }
  grafana::log::Debug("running query", {{"queryParams", grafana::log::Value::Raw(RequestParamsJson(prepared.params))}});
  return prepared;
}

}  // namespace quarlo
