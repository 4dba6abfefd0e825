#include "quarlo/frame_builder.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#else
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "grafana/logger.h"
#include "quarlo/metrics.h"
#include "quarlo/time_convert.h"
#include "quarlo/word_scan.h"

namespace quarlo {

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;

namespace {

constexpr std::string_view kTimeMember = "_time";
constexpr std::string_view kTimeColumn = "Time";
// Nesting depth of an event's members: the event object is depth 1.
constexpr int kMemberDepth = 2;

using word_scan::BytesEqual;
using word_scan::Load8;

// Whether [p, p + n) holds a backslash. Reads 16 bytes at a time (NEON on
// arm64 and SSE2 on x86-64, which every processor of either has), up to 15
// bytes past the end, which the line's padding allows.
#if defined(__aarch64__)
bool HasBackslash(const char* p, size_t n) {
  const uint8x16_t backslash = vdupq_n_u8('\\');
  const auto* bytes = reinterpret_cast<const uint8_t*>(p);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (vmaxvq_u8(vceqq_u8(vld1q_u8(bytes + i), backslash)) != 0) return true;
  }
  if (i == n) return false;
  // Only the first n - i lanes of the last block belong to the text.
  static constexpr uint8_t kLane[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const uint8x16_t inside = vcltq_u8(vld1q_u8(kLane), vdupq_n_u8(static_cast<uint8_t>(n - i)));
  return vmaxvq_u8(vandq_u8(vceqq_u8(vld1q_u8(bytes + i), backslash), inside)) != 0;
}
#else
bool HasBackslash(const char* p, size_t n) {
  const __m128i backslash = _mm_set1_epi8('\\');
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, backslash)) != 0) return true;
  }
  if (i == n) return false;
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
  const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, backslash)));
  return (found & ((1u << (n - i)) - 1)) != 0;
}
#endif

// Name hashing, one multiply per 8-byte word; the same value whether the
// words come from a scan of the line (HashStep on each word, the last one
// masked to the name's bytes) or from HashName.
constexpr uint64_t kHashSeed = 0x9e3779b97f4a7c15ull;

uint64_t HashStep(uint64_t h, uint64_t word) { return std::rotl((h ^ word) * 0xd6e8feb86659fd93ull, 29); }

uint64_t HashFinish(uint64_t h, size_t length) {
  h ^= length;
  h ^= h >> 32;
  h *= 0x9e3779b97f4a7c15ull;
  return h ^ (h >> 29);
}

// With kInLine the name stands in a padded line, so its last word may be
// read whole and masked; otherwise it is copied out.
template <bool kInLine>
[[gnu::always_inline]] inline uint64_t HashWords(std::string_view s) {
  uint64_t h = kHashSeed;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) h = HashStep(h, Load8(s.data() + i));
  if (i < s.size()) {
    uint64_t tail = 0;
    if constexpr (kInLine) {
      tail = Load8(s.data() + i) & (~0ull >> (8 * (8 - (s.size() - i))));
    } else {
      std::memcpy(&tail, s.data() + i, s.size() - i);
    }
    h = HashStep(h, tail);
  }
  return HashFinish(h, s.size());
}

uint64_t HashName(std::string_view s) { return HashWords<false>(s); }
uint64_t HashInLine(std::string_view s) { return HashWords<true>(s); }

constexpr std::string_view kUnsupportedNull = "unsupported type: <nil> (<nil>)";

// The object's iterator, which simdjson keeps to the object and its range
// loop. Naming the member through a derived class is what the language
// allows for a protected member.
struct ObjectIterator : ondemand::object {
  static ondemand::value_iterator& Of(ondemand::object& object) { return object.*(&ObjectIterator::iter); }
};

}  // namespace

// The column type a first value gives; after flattening and time conversion
// only a null has none.
grafana::Result<grafana::FieldType> FrameBuilder::makeEmptyConcreteTypeArray(Kind kind) {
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
[[gnu::always_inline]] inline void FrameBuilder::safeAppendToField(grafana::Field& field,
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
      if (a.text_data == nullptr) {
        field.AppendStringOverreading(text_.view(a.text_offset, a.text_size));
      } else if (a.text_in_line) {
        field.AppendStringOverreading(std::string_view(a.text_data, a.text_size));
      } else {
        field.AppendString(std::string_view(a.text_data, a.text_size));
      }
      break;
  }
}

FrameBuilder::FrameBuilder(grafana::Frame* frame, std::string query_type, int64_t events_collected,
                           PageFilter accept, FrameBudget budget)
    : frame_(frame),
      budget_(budget),
      query_type_(std::move(query_type)),
      accept_(std::move(accept)),
      events_collected_(events_collected) {
  table_.assign(64, 0);
  const auto& fields = frame_->fields();
  for (size_t i = 0; i < fields.size(); ++i) slots_[FindOrAddSlot(fields[i].name())].field = static_cast<int32_t>(i);
  time_slot_ = FindOrAddSlot(kTimeColumn);
}

uint32_t FrameBuilder::FindOrAddSlot(std::string_view name) { return FindOrAddSlot(name, HashName(name)); }

// Table entries hold the slot index + 1 in the low half and the upper half of
// the name's hash in the high half, so most probes touch no slot.
uint32_t FrameBuilder::FindOrAddSlot(std::string_view name, uint64_t hash) {
  const uint64_t tag = hash >> 32 << 32;
  const size_t mask = table_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t entry = table_[i];
    if (entry == 0) break;
    if ((entry & ~0xffffffffull) != tag) continue;
    const auto index = static_cast<uint32_t>(entry) - 1;
    const Slot& slot = slots_[index];
    if (slot.name == name) return index;
  }
  const auto index = static_cast<uint32_t>(slots_.size());
  Slot& slot = slots_.emplace_back();
  slot.name.assign(name);
  if (name.find_first_of("\"\\") == std::string_view::npos && quoted_names_.size() < kNotQuoted - name.size() - 8) {
    slot.quoted_at = static_cast<uint32_t>(quoted_names_.size());
    quoted_names_.append(name);
    quoted_names_.push_back('"');
    quoted_names_.resize((quoted_names_.size() + 7) / 8 * 8, '\0');
  }
  // Keep the table at most half full.
  if (slots_.size() * 2 > table_.size()) GrowTable();
  for (size_t i = hash & (table_.size() - 1);; i = (i + 1) & (table_.size() - 1)) {
    if (table_[i] == 0) {
      table_[i] = tag | (index + 1);
      break;
    }
  }
  slots_[index].hash = hash;
  return index;
}

// The lookup of FindOrAddSlot for a name standing in a line, inlined where
// every member's name is looked up.
[[gnu::always_inline]] inline uint32_t FrameBuilder::FindInLine(std::string_view name, uint64_t hash) const {
  const uint64_t tag = hash >> 32 << 32;
  const size_t mask = table_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t entry = table_[i];
    if (entry == 0) return kNoSlot;
    if ((entry & ~0xffffffffull) != tag) continue;
    const auto index = static_cast<uint32_t>(entry) - 1;
    const Slot& slot = slots_[index];
    if (slot.name.size() == name.size() && SameRawName(slot, name.data())) return index;
  }
}

void FrameBuilder::GrowTable() {
  std::vector<uint64_t> table(table_.size() * 2, 0);
  const size_t mask = table.size() - 1;
  for (uint64_t entry : table_) {
    if (entry == 0) continue;
    size_t i = slots_[static_cast<uint32_t>(entry) - 1].hash & mask;
    while (table[i] != 0) i = (i + 1) & mask;
    table[i] = entry;
  }
  table_.swap(table);
}

bool FrameBuilder::SameRawName(const Slot& slot, const char* raw) const {
  if (slot.quoted_at == kNotQuoted) return false;
  // Compares the name and its closing quote a word at a time. Reading up to
  // 7 bytes past the quote stays inside the line's padding.
  const size_t n = slot.name.size() + 1;
  const char* q = quoted_names_.data() + slot.quoted_at;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (Load8(raw + i) != Load8(q + i)) return false;
  }
  if (i == n) return true;
  const uint64_t mask = ~0ull >> (8 * (8 - (n - i)));
  return ((Load8(raw + i) ^ Load8(q + i)) & mask) == 0;
}

void FrameBuilder::CacheSlotAt(size_t position, uint32_t slot) {
  if (position >= position_cache_.size()) position_cache_.resize(position + 1, time_slot_);
  position_cache_[position] = slot;
}

// Events mostly repeat the member order of the event before, so the slot met
// at the same position last time is tried before the hash table.
uint32_t FrameBuilder::SlotFor(std::string_view name, size_t position) {
  if (position < position_cache_.size() && slots_[position_cache_[position]].name == name) {
    return position_cache_[position];
  }
  const uint32_t slot = FindOrAddSlot(name);
  CacheSlotAt(position, slot);
  return slot;
}

bool FrameBuilder::WantEvents(const JsonValue& header) {
  BeginPage();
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
      for (grafana::Field& field : frame_->fields()) {
        if (field.size() < expected_rows_) field.Reserve(expected_rows_ - field.size());
      }
    }
  }
  return true;
}

void FrameBuilder::BeginPage() {
  page_open_ = true;
  expected_rows_ = 0;
  page_events_ = 0;
  pending_logs_.clear();
}

void FrameBuilder::StartEvent() {
  ++serial_;
  actions_.clear();
  text_.clear();
  duplicates_ = false;
  time_member_seen_ = false;
  event_text_bytes_ = 0;
}

void FrameBuilder::DiscardEvent() {
  // Only columns that already existed took values before the event's end.
  const auto row = static_cast<size_t>(events_collected_);
  for (grafana::Field& field : frame_->fields()) {
    while (field.size() > row) field.PopBack();
  }
}

bool FrameBuilder::WithinCells(size_t fields, size_t rows) {
  if (failure_) return false;
  if (rows == 0 || fields <= budget_.cells / rows) return true;
  failure_ = grafana::Error("the results are too large: more than " + std::to_string(budget_.cells) +
                            " cells (events times fields), since the events carry too many different fields. "
                            "Narrow the search or the time range");
  return false;
}

error_code FrameBuilder::OnEvent(ondemand::object& event) {
  StartEvent();
  // The members are walked with the object's own iterator, as the object's
  // range loop does, minus the field and value objects it builds for each
  // member: copying those through the stack stalled the loop.
  ondemand::value_iterator& iter = ObjectIterator::Of(event);
  if (error_code e = iter.error()) return e;
  size_t position = 0;
  while (iter.is_open()) {
    ondemand::raw_json_string raw_key;
    if (error_code e = iter.field_key().get(raw_key)) return e;
    if (error_code e = iter.field_value()) return e;
    // Names are read from the line as they stand. Most events repeat the
    // names, in the same order, of the event before: the name met at this
    // position last time is checked first. The parser's first stage has
    // checked the line, so the closing quote is there.
    const char* raw = raw_key.raw();
    ondemand::json_iterator& json = iter.json_iter();
    uint32_t slot = kNoSlot;
    std::string_view key;
    if (position < position_cache_.size() && SameRawName(slots_[position_cache_[position]], raw)) {
      slot = position_cache_[position];
    } else {
      // In compact input the name's closing quote stands right before the
      // colon, the token before the value: that gives the name's length
      // without a scan. A name held as it stands then matches byte for
      // byte; one with escapes never does and takes the scan below.
      const char* colon = reinterpret_cast<const char*>(json.peek(-1));
      if (colon[-1] == '"') {
        const std::string_view name(raw, static_cast<size_t>(colon - 1 - raw));
        slot = FindInLine(name, HashInLine(name));
        if (slot != kNoSlot) CacheSlotAt(position, slot);
      }
    }
    if (slot != kNoSlot) {
      key = slots_[slot].name;
    } else {
      // Finds the closing quote (or a backslash) a word at a time, hashing
      // the name's words on the way.
      const char* end = raw;
      uint64_t hash = kHashSeed;
      for (;;) {
        const uint64_t w = Load8(end);
        const uint64_t found = BytesEqual(w, '"') | BytesEqual(w, '\\');
        if (found != 0) {
          const int bytes = std::countr_zero(found) / 8;
          if (bytes > 0) hash = HashStep(hash, w & (~0ull >> (64 - 8 * bytes)));
          end += bytes;
          break;
        }
        hash = HashStep(hash, w);
        end += 8;
      }
      if (*end == '"') {
        key = std::string_view(raw, static_cast<size_t>(end - raw));
        hash = HashFinish(hash, key.size());
        slot = FindInLine(key, hash);
        if (slot == kNoSlot) slot = FindOrAddSlot(key, hash);
      } else {
        if (error_code e = json.unescape(raw_key).get(key)) return e;
        slot = FindOrAddSlot(key);
      }
      CacheSlotAt(position, slot);
    }
    const std::string_view token(reinterpret_cast<const char*>(json.peek(0)), json.peek_length(0));
    ondemand::value_iterator value = iter.child();
    if (error_code e = RecordMember(key, slot, value, token, position++)) return e;
    // A value left partly read (none is) would be skipped here.
    if (error_code e = iter.skip_child()) return e;
    bool more = false;
    if (error_code e = iter.has_next_field().get(more)) return e;
  }
  // Any error will do: the page reader asks Failure() why.
  if (!FinishEvent()) return simdjson::CAPACITY;
  return SUCCESS;
}

void FrameBuilder::OnEmptyEvent() {
  StartEvent();
  (void)FinishEvent();  // a refusal shows in Failure()
}

void FrameBuilder::AddEvent(const JsonValue& event) {
  StartEvent();
  if (event.is_object()) {
    size_t position = 0;
    for (const JsonValue::Member& member : event.as_object()) RecordMember(member.name, member.value, position++);
  }
  (void)FinishEvent();  // a refusal shows in Failure()
}

// The steps every member goes through (RecordMember, Record, StoreNow,
// Append, safeAppendToField) are inlined into OnEvent: the calls between them
// cost about a sixth of the builder's time otherwise.
[[gnu::always_inline]] inline error_code FrameBuilder::RecordMember(std::string_view key, uint32_t slot,
                                                                   ondemand::value_iterator& value,
                                                                   std::string_view token, size_t position) {
  Action a{};
  a.from_time_member = key == kTimeMember;
  // The token's first byte tells its type; each reader below checks the rest.
  switch (token[0]) {
    case '"': {
      // Text without escapes is taken from the line as it stands, saving
      // the copy into the parser's string buffer.
      while (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r') {
        token.remove_suffix(1);
      }
      std::string_view s;
      if (token.size() >= 2 && token.back() == '"' && !HasBackslash(token.data() + 1, token.size() - 2)) {
        ondemand::raw_json_string raw;
        if (error_code e = value.get_raw_json_string().get(raw)) return e;
        s = token.substr(1, token.size() - 2);
      } else if (error_code e = value.get_string().get(s)) {
        return e;
      }
      if (a.from_time_member && ConvertTime(quarloTimeToGrafanaTime(s), a)) break;
      a.kind = Kind::kString;
      a.text_data = s.data();
      a.text_size = s.size();
      a.text_in_line = true;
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
      if (a.from_time_member && ConvertTime(quarloTimeToGrafanaTime(x), a)) break;
      a.kind = Kind::kNumber;
      a.number = x;
      break;
    }
  }
  Record(key, slot, a, position);
  return SUCCESS;
}

void FrameBuilder::RecordMember(std::string_view key, const JsonValue& value, size_t position) {
  Action a{};
  a.text_data = nullptr;
  a.text_size = 0;
  a.from_time_member = key == kTimeMember;
  if (!(a.from_time_member && ConvertTime(quarloTimeToGrafanaTime(value), a))) {
    switch (value.type()) {
      case JsonValue::Type::kNull:
        a.kind = Kind::kNull;
        break;
      case JsonValue::Type::kBool:
        a.kind = Kind::kBool;
        a.boolean = value.as_bool();
        break;
      case JsonValue::Type::kNumber:
        a.kind = Kind::kNumber;
        a.number = value.as_number();
        break;
      case JsonValue::Type::kString:
        a.kind = Kind::kString;
        a.text_data = value.as_string().data();
        a.text_size = value.as_string().size();
        break;
      case JsonValue::Type::kArray:
      case JsonValue::Type::kObject: {
        const size_t at = text_.size();
        dom_text_.clear();
        value.AppendJson(&dom_text_);
        text_.Write(dom_text_);
        a.kind = Kind::kString;
        a.text_offset = at;
        a.text_size = text_.size() - at;
        break;
      }
    }
  }
  Record(key, kNoSlot, a, position);
}

bool FrameBuilder::ConvertTime(std::optional<int64_t> time, Action& a) {
  if (!time) return false;
  a.kind = Kind::kTime;
  a.time = *time;
  return true;
}

[[gnu::always_inline]] inline void FrameBuilder::Record(std::string_view key, uint32_t slot_hint, Action& a,
                                                        size_t position) {
  a.dead = false;
  if (a.kind == Kind::kString) event_text_bytes_ += a.text_size;
  if (a.kind == Kind::kTime) {
    a.slot = time_slot_;
  } else {
    a.slot = slot_hint != kNoSlot ? slot_hint : SlotFor(key, position);
  }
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

[[gnu::always_inline]] inline void FrameBuilder::StoreNow(Slot& slot, const Action& a) {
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
void FrameBuilder::ResolveDuplicates() {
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

bool FrameBuilder::FinishEvent() {
  if (duplicates_) ResolveDuplicates();
  const auto row = static_cast<size_t>(events_collected_);
  if (event_text_bytes_ > budget_.text_bytes - text_bytes_) {
    failure_ = grafana::Error("the results are too large: more than " + std::to_string(budget_.text_bytes) +
                              " bytes of text. Narrow the search or the time range");
    return false;
  }
  if (!WithinCells(frame_->fields().size(), row + 1)) return false;
  text_bytes_ += event_text_bytes_;
  for (const Action& a : actions_) {
    if (!a.dead) Store(a, row);
  }
  if (failure_) return false;
  ++events_collected_;
  ++page_events_;
  return true;
}

void FrameBuilder::Store(const Action& a, size_t row) {
  Slot& slot = slots_[a.slot];
  auto& fields = frame_->fields();
  if (slot.field < 0) {
    grafana::Result<grafana::FieldType> type = makeEmptyConcreteTypeArray(a.kind);
    if (!type) {
      pending_logs_.push_back({LogKind::kUnsupportedType, a.slot});
      return;
    }
    if (!WithinCells(fields.size() + 1, row + 1)) return;
    slot.field = static_cast<int32_t>(fields.size());
    grafana::Field& created = frame_->AddField(slot.name, *type);
    if (expected_rows_ > row) created.Reserve(expected_rows_);
    pending_logs_.push_back({LogKind::kAddingField, a.slot});
  }
  grafana::Field& field = fields[static_cast<size_t>(slot.field)];
  if (field.size() < row) field.AppendNulls(row - field.size());
  Append(field, a);
}

[[gnu::always_inline]] inline void FrameBuilder::Append(grafana::Field& field, const Action& a) const {
  safeAppendToField(field, a);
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

int64_t FrameBuilder::Commit(int64_t total_event_count, std::string_view status) {
  if (!page_open_) return events_collected_;
  for (const PendingLog& log : pending_logs_) {
    const std::string& name = slots_[log.slot].name;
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
  return events_collected_;
}

void padFieldsToEventCount(grafana::Frame& frame, int64_t event_count) {
  const auto n = static_cast<size_t>(event_count < 0 ? 0 : event_count);
  for (grafana::Field& field : frame.fields()) {
    if (field.size() >= n) continue;
    grafana::log::Debug("extending field length",
                        {{"fieldName", field.name()}, {"len", static_cast<unsigned long>(field.size())}});
    field.AppendNulls(n - field.size());
  }
}

std::optional<int64_t> quarloTimeToGrafanaTime(const JsonValue& value) {
  if (value.is_number()) return quarloTimeToGrafanaTime(value.as_number());
  if (value.is_string()) return quarloTimeToGrafanaTime(std::string_view(value.as_string()));
  return std::nullopt;
}

JsonValue flattenNestedObjectToString(const JsonValue& value) {
  if (value.is_object() || value.is_array()) return JsonValue::String(value.ToJson());
  return value;
}

int64_t appendEventsToFrame(grafana::Frame& frame, const std::vector<JsonValue>& events, int64_t offset,
                            std::string_view query_type, int64_t total_event_count, std::string_view status) {
  FrameBuilder builder(&frame, std::string(query_type), offset);
  builder.BeginPage();
  for (const JsonValue& event : events) builder.AddEvent(event);
  return builder.Commit(total_event_count, status);
}

}  // namespace quarlo
