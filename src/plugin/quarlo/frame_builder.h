// Building the results frame from result-page events. Each event becomes one
// row; row r of every column holds event r's value or null, counting events
// across all pages of one query. Columns are discovered from the events: a
// member name becomes a column the first time it brings a usable value, typed
// by that value (boolean, number, string, or time for a "_time" that reads as
// seconds since the epoch, which is stored under the name "Time"). Objects and
// arrays are stored as their compact JSON text (flatten.h). A value of
// another type than its column's is stored as null; a null first value
// creates no column and is reported with a Warn line. Every number moves its
// column's display range (min/max), whatever the column's type.
//
// An event that names a member twice keeps the last value, as a JSON object
// does. A member "Time" beside a "_time" that converts both land in the
// column "Time"; the one later in the event wins, so every column gets
// exactly one entry per event.
//
// FrameBuilder is the fast form: a PageEventSink that builds rows while the
// page is parsed. Since a later bad line voids the page, everything seen from
// outside (the Warn and Debug lines, the results counter) waits for Commit,
// which the caller calls once the page was read without failure. A page
// that fails to parse fails its query: the frame and the builder are then
// dropped, not reused. appendEventsToFrame is the plain form over already
// parsed events. Names and strings are taken from the line as they stand
// when they hold no escape, with word-sized reads that may run into the
// padding that follows every line a page reader parses (result_page.h). The
// header's totalEventCount, when given, only sizes the columns ahead.
//
// One query's frame has a budget, far above any real result of 10 000
// events, so that no service can make the plugin build a frame that takes
// the process down or passes the host's message limit: kMaxFrameCells
// cells (rows times columns, as the padded frame will hold them) and
// kMaxFrameTextBytes bytes of text. An event that would pass either fails
// its page (OnEvent fails, Failure() says why), and with it the query.
//
// A FrameBuilder and its frame belong to one thread at a time.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/error.h"
#include "grafana/frame.h"
#include "quarlo/flatten.h"
#include "quarlo/json_value.h"
#include "quarlo/result_page.h"
#include "quarlo/text_buffer.h"

namespace quarlo {

inline constexpr size_t kMaxFrameCells = 20'000'000;
inline constexpr size_t kMaxFrameTextBytes = 256 << 20;

struct FrameBudget {
  size_t cells = kMaxFrameCells;
  size_t text_bytes = kMaxFrameTextBytes;
};

class FrameBuilder final : public PageEventSink {
 public:
  // Decides from a page's header whether its events are taken.
  using PageFilter = std::function<bool(const JsonValue& header)>;

  // Builds into `frame`, which must outlive the builder; columns it already
  // holds are extended, none of them longer than `events_collected`, the
  // number of events already in it. `query_type` labels the results counter.
  // Without `accept` every page's events are taken.
  FrameBuilder(grafana::Frame* frame, std::string query_type, int64_t events_collected = 0,
               PageFilter accept = {}, FrameBudget budget = {});
  FrameBuilder(const FrameBuilder&) = delete;
  FrameBuilder& operator=(const FrameBuilder&) = delete;

  // PageEventSink. WantEvents starts a page.
  bool WantEvents(const JsonValue& header) override;
  simdjson::error_code OnEvent(simdjson::ondemand::object& event) override;
  void OnEmptyEvent() override;
  void DiscardEvent() override;
  std::optional<grafana::Error> Failure() const override { return failure_; }

  // Starts a page without a header, for events given as JSON values.
  void BeginPage();
  // Adds one event given as a JSON value: an object, or null for an event
  // without members.
  void AddEvent(const JsonValue& event);

  // Ends the current page once it is known good: writes its Warn and Debug
  // lines in event order, adds its events to the results counter, and logs
  // "after processing events" with `total_event_count` and `status` from the
  // header. Does nothing for a page whose events were not taken. Returns the
  // number of events collected.
  int64_t Commit(int64_t total_event_count, std::string_view status);

  // Events collected so far, those of the current page included.
  int64_t events_collected() const { return events_collected_; }

 private:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kTime };
  static constexpr uint32_t kNotQuoted = UINT32_MAX;

  // A member name met in this query, with its column once it has one.
  // What every member's lookup and store read comes first.
  struct Slot {
    int32_t field = -1;  // index in the frame, or -1 while there is no column
    // Where quoted_names_ holds the name and its closing quote as they stand
    // in a line, when the name needs no escape; kNotQuoted otherwise.
    uint32_t quoted_at = kNotQuoted;
    uint64_t stamp = 0;  // serial of the last event naming it
    std::string name;
    uint64_t hash = 0;
    uint64_t claim = 0;  // serial of the last duplicate resolution that kept it
    // The column's display range before this event's number, so that a
    // later value of a repeated name can take its place.
    bool range_saved = false;
    std::optional<grafana::FieldConfig> range_before;
  };

  // One member of the current event as read: stored at once when its column
  // exists, otherwise at the end of the event.
  struct Action {
    union {
      double number;
      int64_t time;        // nanoseconds since the epoch
      size_t text_offset;  // in text_, when text_data is null
      bool boolean;
    };
    const char* text_data;
    size_t text_size;
    uint32_t slot;
    Kind kind;
    bool from_time_member;  // the member was "_time"
    bool dead;              // superseded by a later member of the same name
    // text_data lies in a padded page line or the parser's string buffer,
    // which may be read past the text's end.
    bool text_in_line;
  };

  enum class LogKind : uint8_t { kAddingField, kUnsupportedType };
  struct PendingLog {
    LogKind kind;
    uint32_t slot;
  };

  void StartEvent();
  // Stores the current event's actions as row events_collected_; false
  // (with failure_ set) when the frame would pass its budget.
  bool FinishEvent();
  // Whether a frame of `fields` columns and `rows` rows keeps to the budget;
  // sets failure_ when not.
  bool WithinCells(size_t fields, size_t rows);
  static constexpr uint32_t kNoSlot = UINT32_MAX;
  // Whether the name at `raw` in a line (just past its opening quote) is
  // exactly the slot's name.
  bool SameRawName(const Slot& slot, const char* raw) const;
  // Remembers the slot met at a member position.
  void CacheSlotAt(size_t position, uint32_t slot);
  // `token` is the value's raw text as far as the next token.
  simdjson::error_code RecordMember(std::string_view key, uint32_t slot, simdjson::ondemand::value_iterator& value,
                                    std::string_view token, size_t position);
  void RecordMember(std::string_view key, const JsonValue& value, size_t position);
  // Converts a "_time" member's value when it reads as a time.
  static bool ConvertTime(std::optional<int64_t> time, Action& action);
  void Record(std::string_view key, uint32_t slot_hint, Action& action, size_t position);
  uint32_t SlotFor(std::string_view name, size_t position);
  uint32_t FindOrAddSlot(std::string_view name);
  // The same with the name's hash.
  uint32_t FindOrAddSlot(std::string_view name, uint64_t hash);
  // The slot of a name standing in a padded line, or kNoSlot when it has
  // none or is not held as it stands in a line.
  uint32_t FindInLine(std::string_view name, uint64_t hash) const;
  void GrowTable();
  void ResolveDuplicates();
  // Stores a value for a name whose column exists, in the current row.
  void StoreNow(Slot& slot, const Action& action);
  // Stores a value at the end of the event, creating its column if needed.
  void Store(const Action& action, size_t row);
  // Appends the value and moves the display range.
  void Append(grafana::Field& field, const Action& action) const;
  static grafana::Result<grafana::FieldType> makeEmptyConcreteTypeArray(Kind kind);
  void safeAppendToField(grafana::Field& field, const Action& action) const;

  grafana::Frame* frame_;
  const FrameBudget budget_;
  std::string query_type_;
  PageFilter accept_;
  int64_t events_collected_;

  std::vector<Slot> slots_;
  // The quoted names of the slots, each zero-padded to whole 8-byte words,
  // side by side, so that the lookups of a line stay within a few cache
  // lines.
  std::string quoted_names_;
  std::vector<uint64_t> table_;           // open addressing: hash tag | slot index + 1; 0 = empty
  std::vector<uint32_t> position_cache_;  // slot last met at each member position
  uint32_t time_slot_;                    // "Time"

  // The current event.
  uint64_t serial_ = 0;
  uint64_t claim_serial_ = 0;
  std::vector<Action> actions_;
  TextBuffer text_;       // flattened values of the current event
  std::string dom_text_;  // scratch for values given as JSON values
  bool duplicates_ = false;
  bool time_member_seen_ = false;
  size_t event_text_bytes_ = 0;  // text this event brings (an upper bound)
  size_t text_bytes_ = 0;        // text of the events stored so far
  std::optional<grafana::Error> failure_;  // the budget was passed
  NestedJsonFlattener flattener_;

  // The current page.
  static constexpr size_t kMaxPageEvents = 10000;  // the most events a page is asked for
  size_t expected_rows_ = 0;                        // rows after this page, when the header tells
  bool page_open_ = false;
  int64_t page_events_ = 0;
  std::vector<PendingLog> pending_logs_;
};

// The event time of a JSON value: a number, or a string holding a decimal
// number (time_convert.h); nullopt for anything else.
std::optional<int64_t> quarloTimeToGrafanaTime(const JsonValue& value);

// An object or array replaced by its compact JSON text (members sorted by
// name); any other value unchanged.
JsonValue flattenNestedObjectToString(const JsonValue& value);

// Adds the events of one page (objects, or null for an event without members)
// as rows from `offset` (the events collected before the page) on, logs as
// FrameBuilder::Commit does, and returns offset plus the number of events.
int64_t appendEventsToFrame(grafana::Frame& frame, const std::vector<JsonValue>& events, int64_t offset,
                            std::string_view query_type, int64_t total_event_count, std::string_view status);

// Brings every column to `event_count` entries with nulls, logging
// "extending field length" (fieldName, len) for each column it extends.
void padFieldsToEventCount(grafana::Frame& frame, int64_t event_count);

}  // namespace quarlo
