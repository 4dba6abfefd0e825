#include "quarlo/flatten.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "grafana/json_writer.h"

namespace quarlo {

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;

namespace {

// Byte classes for reading a name or string as it stands in the line.
constexpr uint8_t kQuote = 1;
constexpr uint8_t kBackslash = 2;
// Bytes json_writer.h writes escaped: controls (which the parser's first
// stage already refuses unescaped), '<', '>', '&', and 0xE2, which starts
// U+2028 and U+2029 (and other characters, which then merely take the slower
// path).
constexpr uint8_t kSpecial = 4;

constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kSpecial;
  t['"'] = kQuote;
  t['\\'] = kBackslash;
  t['<'] = t['>'] = t['&'] = kSpecial;
  t[0xE2] = kSpecial;
  return t;
}();

struct Scan {
  const char* end;  // the closing quote, or the first backslash
  bool escaped;     // a backslash came first: the text must be unescaped
  bool special;     // holds a byte that must be written escaped
};

// Scans the text of a JSON string that starts at `p` (just past its opening
// quote). The parser's first stage has checked the line, so the closing
// quote is there.
Scan ScanString(const char* p) {
  bool special = false;
  for (;;) {
    const uint8_t c = kByteClass[static_cast<uint8_t>(*p)];
    if (c == 0) {
      ++p;
    } else if (c == kQuote) {
      return {p, false, special};
    } else if (c == kBackslash) {
      return {p, true, special};
    } else {
      special = true;
      ++p;
    }
  }
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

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
  } else if (IsDigit(t[i])) {
    while (i < n && IsDigit(t[i])) ++i, ++significant;
  } else {
    return false;
  }
  if (i == n) return !(negative && zero_int) && significant <= 15;
  if (t[i] != '.') return false;
  ++i;
  const size_t frac_begin = i;
  while (i < n && IsDigit(t[i])) ++i;
  if (i != n || i == frac_begin || t[n - 1] == '0') return false;
  size_t digits = n - frac_begin;
  if (zero_int) {
    size_t zeros = 0;
    while (t[frac_begin + zeros] == '0') ++zeros;
    if (zeros > 5) return false;  // below 1e-6: exponent form
    digits -= zeros;
  }
  return significant + static_cast<int>(digits) <= 15;
}

namespace {

// Names sort in byte order; most differ in their first byte.
bool NameBefore(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<uint8_t>(a[0]) < static_cast<uint8_t>(b[0]);
  return a < b;
}

}  // namespace

error_code NestedJsonFlattener::Append(ondemand::value value, int depth, TextBuffer* out) {
  members_.clear();
  const char first = value.raw_json_token()[0];
  if (first == '{') return WriteObject(value, depth, out);
  if (first == '[') return WriteArray(value, depth, out);
  return simdjson::INCORRECT_TYPE;
}

error_code NestedJsonFlattener::WriteObject(ondemand::value value, int depth, TextBuffer* out) {
  if (depth > kMaxJsonDepth) return simdjson::DEPTH_ERROR;
  ondemand::object object;
  if (error_code e = value.get_object().get(object)) return e;
  out->Put('{');
  const size_t content_begin = out->size();
  const size_t first = members_.size();
  bool unordered = false;
  for (auto member : object) {
    ondemand::field field;
    if (error_code e = std::move(member).get(field)) return e;
    std::string_view name;
    const char* raw = field.key().raw();
    const Scan scan = ScanString(raw);
    bool plain = false;
    if (!scan.escaped) {
      name = std::string_view(raw, static_cast<size_t>(scan.end - raw));
      plain = !scan.special;
    } else if (error_code e = field.unescaped_key().get(name)) {
      return e;
    }
    if (members_.size() > first) {
      out->Put(',');
      if (!NameBefore(members_.back().name, name)) unordered = true;
    }
    const size_t index = members_.size();
    members_.push_back({name, out->size(), 0});
    ondemand::value value = field.value();
    if (plain && scan.end[1] == ':') {
      // Compact input: the name, its colon and a value already in output
      // form are copied in one piece.
      const char* value_end = nullptr;
      const std::string_view token = value.raw_json_token();
      if (token.data() == scan.end + 2) {
        if (error_code e = PlainScalarEnd(value, token, &value_end)) return e;
      }
      if (value_end != nullptr) {
        out->WriteOverreading(raw - 1, static_cast<size_t>(value_end - (raw - 1)));
        members_[index].end = out->size();
        continue;
      }
      out->WriteOverreading(raw - 1, name.size() + 3);  // the name, its quotes and the colon
    } else {
      if (plain) {
        out->WriteOverreading(raw - 1, name.size() + 2);
      } else {
        WriteEscaped(name, out);
      }
      out->Put(':');
    }
    if (error_code e = WriteValue(value, depth + 1, out)) return e;
    members_[index].end = out->size();
  }
  if (unordered) SortMembers(first, content_begin, out);
  members_.resize(first);
  out->Put('}');
  return SUCCESS;
}

error_code NestedJsonFlattener::WriteArray(ondemand::value value, int depth, TextBuffer* out) {
  if (depth > kMaxJsonDepth) return simdjson::DEPTH_ERROR;
  ondemand::array array;
  if (error_code e = value.get_array().get(array)) return e;
  out->Put('[');
  bool first = true;
  for (auto element : array) {
    ondemand::value v;
    if (error_code e = std::move(element).get(v)) return e;
    if (!first) out->Put(',');
    first = false;
    if (error_code e = WriteValue(v, depth + 1, out)) return e;
  }
  out->Put(']');
  return SUCCESS;
}

[[gnu::always_inline]] inline error_code NestedJsonFlattener::PlainScalarEnd(ondemand::value value,
                                                                            std::string_view token,
                                                                            const char** end) {
  *end = nullptr;
  switch (token[0]) {
    case '{':
    case '[':
      return SUCCESS;
    case '"': {
      const Scan scan = ScanString(token.data() + 1);
      if (scan.escaped || scan.special) return SUCCESS;
      *end = scan.end + 1;
      return SkipStringValue(value);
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
      if (!is_null) return simdjson::INCORRECT_TYPE;
      *end = token.data() + 4;
      return SUCCESS;
    }
    default: {
      // A number already in its output form needs no reading to be
      // checked either.
      const std::string_view number = TrimRight(token);
      if (IsShortestNumber(number)) *end = number.data() + number.size();
      return SUCCESS;
    }
  }
}

error_code NestedJsonFlattener::WriteValue(ondemand::value value, int depth, TextBuffer* out) {
  // The token's first byte tells its type; each reader checks the rest.
  const std::string_view token = value.raw_json_token();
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
    out->WriteOverreading(token.data(), static_cast<size_t>(end - token.data()));
    return SUCCESS;
  }
  if (token[0] == '"') {
    const Scan scan = ScanString(token.data() + 1);
    if (!scan.escaped) {
      if (error_code e = SkipStringValue(value)) return e;
      WriteEscaped(std::string_view(token.data() + 1, static_cast<size_t>(scan.end - token.data() - 1)), out);
      return SUCCESS;
    }
    std::string_view text;
    if (error_code e = value.get_string().get(text)) return e;
    WriteEscaped(text, out);
    return SUCCESS;
  }
  double d;
  if (error_code e = value.get_double().get(d)) return e;
  WriteNumber(d, out);
  return SUCCESS;
}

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

void NestedJsonFlattener::SortMembers(size_t first, size_t content_begin, TextBuffer* out) {
  order_.clear();
  for (size_t i = first; i < members_.size(); ++i) order_.push_back(static_cast<uint32_t>(i));
  // Equal names keep document order, so the last of each run is the value
  // that counts.
  auto before = [this](uint32_t a, uint32_t b) {
    const std::string_view x = members_[a].name, y = members_[b].name;
    return NameBefore(x, y) || (x == y && a < b);
  };
  if (order_.size() <= 16) {
    for (size_t i = 1; i < order_.size(); ++i) {
      const uint32_t x = order_[i];
      size_t j = i;
      for (; j > 0 && before(x, order_[j - 1]); --j) order_[j] = order_[j - 1];
      order_[j] = x;
    }
  } else {
    std::sort(order_.begin(), order_.end(), before);
  }
  scratch_.clear();
  for (size_t k = 0; k < order_.size(); ++k) {
    const Member& m = members_[order_[k]];
    if (k + 1 < order_.size() && members_[order_[k + 1]].name == m.name) continue;
    if (!scratch_.empty()) scratch_.Put(',');
    scratch_.WriteOverreading(out->data() + m.begin, m.end - m.begin);
  }
  // Members only drop out, so the sorted text fits where the members were.
  std::memcpy(out->data() + content_begin, scratch_.data(), scratch_.size());
  out->Truncate(content_begin + scratch_.size());
}

}  // namespace quarlo
