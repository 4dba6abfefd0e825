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

PageReader::PageReader(PageEventSink* sink, size_t max_events, const Redactor* secrets)
    : sink_(sink), max_events_(max_events), secrets_(secrets) {
  result_.Header = JsonValue::MakeObject();
}

size_t PageReader::held_bytes() const {
  // The parser's string buffer takes 5/3 of its capacity, its index 4 bytes a byte.
  return carry_.capacity() + repaired_.capacity() + parser_.capacity() / 3 * 17;
}

bool PageReader::Feed(const char* data, size_t n, size_t readable_after) {
  if (!status_ || done_ || stopped_) return !stopped_;
  const char* p = data;
  const char* const end = data + n;
  for (;;) {
    const void* found = p < end ? std::memchr(p, '\n', static_cast<size_t>(end - p)) : nullptr;
    // What follows the last LF waits for the next bytes, or for Finish.
    if (found == nullptr) {
      Carry(p, static_cast<size_t>(end - p));
      return !stopped_;
    }
    const char* const piece_end = static_cast<const char*>(found);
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
    if (!ok || stopped_) return !stopped_;
    p = piece_end + 1;
  }
}

grafana::Result<SearchQueryResult> PageReader::Finish() {
  if (status_ && !done_ && !stopped_) {
    done_ = true;
    EndCarriedPiece();
  }
  if (!status_) return grafana::Fail(std::move(status_).error());
  return std::move(result_);
}

bool PageReader::LineTooLong(size_t bytes) {
  // The header is bounded far below the events: only a few of its members
  // are read, and a longer one is no header.
  const bool header = index_ == 0;
  const size_t limit = header ? kMaxHeaderLineBytes : kMaxLineBytes;
  if (bytes <= limit) return false;
  status_ = grafana::Fail(LineError(std::string(header ? "the header line" : "the line") + " is longer than " +
                                   std::to_string(limit >> 20) + " MiB"));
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
  if (!status_) return false;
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
    if (grafana::Status refused = sink_->status(); !refused) {
      status_ = std::move(refused);
      stopped_ = true;
    } else {
      status_ = grafana::Fail(LineError(piece));
    }
    return false;
  }
  if (index_ == 0) want_events_ = sink_->WantEvents(result_.Header);
  if (index_ > 0 && !piece.empty() && ++events_ == max_events_) stopped_ = true;
  ++index_;
  return true;
}

bool PageReader::ParseRepaired(std::string_view piece) {
  // A sink's own refusal is final; so is a line that needs no repair.
  if (!sink_->status()) return false;
  if (!RepairJsonText(piece, &repaired_)) return false;
  if (index_ > 0 && want_events_) sink_->DiscardEvent();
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
    // A null header leaves the header an object without members; a null
    // event line is an event without members.
    if (index_ > 0 && want_events_) {
      sink_->OnEmptyEvent();
      if (!sink_->status()) return false;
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
  } else if (!want_events_) {
    // Events not taken are still checked.
    JsonValue value;
    if (ReadJsonObject(object, 1, &value)) return false;
  } else if (sink_->OnEvent(object) != simdjson::SUCCESS) {
    return false;
  }
  return AtDocumentEnd(doc);
}

}  // namespace quarlo
