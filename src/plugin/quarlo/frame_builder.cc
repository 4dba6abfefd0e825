#include "quarlo/frame_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "grafana/logger.h"
#include "quarlo/internal/flatten.h"
#include "quarlo/internal/json_tokens.h"
#include "quarlo/internal/name_table.h"
#include "quarlo/internal/padded_text.h"
#include "quarlo/internal/text_buffer.h"
#include "quarlo/metrics.h"
#include "quarlo/time_convert.h"

namespace quarlo {

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;
using internal::NameTable;
using internal::PaddedText;
using internal::TextBuffer;

namespace {

constexpr std::string_view kTimeMember = "_time";
constexpr std::string_view kTimeColumn = "Time";
// Nesting depth of an event's members: the event object is depth 1.
constexpr int kMemberDepth = 2;

constexpr std::string_view kUnsupportedNull = "unsupported type: <nil> (<nil>)";

// What a cell of a column takes at most, for the memory count while a page
// is read (a value of 8 bytes and its validity bit; a string's offset is 4,
// its text counted apart). Each page end measures the frame instead.
constexpr size_t kCellBytes = 9;

}  // namespace

class FrameBuilder::Impl {
 public:
  Impl(grafana::Frame* frame, std::string query_type, PageFilter accept, FrameBudget budget);

  bool WantEvents(const JsonValue& header);
  error_code OnEvent(ondemand::object& event);
  void OnEmptyEvent();
  void DiscardEvent();
  grafana::Status status() const { return status_ ? meter_.status() : status_; }
  int64_t Commit(int64_t total_event_count, std::string_view status);
  int64_t events_collected() const { return events_collected_; }
  void set_context(const grafana::CallContext* ctx) { ctx_ = ctx; }
  FrameMeter& meter() { return meter_; }

 private:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kTime };

  // What the builder keeps of a member name met in this query (the name
  // itself is in names_, under the same index), with its column once it has
  // one.
  struct Slot {
    int32_t field = -1;  // index in the frame, or -1 while there is no column
    uint64_t stamp = 0;  // serial of the last event naming it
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
    // A text is padded (internal/padded_text.h): it lies in a page line, in
    // the parser's string buffer, or in text_.
    const char* text_data;
    size_t text_size;
    uint32_t slot;
    Kind kind;
    bool from_time_member;  // the member was "_time"
    bool dead;              // superseded by a later member of the same name
  };

  enum class LogKind : uint8_t { kAddingField, kUnsupportedType };
  struct PendingLog {
    LogKind kind;
    uint32_t slot;
  };

  void StartPage();
  void StartEvent();
  // Stores the current event's actions as row events_collected_; false
  // (with status_ failed) when the frame would pass its budget.
  bool FinishEvent();
  // Whether a frame of `fields` columns and `rows` rows keeps to the budget;
  // fails status_ when not.
  bool WithinCells(size_t fields, size_t rows);
  // Whether the frame with the columns the current event creates keeps to
  // the budget of cells, fields and names, and its memory fits; fails
  // status_ when not.
  bool WithinFields(size_t row);
  // Whether the names met so far keep to twice the budget of fields and
  // names (the columns' own budget is checked at the event's end); fails
  // status_ when not.
  bool WithinNames();
  // Whether the call has ended, looked at every kCancelCheckMembers calls;
  // fails status_ when it has.
  bool CallEnded() {
    if (ctx_ == nullptr || ++members_since_check_ < kCancelCheckMembers) return false;
    return CheckCallEnd();
  }
  bool CheckCallEnd();
  // Remembers the slot met at a member position.
  void CacheSlotAt(size_t position, uint32_t slot);
  // `token` is the value's raw text as far as the next token.
  error_code RecordMember(std::string_view key, uint32_t slot, ondemand::value_iterator& value,
                          std::string_view token);
  // Converts a "_time" member's value when it reads as a time.
  static bool ConvertTime(std::optional<int64_t> time, Action& action);
  // Files the member's value under `slot`, its name's ("Time" for a
  // converted "_time").
  void Record(uint32_t slot, Action& action);
  // The slot of a name, added when it is new.
  uint32_t FindOrAddSlot(std::string_view name) { return FindOrAddSlot(name, NameTable::Hash(name)); }
  uint32_t FindOrAddSlot(std::string_view name, uint64_t hash) {
    const uint32_t slot = names_.FindOrAdd(name, hash);
    if (slot == slots_.size()) {
      slots_.emplace_back();
      name_bytes_ += name.size();
    }
    return slot;
  }
  void ResolveDuplicates();
  // Stores a value for a name whose column exists, in the current row.
  void StoreNow(Slot& slot, const Action& action);
  // Stores a value at the end of the event, creating its column if needed.
  void Store(const Action& action, size_t row);
  // Appends the value and moves the display range.
  void Append(grafana::Field& field, const Action& action) const;
  static grafana::Result<grafana::FieldType> MakeEmptyConcreteTypeArray(Kind kind);
  void SafeAppendToField(grafana::Field& field, const Action& action) const;

  grafana::Frame* frame_;
  const FrameBudget budget_;
  FrameMeter meter_;
  const grafana::CallContext* ctx_ = nullptr;
  size_t members_since_check_ = 0;
  std::string query_type_;
  PageFilter accept_;
  int64_t events_collected_ = 0;

  NameTable names_;
  std::vector<Slot> slots_;               // by name index
  std::vector<uint32_t> position_cache_;  // slot last met at each member position
  uint32_t time_slot_;                    // "Time"
  size_t name_bytes_ = 0;                 // of all names in names_
  size_t column_name_bytes_ = 0;          // of the columns' names

  // The current event.
  uint64_t serial_ = 0;
  uint64_t claim_serial_ = 0;
  std::vector<Action> actions_;
  TextBuffer text_;       // flattened values of the current event
  bool duplicates_ = false;
  bool time_member_seen_ = false;
  size_t event_text_bytes_ = 0;  // text this event brings (an upper bound)
  size_t reserve_rows_ = 0;      // rows a column created in this event reserves
  grafana::Status status_;  // failed: the budget was passed or the call ended
  internal::NestedJsonFlattener flattener_;

  // The current page.
  static constexpr size_t kMaxPageEvents = 10000;  // the most events a page is asked for
  size_t expected_rows_ = 0;                        // rows after this page, when the header tells
  bool page_open_ = false;
  int64_t page_events_ = 0;
  std::vector<PendingLog> pending_logs_;
};


// The column type a first value gives; after flattening and time conversion
// only a null has none.
grafana::Result<grafana::FieldType> FrameBuilder::Impl::MakeEmptyConcreteTypeArray(Kind kind) {
  switch (kind) {
    case Kind::kBool: return grafana::FieldType::kBool;
    case Kind::kNumber: return grafana::FieldType::kFloat64;
    case Kind::kString: return grafana::FieldType::kString;
    case Kind::kTime: return grafana::FieldType::kTime;
    case Kind::kNull: break;
  }
  return grafana::Fail(std::string(kUnsupportedNull));
}

// Appends exactly one entry: the value, or a null when its type is not the
// field's (the field itself stores the null then).
[[gnu::always_inline]] inline void FrameBuilder::Impl::SafeAppendToField(grafana::Field& field,
                                                                   const Action& a) const {
  switch (a.kind) {
    case Kind::kNull:
      field.AppendNull();
      break;
    case Kind::kBool:
      field.AppendBool(a.boolean);
      break;
    case Kind::kNumber:
      field.AppendFloat64(a.number);
      break;
    case Kind::kTime:
      field.AppendTime(a.time);
      break;
    case Kind::kString:
      if (char* to = field.AppendUninitializedString(a.text_size)) {
        internal::CopyToRoom(to, PaddedText(a.text_data != nullptr ? a.text_data : text_.data() + a.text_offset,
                                            a.text_size));
      }
      break;
  }
}

FrameBuilder::Impl::Impl(grafana::Frame* frame, std::string query_type, PageFilter accept, FrameBudget budget)
    : frame_(frame),
      budget_(budget),
      meter_(budget, &frame->memory()),
      query_type_(std::move(query_type)),
      accept_(std::move(accept)) {
  time_slot_ = FindOrAddSlot(kTimeColumn);
}

void FrameBuilder::Impl::CacheSlotAt(size_t position, uint32_t slot) {
  if (position >= position_cache_.size()) position_cache_.resize(position + 1, time_slot_);
  position_cache_[position] = slot;
}

bool FrameBuilder::Impl::WantEvents(const JsonValue& header) {
  StartPage();
  page_open_ = !accept_ || accept_(header);
  if (!page_open_) return false;
  // The job's total tells how many rows this page can bring (at most a
  // page's limit): columns get their room at once instead of growing.
  const JsonValue* total = header.Find("totalEventCount");
  if (total != nullptr && total->is_number()) {
    const double remaining = total->as_number() - static_cast<double>(events_collected_);
    if (remaining >= 1) {
      expected_rows_ = static_cast<size_t>(events_collected_) +
                       static_cast<size_t>(std::min(remaining, static_cast<double>(kMaxPageEvents)));
      // Room the cell budget would not allow is not taken ahead.
      auto& fields = frame_->fields();
      if (!fields.empty() && fields.size() > budget_.cells / expected_rows_) return true;
      size_t rows_added = 0;
      for (grafana::Field& field : fields) {
        if (field.size() < expected_rows_) rows_added += expected_rows_ - field.size();
      }
      // A refusal shows at the first event.
      if (!meter_.AddMemory(rows_added * kCellBytes)) return true;
      for (grafana::Field& field : fields) {
        if (field.size() < expected_rows_) field.Reserve(expected_rows_ - field.size());
      }
    }
  }
  return true;
}

void FrameBuilder::Impl::StartPage() {
  page_open_ = true;
  expected_rows_ = 0;
  page_events_ = 0;
  pending_logs_.clear();
}

void FrameBuilder::Impl::StartEvent() {
  ++serial_;
  actions_.clear();
  text_.clear();
  duplicates_ = false;
  time_member_seen_ = false;
  event_text_bytes_ = 0;
}

void FrameBuilder::Impl::DiscardEvent() {
  // Only columns that already existed took values before the event's end.
  const auto row = static_cast<size_t>(events_collected_);
  for (grafana::Field& field : frame_->fields()) {
    while (field.size() > row) field.PopBack();
  }
}

bool FrameBuilder::Impl::WithinCells(size_t fields, size_t rows) {
  if (!status_) return false;
  if (rows == 0 || fields <= budget_.cells / rows) return true;
  status_ = grafana::Fail("the results are too large: more than " + std::to_string(budget_.cells) +
                            " cells (events times fields), since the events carry too many different fields. "
                            "Narrow the search or the time range");
  return false;
}

error_code FrameBuilder::Impl::OnEvent(ondemand::object& event) {
  StartEvent();
  ondemand::value_iterator& iter = internal::IteratorOf(event);
  if (error_code e = iter.error()) return e;
  size_t position = 0;
  while (iter.is_open()) {
    if (CallEnded()) return simdjson::CAPACITY;
    ondemand::raw_json_string raw_key;
    if (error_code e = internal::StartMember(iter, &raw_key)) return e;
    // Names are read from the line as they stand. Most events repeat the
    // names, in the same order, of the event before: the name met at this
    // position last time is checked first. The parser's first stage has
    // checked the line, so the closing quote is there.
    const char* raw = raw_key.raw();
    uint32_t slot = NameTable::kNone;
    std::string_view key;
    if (position < position_cache_.size() && names_.IsAt(position_cache_[position], raw)) {
      slot = position_cache_[position];
    } else {
      // In compact input the name's closing quote stands right before the
      // colon, the token before the value: that gives the name's length
      // without a scan. A name held as it stands then matches byte for
      // byte; one with escapes never does and takes the scan below.
      const char* colon = internal::PreviousToken(iter);
      if (colon[-1] == '"') {
        slot = names_.FindInLine(PaddedText(raw, static_cast<size_t>(colon - 1 - raw)));
        if (slot != NameTable::kNone) CacheSlotAt(position, slot);
      }
    }
    if (slot != NameTable::kNone) {
      key = names_.name(slot);
    } else {
      // Finds the closing quote (or a backslash), hashing the name on the way.
      const NameTable::Scan scan = NameTable::ScanName(raw);
      if (*scan.end == '"') {
        key = std::string_view(raw, static_cast<size_t>(scan.end - raw));
        slot = names_.FindInLine(PaddedText(key), scan.hash);
        if (slot == NameTable::kNone) slot = FindOrAddSlot(key, scan.hash);
      } else {
        if (error_code e = internal::UnescapeName(iter, raw_key, &key)) return e;
        slot = FindOrAddSlot(key);
      }
      CacheSlotAt(position, slot);
      if (!WithinNames()) return simdjson::CAPACITY;
    }
    const std::string_view token = internal::CurrentToken(iter);
    ondemand::value_iterator value = iter.child();
    ++position;
    if (error_code e = RecordMember(key, slot, value, token)) return e;
    // A value left partly read (none is) would be skipped here.
    if (error_code e = internal::EndMember(iter)) return e;
  }
  // Any error will do: the page reader asks status() why.
  if (!FinishEvent()) return simdjson::CAPACITY;
  return SUCCESS;
}

void FrameBuilder::Impl::OnEmptyEvent() {
  if (CallEnded()) return;
  StartEvent();
  (void)FinishEvent();  // a refusal shows in status()
}

// The steps every member goes through (RecordMember, Record, StoreNow,
// Append, SafeAppendToField) are inlined into OnEvent: the calls between them
// cost about a sixth of the builder's time otherwise.
[[gnu::always_inline]] inline error_code FrameBuilder::Impl::RecordMember(std::string_view key, uint32_t slot,
                                                                   ondemand::value_iterator& value,
                                                                   std::string_view token) {
  Action a{};
  a.from_time_member = key == kTimeMember;
  // The token's first byte tells its type; each reader below checks the rest.
  switch (token[0]) {
    case '"': {
      // Text without escapes is taken from the line as it stands, saving
      // the copy into the parser's string buffer.
      std::string_view s;
      const internal::StringScan scan = internal::ScanString</*kMarkSpecial=*/false>(token.data() + 1);
      if (!scan.escaped) {
        ondemand::raw_json_string raw;
        if (error_code e = value.get_raw_json_string().get(raw)) return e;
        s = std::string_view(token.data() + 1, static_cast<size_t>(scan.end - token.data() - 1));
      } else if (error_code e = value.get_string().get(s)) {
        return e;
      }
      if (a.from_time_member && ConvertTime(QuarloTimeToGrafanaTime(s), a)) break;
      a.kind = Kind::kString;
      a.text_data = s.data();
      a.text_size = s.size();
      break;
    }
    case 't':
    case 'f':
      a.kind = Kind::kBool;
      if (error_code e = value.get_bool().get(a.boolean)) return e;
      break;
    case 'n': {
      bool is_null = false;
      if (error_code e = value.is_null().get(is_null)) return e;
      if (!is_null) return simdjson::INCORRECT_TYPE;
      a.kind = Kind::kNull;
      break;
    }
    case '{':
    case '[': {
      const size_t at = text_.size();
      if (error_code e = flattener_.Append(value, token, kMemberDepth, &text_)) return e;
      a.kind = Kind::kString;
      a.text_offset = at;  // text_ may still move; resolved when stored
      a.text_size = text_.size() - at;
      break;
    }
    default: {
      double x;
      if (error_code e = value.get_double().get(x)) return e;
      if (a.from_time_member && ConvertTime(QuarloTimeToGrafanaTime(x), a)) break;
      a.kind = Kind::kNumber;
      a.number = x;
      break;
    }
  }
  Record(slot, a);
  return SUCCESS;
}

bool FrameBuilder::Impl::ConvertTime(std::optional<int64_t> time, Action& a) {
  if (!time) return false;
  a.kind = Kind::kTime;
  a.time = *time;
  return true;
}

[[gnu::always_inline]] inline void FrameBuilder::Impl::Record(uint32_t name_slot, Action& a) {
  a.dead = false;
  if (a.kind == Kind::kString) event_text_bytes_ += a.text_size;
  a.slot = a.kind == Kind::kTime ? time_slot_ : name_slot;
  Slot& slot = slots_[a.slot];
  // A name whose column exists is stored at once; the rest (new names, and
  // the two that share the column "Time") wait for the end of the event,
  // where repeated names are resolved before any column is created.
  if (!a.from_time_member && a.slot != time_slot_ && slot.field >= 0) {
    StoreNow(slot, a);
    return;
  }
  if (slot.stamp == serial_) duplicates_ = true;
  slot.stamp = serial_;
  if (a.from_time_member) {
    if (time_member_seen_) duplicates_ = true;
    time_member_seen_ = true;
  }
  actions_.push_back(a);
}

[[gnu::always_inline]] inline void FrameBuilder::Impl::StoreNow(Slot& slot, const Action& a) {
  grafana::Field& field = frame_->fields()[static_cast<size_t>(slot.field)];
  std::optional<grafana::FieldConfig>& config = field.config();
  if (slot.stamp == serial_) {
    // The name came earlier in this event: its last value replaces the
    // earlier one, which must leave no trace in the display range either.
    field.PopBack();
    if (slot.range_saved) config = slot.range_before;
  } else {
    slot.stamp = serial_;
    const auto row = static_cast<size_t>(events_collected_);
    if (field.size() < row) field.AppendNulls(row - field.size());
  }
  slot.range_saved = a.kind == Kind::kNumber;
  if (slot.range_saved) slot.range_before = config;
  Append(field, a);
}

// Keeps, for each member name, only its last value; then, of the values
// bound for the same column ("Time" and a converted "_time"), only the
// later one.
void FrameBuilder::Impl::ResolveDuplicates() {
  ++claim_serial_;
  bool later_time_member = false;
  for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) {
    if (it->from_time_member) {
      if (later_time_member) {
        it->dead = true;
        continue;
      }
      later_time_member = true;
    }
    Slot& slot = slots_[it->slot];
    if (slot.claim == claim_serial_) {
      it->dead = true;
      continue;
    }
    slot.claim = claim_serial_;
  }
}

bool FrameBuilder::Impl::WithinNames() {
  if (slots_.size() <= 2 * budget_.fields && name_bytes_ <= 2 * budget_.name_bytes) return true;
  status_ = grafana::Fail(TooManyFields(budget_));
  return false;
}

bool FrameBuilder::Impl::CheckCallEnd() {
  members_since_check_ = 0;
  std::optional<std::string> reason = ctx_->CancelReason();
  if (!reason) return false;
  if (status_) status_ = grafana::Fail(grafana::Error::Canceled(std::move(*reason)));
  return true;
}

bool FrameBuilder::Impl::WithinFields(size_t row) {
  // Only names without a column wait for the event's end; each of them
  // that is stored creates one.
  size_t new_fields = 0, new_name_bytes = 0;
  for (const Action& a : actions_) {
    if (a.dead || a.kind == Kind::kNull || slots_[a.slot].field >= 0) continue;
    ++new_fields;
    new_name_bytes += names_.name(a.slot).size();
  }
  const size_t fields = frame_->fields().size() + new_fields;
  if (!WithinCells(fields, row + 1)) return false;
  if (new_fields > 0 && (fields > budget_.fields || column_name_bytes_ + new_name_bytes > budget_.name_bytes)) {
    status_ = grafana::Fail(TooManyFields(budget_));
    return false;
  }
  // A new column takes its room for the page at once, unless the cell
  // budget would not allow that much.
  reserve_rows_ = expected_rows_ > row && fields <= budget_.cells / expected_rows_ ? expected_rows_ : 0;
  const size_t new_field_bytes =
      new_fields * (kCellBytes * std::max(reserve_rows_, row + 1) + 2 * sizeof(grafana::Field)) + new_name_bytes;
  return meter_.AddMemory(event_text_bytes_ + kCellBytes * fields + new_field_bytes);
}

bool FrameBuilder::Impl::FinishEvent() {
  if (!status_ || !meter_.status()) return false;
  if (duplicates_) ResolveDuplicates();
  const auto row = static_cast<size_t>(events_collected_);
  if (!meter_.AddText(event_text_bytes_)) return false;
  if (!WithinFields(row)) return false;
  for (const Action& a : actions_) {
    if (!a.dead) Store(a, row);
  }
  if (!status_) return false;
  ++events_collected_;
  ++page_events_;
  return true;
}

void FrameBuilder::Impl::Store(const Action& a, size_t row) {
  Slot& slot = slots_[a.slot];
  auto& fields = frame_->fields();
  if (slot.field < 0) {
    grafana::Result<grafana::FieldType> type = MakeEmptyConcreteTypeArray(a.kind);
    if (!type) {
      pending_logs_.push_back({LogKind::kUnsupportedType, a.slot});
      return;
    }
    if (!WithinCells(fields.size() + 1, row + 1)) return;
    slot.field = static_cast<int32_t>(fields.size());
    grafana::Field& created = frame_->AddField(names_.name(a.slot), *type);
    column_name_bytes_ += created.name().size();
    if (reserve_rows_ > row) created.Reserve(reserve_rows_);
    pending_logs_.push_back({LogKind::kAddingField, a.slot});
  }
  grafana::Field& field = fields[static_cast<size_t>(slot.field)];
  if (field.size() < row) field.AppendNulls(row - field.size());
  Append(field, a);
}

[[gnu::always_inline]] inline void FrameBuilder::Impl::Append(grafana::Field& field, const Action& a) const {
  SafeAppendToField(field, a);
  if (a.kind == Kind::kNumber) {
    // Every number moves the display range, even one stored as null.
    std::optional<grafana::FieldConfig>& config = field.config();
    if (!config) {
      config = grafana::FieldConfig{a.number, a.number};
    } else {
      if (!config->min || a.number < *config->min) config->min = a.number;
      if (!config->max || a.number > *config->max) config->max = a.number;
    }
  }
}

int64_t FrameBuilder::Impl::Commit(int64_t total_event_count, std::string_view status) {
  if (!page_open_) return events_collected_;
  for (const PendingLog& log : pending_logs_) {
    const std::string& name = names_.name(log.slot);
    switch (log.kind) {
      case LogKind::kAddingField:
        grafana::log::Debug("adding field", {{"fieldName", name}});
        break;
      case LogKind::kUnsupportedType:
        // A null is the only value that types no column.
        grafana::log::Warn("unable to add field", {{"fieldName", name}, {"reason", kUnsupportedNull}});
        break;
    }
  }
  AddResults(query_type_, static_cast<double>(page_events_));
  grafana::log::Debug("after processing events", {{"totalEventCount", static_cast<long long>(total_event_count)},
                                                  {"eventCount", static_cast<long long>(events_collected_)},
                                                  {"status", status}});
  page_open_ = false;
  page_events_ = 0;
  pending_logs_.clear();
  // The count while reading was an estimate; from here on the measure.
  // A refusal fails the next event, or the query at its end.
  (void)meter_.SetFrameMemory(frame_->AllocatedBytes());
  return events_collected_;
}

FrameBuilder::FrameBuilder(grafana::Frame* frame, std::string query_type, PageFilter accept, FrameBudget budget)
    : impl_(std::make_unique<Impl>(frame, std::move(query_type), std::move(accept), budget)) {}
FrameBuilder::~FrameBuilder() = default;
bool FrameBuilder::WantEvents(const JsonValue& header) { return impl_->WantEvents(header); }
error_code FrameBuilder::OnEvent(ondemand::object& event) { return impl_->OnEvent(event); }
void FrameBuilder::OnEmptyEvent() { impl_->OnEmptyEvent(); }
void FrameBuilder::DiscardEvent() { impl_->DiscardEvent(); }
grafana::Status FrameBuilder::status() const { return impl_->status(); }
int64_t FrameBuilder::Commit(int64_t total_event_count, std::string_view status) {
  return impl_->Commit(total_event_count, status);
}
int64_t FrameBuilder::events_collected() const { return impl_->events_collected(); }
void FrameBuilder::set_context(const grafana::CallContext* ctx) { impl_->set_context(ctx); }
FrameMeter& FrameBuilder::meter() { return impl_->meter(); }

void PadFieldsToEventCount(grafana::Frame& frame, int64_t event_count) {
  const auto n = static_cast<size_t>(event_count < 0 ? 0 : event_count);
  for (grafana::Field& field : frame.fields()) {
    if (field.size() >= n) continue;
    grafana::log::Debug("extending field length",
                        {{"fieldName", field.name()}, {"len", static_cast<unsigned long>(field.size())}});
    field.AppendNulls(n - field.size());
  }
}

}  // namespace quarlo
