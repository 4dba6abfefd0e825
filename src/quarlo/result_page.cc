/*
 * Keeps a response body in a zero-padded buffer and turns it into a header and events in one loop.
 * Each piece is parsed in place by one reused parser, and the padding kept past the content lets
 * the last piece go without a copy. The sink is asked about events once the first piece has been
 * handled; its answer then decides whether later objects are streamed to it or merely read and
 * dropped.
 */
#include "quarlo/result_page.h"

#include <algorithm>
#include <cstring>

namespace quarlo {

namespace od = simdjson::ondemand;

PaddedBody::PaddedBody(std::string_view bytes) {
  Reserve(bytes.size());
  if (!bytes.empty()) std::memcpy(Append(bytes.size()), bytes.data(), bytes.size());
}

void PaddedBody::Reserve(size_t n) {
  const size_t need = size_ + n + simdjson::SIMDJSON_PADDING;
  if (data_.size() < need) data_.resize(need, '\0');
}

char* PaddedBody::Append(size_t n) {
  const size_t need = size_ + n + simdjson::SIMDJSON_PADDING;
  // Geometric growth keeps a body of unannounced length at amortised one
  // copy; the bytes past size_ are never written and so stay zero.
  if (data_.size() < need) data_.resize(std::max(need, data_.size() * 2), '\0');
  // size_ already counts these bytes, so the caller must fill them all; a later Append or Reserve
  // may move the buffer and void the pointer.
  char* at = data_.data() + size_;
  size_ += n;
  return at;
}

namespace {

grafana::Error LineError(size_t index, std::string_view piece) {
  std::string message = "failed to parse json at line ";
  message += std::to_string(index + 1);
  message += ": ";
  message += piece;
  return grafana::Error(std::move(message));
}

}  // namespace

grafana::Result<SearchQueryResult> ParseResultPage(const PaddedBody& body, PageEventSink* sink) {
  SearchQueryResult result;
  result.Header = JsonValue::MakeObject();
  const std::string_view all = body.view();
  const char* const base = all.data();
  const size_t total = all.size();
  od::parser parser;
  bool want_events = sink == nullptr;

  size_t start = 0;
  for (size_t index = 0;; ++index) {
    // A final LF leaves start equal to total: "{}\n" gives piece [0,2), then an empty piece at 3,
    // which is skipped and ends the loop.
    const void* lf = total > start ? std::memchr(base + start, '\n', total - start) : nullptr;
    const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - base) : total;
    const std::string_view piece(base + start, end - start);

    if (!piece.empty()) {
      // Every piece is followed by its LF or by the body's zero padding, so
      // the rest of the buffer serves as the piece's padding.
      const simdjson::padded_string_view text(piece.data(), piece.size(),
                                              total - start + simdjson::SIMDJSON_PADDING);
      od::document doc;
      od::json_type type;
      if (parser.iterate(text).get(doc) || doc.type().get(type)) return grafana::Fail(LineError(index, piece));
      if (type == od::json_type::null) {
        if (!IsNullDocument(piece)) return grafana::Fail(LineError(index, piece));
        if (index == 0) {
          // The header stays an object without members.
        } else if (sink == nullptr) {
          result.Events.push_back(JsonValue::MakeObject());
        } else if (want_events) {
          sink->OnEmptyEvent();
        }
      } else if (type == od::json_type::object) {
        od::object object;
        if (doc.get_object().get(object)) return grafana::Fail(LineError(index, piece));
        // When the sink has declined events, the object is still read into a temporary so that a
        // malformed line fails the page.
        if (index == 0 || sink == nullptr || !want_events) {
          JsonValue value;
          if (ReadJsonObject(object, 1, &value)) return grafana::Fail(LineError(index, piece));
          if (index == 0) {
            result.Header = std::move(value);
          } else if (sink == nullptr) {
            result.Events.push_back(std::move(value));
          }
        } else if (sink->OnEvent(object) != simdjson::SUCCESS) {
          return grafana::Fail(LineError(index, piece));
        }
        // Reading the object stops at its closing brace, so text after it, as in "{} {}", has to
        // be looked for separately.
        if (!AtDocumentEnd(doc)) return grafana::Fail(LineError(index, piece));
      } else {
        return grafana::Fail(LineError(index, piece));
      }
    }

    // This stands outside the non-empty branch, so an empty first line still asks the sink, with a
    // header without members.
    if (index == 0 && sink != nullptr) want_events = sink->WantEvents(result.Header);
    if (lf == nullptr) break;
    start = end + 1;
  }
  return result;
}

}  // namespace quarlo
