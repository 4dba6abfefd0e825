// Reading one result page of the search service: newline-delimited JSON
// whose line 0 is the job header and every later non-empty line one event
// object. Lines are split at LF only; empty pieces are skipped but counted;
// a piece that is not one JSON object (or null) with nothing but JSON white
// space around it fails the page with "failed to parse json at line %d: %s"
// (the 1-based piece number and the raw piece, quoted as QuoteBody in
// service_errors.h does). A line that is invalid UTF-8 or holds a lone surrogate escape is read
// as Go's decoder reads it, with U+FFFD in their place (json_repair.h).
//
// Bounds, so that no service can make the plugin hold more than it asked
// for: a reader given a maximum of events stops at that many (the rest of
// the page is not read, and Feed says so); a line longer than kMaxLineBytes
// fails the page ("failed to parse json at line %d: the line is longer than
// 64 MiB"), and so does a header line longer than kMaxHeaderLineBytes
// ("failed to parse json at line 1: the header line is longer than 1 MiB");
// so does a sink that refuses an event for a reason of its own (status()),
// with that reason. After such a failure Feed asks for no more bytes.
//
// The page is parsed in one pass while it arrives (PageReader). The header
// keeps only the members the job loop reads (page_header.h), as a
// JsonValue; events go straight to a PageEventSink while they are parsed.
// A caller must treat everything the sink saw as void when the page fails,
// however far it got. A PageReader belongs to one thread at a time.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/error.h"
#include "quarlo/json_value.h"
#include "quarlo/padded_body.h"
#include "quarlo/redactor.h"

namespace quarlo {

struct SearchQueryResult {
  JsonValue Header;  // an object; empty when line 0 is empty or null
};

class PageEventSink {
 public:
  virtual ~PageEventSink() = default;
  // Called once with the header, before any event. True: hand the events to
  // OnEvent; false: only check that they parse.
  virtual bool WantEvents(const JsonValue& header) = 0;
  // One event line's object, members in document order (a name may repeat;
  // the last value counts). Must read every member's value fully; returns
  // a simdjson error when the line turns out to be malformed, which fails
  // the page.
  virtual simdjson::error_code OnEvent(simdjson::ondemand::object& event) = 0;
  // An event line holding the literal null: an event without members.
  virtual void OnEmptyEvent() = 0;
  // Forgets whatever a failed OnEvent call stored of its event, so that the
  // line can be handed over again once repaired.
  virtual void DiscardEvent() {}
  // OK, or why the sink refused an event for a reason of its own (e.g. a
  // size limit) rather than the line being malformed: then the last
  // OnEvent failed for it, and the page fails with this error.
  virtual grafana::Status status() const { return {}; }
};

// The longest line a page may hold.
inline constexpr size_t kMaxLineBytes = 64 << 20;

// Reads a page handed over in pieces of any size, such as the chunks of an
// HTTP body, so that the page is never held whole. A line is parsed where it
// stands in the caller's bytes when enough of them follow it to serve as
// simdjson's padding; a line begun in an earlier piece, or ending too close
// to the end of its piece, is copied into the reader's own buffer first,
// which so grows only to about the longest such line. The sink sees the
// header and each event as soon as its line is complete.
class PageReader {
 public:
  // `sink` (not null) and `secrets` (may be null) must outlive the reader.
  // With `max_events` above 0, the page ends after that many events. A
  // failure quoting a line leaves out the secrets.
  explicit PageReader(PageEventSink* sink, size_t max_events = 0, const Redactor* secrets = nullptr);
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // The next `n` bytes of the page. `readable_after` bytes past data + n
  // may be read too (never written; their content does not matter), e.g.
  // SIMDJSON_PADDING for a PaddedBody, 0 for bytes that end where the
  // buffer ends. The bytes are not kept past the call. Once a line has
  // failed, further bytes are ignored. Returns false once the reader wants
  // no more: the maximum of events is reached, or a bound was passed.
  bool Feed(const char* data, size_t n, size_t readable_after = 0);

  // Ends the page (its last piece is what follows the last LF) and gives
  // its header, or the failure of the page. Call once.
  grafana::Result<SearchQueryResult> Finish();

  // Bytes the reader holds for its lines: its line buffers and the
  // parser's, which take about 6 bytes for each byte of the longest line.
  size_t held_bytes() const;

 private:
  friend class PageReaderTestPeer;

  // Ends piece number index_; `readable` bytes from piece.data() on may be
  // read, at least piece.size() + SIMDJSON_PADDING. False once it failed.
  bool EndPiece(std::string_view piece, size_t readable);
  bool ParseLine(std::string_view piece, size_t readable);
  // ParseLine once more on `piece` repaired, when it needs repair.
  bool ParseRepaired(std::string_view piece);
  void Carry(const char* data, size_t n);
  // Whether a piece of `bytes` is longer than its line may be; if so, the
  // page has failed.
  bool LineTooLong(size_t bytes);
  // Ends the piece gathered in carry_ and empties it.
  bool EndCarriedPiece();

  // The failure of piece number index_ quoting `what`.
  grafana::Error LineError(std::string_view what) const;

  PageEventSink* const sink_;  // not null
  const size_t max_events_;
  const Redactor* const secrets_;
  size_t events_ = 0;
  bool stopped_ = false;  // wants no more bytes
  simdjson::ondemand::parser parser_;
  std::string repaired_;  // a repaired line, then simdjson's padding
  SearchQueryResult result_;
  bool want_events_ = false;
  size_t index_ = 0;  // number of the piece being read
  // The piece being read when it could not be parsed in place: carry_size_
  // bytes, then room for at least SIMDJSON_PADDING more.
  std::string carry_;
  size_t carry_size_ = 0;
  bool done_ = false;  // the last piece has been read
  grafana::Status status_;  // the page's failure, once it failed
};

}  // namespace quarlo
