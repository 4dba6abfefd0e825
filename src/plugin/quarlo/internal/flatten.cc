/*
 * Rewrites a nested JSON object or array, read with simdjson's on-demand iterators, as compact
 * text whose object members are in byte order of name, the last of equal names winning. Scalars
 * already in output form are copied straight from the input; others are decoded and written again.
 * WriteObject, WriteArray and WriteValue call each other down the tree, and members_ serves them
 * as one stack of the open objects' members. An object is written in document order first, and
 * SortMembers rearranges its text in place only when a name came out of order. After an error the
 * text written so far stays in the buffer.
 */
#include "quarlo/internal/flatten.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "grafana/ascii.h"
#include "grafana/json_writer.h"
#include "quarlo/internal/json_tokens.h"

namespace quarlo::internal {

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;

// Accepts a number only if its text can be copied unchanged: at most 15 significant digits, which
// survive a trip through a double, with no exponent, leading zero or trailing fractional zero. So
// 120.5 passes, while 1.50, 1e3 and 01 do not and are read as doubles instead.
bool NestedJsonFlattener::IsShortestNumber(std::string_view t) {
  size_t i = 0;
  const size_t n = t.size();
  const bool negative = i < n && t[i] == '-';
  if (negative) ++i;
  if (i == n) return false;
  bool zero_int = false;
  int significant = 0;
  if (t[i] == '0') {
    zero_int = true;
    ++i;
  } else if (grafana::ascii::IsDigit(t[i])) {
    while (i < n && grafana::ascii::IsDigit(t[i])) ++i, ++significant;
  } else {
    return false;
  }
  // -0 is refused here; -0.5 goes on to the fraction checks.
  if (i == n) return !(negative && zero_int) && significant <= 15;
  if (t[i] != '.') return false;
  ++i;
  const size_t frac_begin = i;
  while (i < n && grafana::ascii::IsDigit(t[i])) ++i;
  // Refusing a final 0 also guarantees a nonzero digit in the fraction, which is what stops the
  // zero-counting loop below.
  if (i != n || i == frac_begin || t[n - 1] == '0') return false;
  size_t digits = n - frac_begin;
  if (zero_int) {
    size_t zeros = 0;
    while (t[frac_begin + zeros] == '0') ++zeros;
    if (zeros > 5) return false;  // below 1e-6: exponent form
    // Zeros right after "0." are not significant: 0.00123 has five fraction digits, two of them
    // such zeros, and counts as 3.
    digits -= zeros;
  }
  return significant + static_cast<int>(digits) <= 15;
}

namespace {

// Names sort in byte order; most differ in their first byte.
int CompareNames(std::string_view a, std::string_view b) {
  // The casts make bytes from 0x80 up sort after ASCII, as compare() orders them; with a signed
  // char the two paths would disagree.
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<uint8_t>(a[0]) < static_cast<uint8_t>(b[0]) ? -1 : 1;
  return a.compare(b);
}

bool NameBefore(std::string_view a, std::string_view b) { return CompareNames(a, b) < 0; }

}  // namespace

error_code NestedJsonFlattener::Append(ondemand::value value, int depth, TextBuffer* out) {
  const std::string_view token = value.raw_json_token();
  return Append(IteratorOf(value), token, depth, out);
}

error_code NestedJsonFlattener::Append(ondemand::value_iterator& value, std::string_view token, int depth,
                                       TextBuffer* out) {
  // A call that failed part-way returns before dropping its members, so entries may be left from
  // it.
  members_.clear();
  if (token[0] == '{') return WriteObject(value, depth, out);
  if (token[0] == '[') return WriteArray(value, depth, out);
  return simdjson::INCORRECT_TYPE;
}

// Objects and arrays are walked with their iterators (internal/json_tokens.h).
error_code NestedJsonFlattener::WriteObject(ondemand::value_iterator& iter, int depth, TextBuffer* out) {
  // Bounds the recursion, since each nested object or array takes another stack frame.
  if (depth > kMaxJsonDepth) return simdjson::DEPTH_ERROR;
  if (error_code e = iter.start_object().error()) return e;
  out->Put('{');
  const size_t content_begin = out->size();
  // Entries below this index belong to the enclosing objects; nested ones push above it and shrink
  // back before returning.
  const size_t first = members_.size();
  bool unordered = false;
  while (iter.is_open()) {
    ondemand::raw_json_string raw_key;
    if (error_code e = StartMember(iter, &raw_key)) return e;
    std::string_view name;
    const char* raw = raw_key.raw();
    const StringScan scan = ScanString(raw);
    bool plain = false;
    if (!scan.escaped) {
      name = std::string_view(raw, static_cast<size_t>(scan.end - raw));
      plain = !scan.special;
    } else if (error_code e = UnescapeName(iter, raw_key, &name)) {
      return e;
    }
    if (members_.size() > first) {
      out->Put(',');
      // The last entry is the previous member of this same object. An equal name counts as
      // unordered too, so that SortMembers gets to drop the duplicate.
      if (!NameBefore(members_.back().name, name)) unordered = true;
    }
    // Kept as an index, not a reference: writing a nested value may grow members_ and move its
    // entries.
    const size_t index = members_.size();
    // The start is taken after the comma, so a member's text can be moved without its separator.
    members_.push_back({name, out->size(), 0});
    const std::string_view token = CurrentToken(iter);
    ondemand::value_iterator value = iter.child();
    const char* value_end = nullptr;
    if (plain && scan.end[1] == ':' && token.data() == scan.end + 2) {
      // Compact input: the name, its colon and a value already in output
      // form are copied in one piece.
      if (error_code e = PlainScalarEnd(value, token, &value_end)) return e;
    }
    if (value_end != nullptr) {
      // For "ab":1 this copies six bytes, from the opening quote to the end of the value.
      out->Write(PaddedText(raw - 1, static_cast<size_t>(value_end - (raw - 1))));
    } else {
      if (plain && scan.end[1] == ':') {
        out->Write(PaddedText(raw - 1, name.size() + 3));  // the name, its quotes and the colon
      } else {
        if (plain) {
          out->Write(PaddedText(raw - 1, name.size() + 2));
        } else {
          WriteEscaped(name, out);
        }
        out->Put(':');
      }
      // A null value_end means the value was not read yet, so WriteValue can start on it afresh.
      if (error_code e = WriteValue(value, token, depth + 1, out)) return e;
    }
    // Taken only now because a nested object may have shortened its text while sorting.
    members_[index].end = out->size();
    if (error_code e = EndMember(iter)) return e;
  }
  if (unordered) SortMembers(first, content_begin, out);
  members_.resize(first);
  out->Put('}');
  return SUCCESS;
}

error_code NestedJsonFlattener::WriteArray(ondemand::value_iterator& iter, int depth, TextBuffer* out) {
  if (depth > kMaxJsonDepth) return simdjson::DEPTH_ERROR;
  if (error_code e = iter.start_array().error()) return e;
  out->Put('[');
  bool first = true;
  while (iter.is_open()) {
    if (!first) out->Put(',');
    first = false;
    const std::string_view token = CurrentToken(iter);
    ondemand::value_iterator value = iter.child();
    if (error_code e = WriteValue(value, token, depth + 1, out)) return e;
    if (error_code e = EndElement(iter)) return e;
  }
  out->Put(']');
  return SUCCESS;
}

// Sets `end` just past a scalar that can be copied as it stands, and leaves it null for objects,
// arrays, strings needing rewriting and numbers in another form.
[[gnu::always_inline]] inline error_code NestedJsonFlattener::PlainScalarEnd(ondemand::value_iterator& value,
                                                                            std::string_view token,
                                                                            const char** end) {
  *end = nullptr;
  switch (token[0]) {
    case '{':
    case '[':
      return SUCCESS;
    case '"': {
      const StringScan scan = ScanString(token.data() + 1);
      if (scan.escaped || scan.special) return SUCCESS;
      *end = scan.end + 1;
      ondemand::raw_json_string raw;
      // The scan only found the end; this call moves the iterator over the string.
      return value.get_raw_json_string().get(raw);
    }
    case 't':
    case 'f': {
      bool b;
      if (error_code e = value.get_bool().get(b)) return e;
      *end = token.data() + (b ? 4 : 5);
      return SUCCESS;
    }
    case 'n': {
      bool is_null = false;
      if (error_code e = value.is_null().get(is_null)) return e;
      // The token began with n but is not null.
      if (!is_null) return simdjson::INCORRECT_TYPE;
      *end = token.data() + 4;
      return SUCCESS;
    }
    default: {
      // A number already in its output form needs no reading to be
      // checked either.
      const std::string_view number = TrimRight(token);
      // Either way the iterator has not moved: the number is still unread when this returns.
      if (IsShortestNumber(number)) *end = number.data() + number.size();
      return SUCCESS;
    }
  }
}

error_code NestedJsonFlattener::WriteValue(ondemand::value_iterator& value, std::string_view token, int depth,
                                           TextBuffer* out) {
  // The token's first byte tells its type; each reader checks the rest.
  switch (token[0]) {
    case '{':
      return WriteObject(value, depth, out);
    case '[':
      return WriteArray(value, depth, out);
    default:
      break;
  }
  const char* end;
  if (error_code e = PlainScalarEnd(value, token, &end)) return e;
  if (end != nullptr) {
    out->Write(PaddedText(token.data(), static_cast<size_t>(end - token.data())));
    return SUCCESS;
  }
  if (token[0] == '"') {
    const StringScan scan = ScanString(token.data() + 1);
    if (!scan.escaped) {
      ondemand::raw_json_string raw;
      if (error_code e = value.get_raw_json_string().get(raw)) return e;
      // No escapes to decode, but some character needs rewriting, so the raw bytes are the text
      // itself.
      WriteEscaped(std::string_view(token.data() + 1, static_cast<size_t>(scan.end - token.data() - 1)), out);
      return SUCCESS;
    }
    std::string_view text;
    if (error_code e = value.get_string().get(text)) return e;
    WriteEscaped(text, out);
    return SUCCESS;
  }
  // Whatever is left must be a number: 1.50 is read as 1.5 and written anew, and a malformed token
  // fails here.
  double d;
  if (error_code e = value.get_double().get(d)) return e;
  WriteNumber(d, out);
  return SUCCESS;
}

// `text` must not point into slow_, which is emptied first and shared with WriteNumber.
void NestedJsonFlattener::WriteEscaped(std::string_view text, TextBuffer* out) {
  slow_.clear();
  grafana::json::AppendString(&slow_, text);
  out->Write(slow_);
}

void NestedJsonFlattener::WriteNumber(double value, TextBuffer* out) {
  slow_.clear();
  grafana::json::AppendNumber(&slow_, value);
  out->Write(slow_);
}

// Sorts the members from `first` on and rewrites their text from content_begin. It must run before
// the closing brace is written and while the entries are still in members_. With "b":1,"a":2,"b":3
// the order becomes a, b, b; the earlier b is skipped and "a":2,"b":3 remains.
void NestedJsonFlattener::SortMembers(size_t first, size_t content_begin, TextBuffer* out) {
  const size_t n = members_.size() - first;
  // Most objects have a few members: their order is kept on the stack.
  uint32_t small[16];
  uint32_t* order = small;
  if (n > std::size(small)) {
    order_.resize(n);
    order = order_.data();
  }
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(first + i);
  // Equal names keep document order, so the last of each run is the value
  // that counts. Sorting by insertion compares every name with the equal one
  // before it, if any: that tells whether a name repeats.
  bool repeats = false;
  auto before = [this, &repeats](uint32_t a, uint32_t b) {
    const int c = CompareNames(members_[a].name, members_[b].name);
    if (c == 0) repeats = true;
    // The index breaks ties, which std::sort needs to keep equal names in document order, as it is
    // not stable.
    return c < 0 || (c == 0 && a < b);
  };
  if (n <= std::size(small)) {
    for (size_t i = 1; i < n; ++i) {
      const uint32_t x = order[i];
      size_t j = i;
      for (; j > 0 && before(x, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = x;
    }
  } else {
    std::sort(order, order + n, before);
    repeats = true;  // not known from the sort's comparisons: checked below
  }
  // The text is gathered apart first, since moving members directly within `out` would overwrite
  // ones not yet copied.
  scratch_.clear();
  for (size_t k = 0; k < n; ++k) {
    const Member& m = members_[order[k]];
    if (repeats && k + 1 < n && members_[order[k + 1]].name == m.name) continue;
    if (!scratch_.empty()) scratch_.Put(',');
    scratch_.Write(PaddedText(out->data() + m.begin, m.end - m.begin));
  }
  // Members only drop out, so the sorted text fits where the members were.
  std::memcpy(out->data() + content_begin, scratch_.data(), scratch_.size());
  // Cuts off what dropped duplicates leave behind; without any, the length is unchanged.
  out->Truncate(content_begin + scratch_.size());
}

}  // namespace quarlo::internal
