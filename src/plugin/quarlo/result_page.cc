#include "quarlo/result_page.h"

#include <algorithm>
#include <cstring>

#include "quarlo/json_repair.h"
#include "quarlo/page_header.h"
#include "quarlo/service_errors.h"

namespace quarlo {

namespace od = simdjson::ondemand;

grafana::Error PageReader::LineError(std::string_view what) const {
  std::string message = "failed to parse json at line ";
  message += std::to_string(index_ + 1);
  message += ": ";
  message += secrets_ != nullptr ? QuoteBody(what, *secrets_) : QuoteBody(what);
  // The page is the service's answer.
  return grafana::Error(std::move(message)).WithSource(grafana::ErrorSource::kDownstream);
}

grafana::Result<SearchQueryResult> ParseResultPage(const PaddedBody& body, PageEventSink* sink) {
  PageReader reader(sink);
  // The body's own padding follows its last piece, so nothing is copied.
  const std::string_view all = body.view();
  reader.Consume(all.data(), all.size(), simdjson::SIMDJSON_PADDING, true);
  return reader.Finish();
}

PageReader::PageReader(PageEventSink* sink, size_t max_events, const Redactor* secrets)
    : sink_(sink), max_events_(max_events), secrets_(secrets), want_events_(sink == nullptr) {
  result_.Header = JsonValue::MakeObject();
}

size_t PageReader::held_bytes() const {
  // The parser's string buffer takes 5/3 of its capacity, its index 4 bytes a byte.
  return carry_.capacity() + repaired_.capacity() + parser_.capacity() / 3 * 17;
}

bool PageReader::Feed(const char* data, size_t n, size_t readable_after) {
  Consume(data, n, readable_after, false);
  return !stopped_;
}

grafana::Result<SearchQueryResult> PageReader::Finish() {
  if (!failure_ && !done_ && !stopped_) {
    done_ = true;
    EndCarriedPiece();
  }
  if (failure_) return grafana::Fail(std::move(*failure_));
  return std::move(result_);
}

void PageReader::Consume(const char* data, size_t n, size_t readable_after, bool last) {
  if (failure_ || done_ || stopped_) return;
  const char* p = data;
  const char* const end = data + n;
  for (;;) {
    const void* found = p < end ? std::memchr(p, '\n', static_cast<size_t>(end - p)) : nullptr;
    const char* const piece_end = found ? static_cast<const char*>(found) : end;
    if (found == nullptr && !last) {
      Carry(p, static_cast<size_t>(end - p));
      return;
    }
    // A piece that starts in an earlier chunk, or lies too close to the end
    // of the bytes for simdjson's padding, is parsed from a copy.
    const size_t following = static_cast<size_t>(end - piece_end) + readable_after;
    bool ok;
    if (carry_size_ == 0 && following >= simdjson::SIMDJSON_PADDING) {
      const std::string_view piece(p, static_cast<size_t>(piece_end - p));
      ok = EndPiece(piece, piece.size() + following);
    } else {
      Carry(p, static_cast<size_t>(piece_end - p));
      ok = EndCarriedPiece();
    }
    if (!ok || stopped_) return;
    if (found == nullptr) {
      done_ = true;
      return;
    }
    p = piece_end + 1;
  }
}

bool PageReader::LineTooLong(size_t bytes) {
  // The header is bounded far below the events: only a few of its members
  // are read, and a longer one is no header.
  const bool header = index_ == 0;
  const size_t limit = header ? kMaxHeaderLineBytes : kMaxLineBytes;
  if (bytes <= limit) return false;
  failure_ = LineError(std::string(header ? "the header line" : "the line") + " is longer than " +
                       std::to_string(limit >> 20) + " MiB");
  stopped_ = true;
  return true;
}

void PageReader::Carry(const char* data, size_t n) {
  if (n == 0 || stopped_) return;
  if (LineTooLong(carry_size_ + n)) return;
  const size_t need = carry_size_ + n + simdjson::SIMDJSON_PADDING;
  if (carry_.size() < need) carry_.resize(std::max(need, carry_.size() * 2));
  std::memcpy(carry_.data() + carry_size_, data, n);
  carry_size_ += n;
}

bool PageReader::EndCarriedPiece() {
  if (failure_) return false;
  const std::string_view piece(carry_.data(), carry_size_);
  carry_size_ = 0;
  if (piece.empty()) return EndPiece(piece, 0);
  // Zero padding, as after a whole body, so that nothing a longer earlier
  // line left there can show.
  std::memset(carry_.data() + piece.size(), 0, simdjson::SIMDJSON_PADDING);
  return EndPiece(piece, carry_.size());
}

bool PageReader::EndPiece(std::string_view piece, size_t readable) {
  if (LineTooLong(piece.size())) return false;
  if (!piece.empty() && !ParseLine(piece, readable) && !ParseRepaired(piece)) {
    if (std::optional<grafana::Error> refused = sink_ != nullptr ? sink_->Failure() : std::nullopt) {
      failure_ = std::move(*refused);
      stopped_ = true;
    } else {
      failure_ = LineError(piece);
    }
    return false;
  }
  if (index_ == 0 && sink_ != nullptr) want_events_ = sink_->WantEvents(result_.Header);
  if (index_ > 0 && !piece.empty() && ++events_ == max_events_) stopped_ = true;
  ++index_;
  return true;
}

bool PageReader::ParseRepaired(std::string_view piece) {
  // A sink's own refusal is final; so is a line that needs no repair.
  if (sink_ != nullptr && sink_->Failure()) return false;
  if (!RepairJsonText(piece, &repaired_)) return false;
  if (index_ > 0 && sink_ != nullptr && want_events_) sink_->DiscardEvent();
  const size_t size = repaired_.size();
  repaired_.append(simdjson::SIMDJSON_PADDING, '\0');
  return ParseLine(std::string_view(repaired_.data(), size), repaired_.size());
}

bool PageReader::ParseLine(std::string_view piece, size_t readable) {
  const simdjson::padded_string_view text(piece.data(), piece.size(), readable);
  od::document doc;
  od::json_type type;
  if (parser_.iterate(text).get(doc) || doc.type().get(type)) return false;
  if (type == od::json_type::null) {
    if (!IsNullDocument(piece)) return false;
    if (index_ == 0) {
      // The header stays an object without members.
    } else if (sink_ == nullptr) {
      result_.Events.push_back(JsonValue::MakeObject());
    } else if (want_events_) {
      sink_->OnEmptyEvent();
      if (sink_->Failure()) return false;
    }
    return true;
  }
  if (type != od::json_type::object) return false;
  od::object object;
  if (doc.get_object().get(object)) return false;
  if (index_ == 0) {
    JsonValue header;
    if (ReadPageHeader(object, &header)) return false;
    result_.Header = std::move(header);
  } else if (sink_ == nullptr || !want_events_) {
    JsonValue value;
    if (ReadJsonObject(object, 1, &value)) return false;
    if (sink_ == nullptr) {
      result_.Events.push_back(std::move(value));
    }
  } else if (sink_->OnEvent(object) != simdjson::SUCCESS) {
    return false;
  }
  return AtDocumentEnd(doc);
}

}  // namespace quarlo
