// Result pages of the search service, from parsing to the Arrow bytes sent to
// Grafana. The input is up to four pages separated by the byte 0x1E (which a
// valid page never holds outside a string, where it is invalid anyway),
// optionally followed by the byte 0x1F and chunk sizes, one byte each (size
// byte + 1, used in turn); without them pages arrive in chunks of one size
// taken from the input's length. Checked:
//  - the plain parse agrees with a line-by-line reference reading of each
//    page (same verdict, same error text, same kept header and events; a line
//    that needs it read repaired, as Go's decoder reads it), and so
//    does a PageReader fed the page in chunks, each in an allocation of its
//    own size;
//  - the streaming FrameBuilder, fed the whole pages or the chunks, and the
//    reference builder over the parsed pages (quarlo_testing/frame_builds.h)
//    build the same frame, and fail on the same page;
//  - the frame encodes as Arrow and decodes to the same frame, with one row
//    per event.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "grafana_testing/arrow_reader.h"
#include "grafana/arrow_writer.h"
#include "quarlo/frame_builder.h"
#include "quarlo/json_repair.h"
#include "quarlo/json_value.h"
#include "quarlo/result_page.h"
#include "quarlo/service_errors.h"
#include "quarlo_testing/frame_builds.h"
#include "quarlo_testing/plain_page.h"

namespace {

using quarlo::JsonValue;

constexpr size_t kMaxPages = 4;

// Only pages whose header does not say the job is unfinished give rows, so
// that the builder's page filter is exercised too.
bool TakesEvents(const JsonValue& header) {
  const JsonValue* finished = header.Find("isFinished");
  return finished == nullptr || !finished->is_bool() || finished->as_bool();
}

// An array or object as its kind only, as the header keeps them.
JsonValue Kind(const JsonValue& value) {
  if (value.is_object()) return JsonValue::MakeObject();
  if (value.is_array()) return JsonValue::MakeArray();
  return value;
}

// The members of `object` named in `kept`, in order, through `keep`.
template <class Keep>
JsonValue Only(const JsonValue& object, std::initializer_list<std::string_view> kept, Keep keep) {
  JsonValue::Object members;
  for (const JsonValue::Member& m : object.as_object()) {
    if (std::find(kept.begin(), kept.end(), m.name) != kept.end()) {
      members.push_back(JsonValue::Member{m.name, keep(m.name, m.value)});
    }
  }
  return JsonValue::MakeObject(std::move(members));
}

// The fully parsed header line reduced to what the job loop reads: the job's
// id and status, isFinished and totalEventCount.
JsonValue KeptHeader(const JsonValue& header) {
  return Only(header, {"job", "isFinished", "totalEventCount"}, [](const std::string& name, const JsonValue& v) {
    if (name != "job" || !v.is_object()) return Kind(v);
    return Only(v, {"id", "status"}, [](const std::string&, const JsonValue& member) { return Kind(member); });
  });
}

// The page as its rules describe it, one LF-separated piece at a time, each
// parsed on its own copy; the header keeps what the job loop reads.
grafana::Result<quarlo_testing::ParsedPage> ReferenceParse(std::string_view page) {
  quarlo_testing::ParsedPage out;
  out.Header = JsonValue::MakeObject();
  size_t start = 0;
  for (size_t index = 0;; ++index) {
    const size_t lf = page.find('\n', start);
    const std::string_view piece = page.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!piece.empty()) {
      auto value = quarlo::ParseJson(piece);
      // Text that is not UTF-8, or a lone surrogate escape, reads as U+FFFD.
      if (std::string repaired; !value && quarlo::RepairJsonText(piece, &repaired)) value = quarlo::ParseJson(repaired);
      if (!value || !(value->is_object() || value->is_null())) {
        return grafana::Fail("failed to parse json at line " + std::to_string(index + 1) + ": " +
                             quarlo::QuoteBody(piece));
      }
      JsonValue object = value->is_null() ? JsonValue::MakeObject() : *value;
      if (index == 0) {
        out.Header = KeptHeader(object);
      } else {
        out.Events.push_back(std::move(object));
      }
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

std::string EventsJson(const std::vector<JsonValue>& events) {
  std::string out;
  for (const JsonValue& e : events) out += e.ToJson() + "\n";
  return out;
}

// The plain parse of each page against its chunked reading and the
// line-by-line reference; returns at the first page that fails.
void CheckParses(const std::vector<std::string>& pages, const std::vector<size_t>& chunks) {
  for (const std::string& page : pages) {
    auto parsed = quarlo_testing::ParseResultPage(quarlo::PaddedBody(page));
    auto chunked = quarlo_testing::ReadInChunks(page, chunks, nullptr);
    FUZZ_CHECK(chunked.has_value() == parsed.has_value(),
               "chunked: " + (chunked ? EventsJson(chunked->Events) : chunked.error().message()));
    if (parsed) {
      FUZZ_CHECK(chunked->Header == parsed->Header && EventsJson(chunked->Events) == EventsJson(parsed->Events),
                 "chunked: " + chunked->Header.ToJson() + "\n" + EventsJson(chunked->Events));
    } else {
      FUZZ_CHECK(chunked.error().message() == parsed.error().message(), "chunked: " + chunked.error().message());
    }
    auto reference = ReferenceParse(page);
    FUZZ_CHECK(parsed.has_value() == reference.has_value(),
               parsed ? reference.error().message() : parsed.error().message());
    if (!parsed) {
      FUZZ_CHECK(parsed.error().message() == reference.error().message(),
                 parsed.error().message() + "\nvs\n" + reference.error().message());
      return;
    }
    FUZZ_CHECK(parsed->Header.is_object(), parsed->Header.ToJson());
    FUZZ_CHECK(parsed->Header == reference->Header, parsed->Header.ToJson() + "\nvs\n" + reference->Header.ToJson());
    FUZZ_CHECK(EventsJson(parsed->Events) == EventsJson(reference->Events),
               EventsJson(parsed->Events) + "vs\n" + EventsJson(reference->Events));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietCheckedLogs();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<size_t> chunks;
  if (const size_t mark = input.rfind('\x1f'); mark != std::string_view::npos) {
    for (unsigned char c : input.substr(mark + 1)) chunks.push_back(size_t{c} + 1);
    input = input.substr(0, mark);
  }
  if (chunks.empty()) chunks.push_back(1 + size % 97);
  std::vector<std::string> pages;
  size_t start = 0;
  while (pages.size() < kMaxPages) {
    const size_t sep = input.find('\x1e', start);
    if (sep == std::string_view::npos || pages.size() + 1 == kMaxPages) {
      pages.emplace_back(input.substr(start));
      break;
    }
    pages.emplace_back(input.substr(start, sep - start));
    start = sep + 1;
  }

  CheckParses(pages, chunks);
  quarlo_testing::BuildOptions whole;
  whole.query_type = "adhoc";
  whole.accept = TakesEvents;
  quarlo_testing::BuildOptions in_chunks = whole;
  in_chunks.chunks = chunks;
  quarlo_testing::Built streamed = quarlo_testing::BuildStreaming(pages, whole);
  quarlo_testing::Built chunked = quarlo_testing::BuildStreaming(pages, in_chunks);
  quarlo_testing::Built plain = quarlo_testing::BuildPlain(pages, whole);
  FUZZ_CHECK(streamed.ok == plain.ok && streamed.error == plain.error, streamed.error + "\nvs\n" + plain.error);
  FUZZ_CHECK(chunked.ok == plain.ok && chunked.error == plain.error, chunked.error + "\nvs\n" + plain.error);
  if (!streamed.ok) return 0;
  FUZZ_CHECK(streamed.events == plain.events, std::to_string(streamed.events) + " vs " + std::to_string(plain.events));
  FUZZ_CHECK(chunked.events == plain.events, std::to_string(chunked.events) + " vs " + std::to_string(plain.events));
  const std::string difference = fuzz::FrameDifference(streamed.frame, plain.frame, true);
  FUZZ_CHECK(difference.empty(), "streaming vs plain: " + difference);
  const std::string chunked_difference = fuzz::FrameDifference(chunked.frame, plain.frame, true);
  FUZZ_CHECK(chunked_difference.empty(), "chunked streaming vs plain: " + chunked_difference);
  for (const grafana::Field& f : streamed.frame.fields()) {
    FUZZ_CHECK(static_cast<int64_t>(f.size()) == streamed.events, f.name() + " is not padded");
  }

  const std::string bytes = grafana::EncodeArrowFile(streamed.frame);
  auto decoded = grafana::ReadArrowFile(bytes);
  FUZZ_CHECK(decoded.has_value(), decoded.error().message());
  for (const grafana::Field& f : decoded->frame.fields()) {
    FUZZ_CHECK(static_cast<int64_t>(f.size()) == streamed.events,
               "decoded rows " + std::to_string(f.size()) + " vs events " + std::to_string(streamed.events));
  }
  const std::string round_trip = fuzz::FrameDifference(streamed.frame, decoded->frame, true);
  FUZZ_CHECK(round_trip.empty(), "Arrow round trip: " + round_trip);
  return 0;
}
