#include "quarlo/go_json.h"

#include <simdjson.h>

#include <charconv>
#include <cstdint>
#include <vector>

#include "grafana/ascii.h"
#include "grafana/json_writer.h"
#include "grafana/utf8.h"
#include "quarlo/json_value.h"

namespace quarlo::gojson {
namespace {

constexpr size_t kMaxDepth = 10000;
using grafana::ascii::IsDigit;
using grafana::ascii::kHexLower;

// A byte as Go's syntax errors quote it: the byte read as a Latin-1 code
// point, in Go's quoted-rune form inside single quotes.
std::string QuoteChar(unsigned char c) {
  switch (c) {
    case '\'': return "'\\''";
    case '"': return "'\"'";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  std::string out = "'";
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    out += kHexLower[c >> 4];
    out += kHexLower[c & 0xF];
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c <= 0xA0 || c == 0xAD) {  // C1 controls, no-break space, soft hyphen
    out += "\\u00";
    out += kHexLower[c >> 4];
    out += kHexLower[c & 0xF];
  } else {
    grafana::AppendUtf8(&out, c);
  }
  out += '\'';
  return out;
}

bool IsSpace(int c) { return grafana::ascii::IsJsonSpace(static_cast<char>(c)); }
bool IsHex(int c) { return grafana::ascii::IsHexDigit(static_cast<char>(c)); }

// A syntax checker that reports faults exactly as Go's scanner does. The end
// of the input is read as one blank: where a blank is itself a fault (inside
// a literal, after "-", "." or "e", inside an escape) that fault is named,
// otherwise the input ended too early.
class Checker {
 public:
  explicit Checker(std::string_view doc) : doc_(doc) {}

  grafana::Status Run() {
    enum class Step { kValue, kAfterKey, kAfterValue };
    Step step = Step::kValue;
    std::vector<char> stack;  // '{' or '['
    for (;;) {
      switch (step) {
        case Step::kValue: {
          SkipSpace();
          int c = Peek();
          if (c < 0) return EndOfInput();
          if (c == '{' || c == '[') {
            stack.push_back(static_cast<char>(c));
            if (stack.size() > kMaxDepth) return Fault(c, "exceeded max depth");
            ++pos_;
            SkipSpace();
            int d = Peek();
            if (d < 0) return EndOfInput();
            if (d == (c == '{' ? '}' : ']')) {
              ++pos_;
              stack.pop_back();
              step = Step::kAfterValue;
            } else if (c == '{') {
              if (d != '"') return Fault(d, "looking for beginning of object key string");
              if (auto s = String(); !s) return s;
              step = Step::kAfterKey;
            }
            break;
          }
          if (auto s = Scalar(c); !s) return s;
          step = Step::kAfterValue;
          break;
        }
        case Step::kAfterKey: {
          SkipSpace();
          int c = Peek();
          if (c < 0) return EndOfInput();
          if (c != ':') return Fault(c, "after object key");
          ++pos_;
          step = Step::kValue;
          break;
        }
        case Step::kAfterValue: {
          SkipSpace();
          int c = Peek();
          if (stack.empty()) {
            if (c < 0) return {};
            return Fault(c, "after top-level value");
          }
          if (c < 0) return EndOfInput();
          if (stack.back() == '{') {
            if (c == '}') {
              ++pos_;
              stack.pop_back();
            } else if (c == ',') {
              ++pos_;
              SkipSpace();
              int d = Peek();
              if (d < 0) return EndOfInput();
              if (d != '"') return Fault(d, "looking for beginning of object key string");
              if (auto s = String(); !s) return s;
              step = Step::kAfterKey;
            } else {
              return Fault(c, "after object key:value pair");
            }
          } else {
            if (c == ']') {
              ++pos_;
              stack.pop_back();
            } else if (c == ',') {
              ++pos_;
              step = Step::kValue;
            } else {
              return Fault(c, "after array element");
            }
          }
          break;
        }
      }
    }
  }

 private:
  int Peek() const { return pos_ < doc_.size() ? static_cast<unsigned char>(doc_[pos_]) : -1; }
  void SkipSpace() {
    while (pos_ < doc_.size() && IsSpace(static_cast<unsigned char>(doc_[pos_]))) ++pos_;
  }

  static grafana::Status EndOfInput() { return grafana::Fail("unexpected end of JSON input"); }
  // `c` < 0 is the end of input, read as a blank.
  static grafana::Status Fault(int c, std::string_view context) {
    return grafana::Fail("invalid character " + QuoteChar(c < 0 ? ' ' : static_cast<unsigned char>(c)) + " " +
                         std::string(context));
  }

  // A value that is not a container, starting at `c`.
  grafana::Status Scalar(int c) {
    switch (c) {
      case '"': return String();
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default:
        if (c == '-' || IsDigit(c)) return Number();
        return Fault(c, "looking for beginning of value");
    }
  }

  grafana::Status Literal(std::string_view word) {
    ++pos_;
    for (size_t i = 1; i < word.size(); ++i, ++pos_) {
      int c = Peek();
      if (c != word[i]) {
        return Fault(c, "in literal " + std::string(word) + " (expecting " +
                            QuoteChar(static_cast<unsigned char>(word[i])) + ")");
      }
    }
    return {};
  }

  grafana::Status Number() {
    if (Peek() == '-') {
      ++pos_;
      if (!IsDigit(Peek())) return Fault(Peek(), "in numeric literal");
    }
    if (Peek() == '0') {
      ++pos_;
    } else {
      while (IsDigit(Peek())) ++pos_;
    }
    if (Peek() == '.') {
      ++pos_;
      if (!IsDigit(Peek())) return Fault(Peek(), "after decimal point in numeric literal");
      while (IsDigit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!IsDigit(Peek())) return Fault(Peek(), "in exponent of numeric literal");
      while (IsDigit(Peek())) ++pos_;
    }
    return {};
  }

  // At the opening quote.
  grafana::Status String() {
    ++pos_;
    for (;;) {
      int c = Peek();
      if (c < 0) return EndOfInput();
      ++pos_;
      if (c == '"') return {};
      if (c < 0x20) return Fault(c, "in string literal");
      if (c != '\\') continue;
      int e = Peek();
      ++pos_;
      switch (e) {
        case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
          break;
        case 'u':
          for (int i = 0; i < 4; ++i, ++pos_) {
            if (!IsHex(Peek())) return Fault(Peek(), "in \\u hexadecimal character escape");
          }
          break;
        default:
          return Fault(e, "in string escape code");
      }
    }
  }

  std::string_view doc_;
  size_t pos_ = 0;
};

constexpr uint32_t kReplacement = 0xFFFD;


// Appends the UTF-8 sequence at s[i], or U+FFFD for a byte that begins no
// valid sequence, as Go reads it; returns the index after what was read.
size_t AppendUtf8Sequence(std::string_view s, size_t i, std::string* out) {
  size_t n = grafana::Utf8SequenceLength(s.substr(i));
  if (n == 0) {
    grafana::AppendUtf8(out, kReplacement);
    return i + 1;
  }
  out->append(s.substr(i, n));
  return i + n;
}

// The text of a string token's contents (between the quotes; already checked
// by the Checker), decoded as Go does.
std::string Unquote(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' && i + 1 < s.size()) {
      char e = s[i + 1];
      switch (e) {
        case 'b': out.push_back('\b'); i += 2; continue;
        case 'f': out.push_back('\f'); i += 2; continue;
        case 'n': out.push_back('\n'); i += 2; continue;
        case 'r': out.push_back('\r'); i += 2; continue;
        case 't': out.push_back('\t'); i += 2; continue;
        case 'u': {
          int32_t r = Hex4(s, i + 2);
          if (r < 0) break;
          i += 6;
          if (r >= 0xD800 && r < 0xE000) {
            // Only a high surrogate followed by an escaped low one forms a
            // character; anything else is one U+FFFD for this escape.
            int32_t r2 = (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') ? Hex4(s, i + 2) : -1;
            if (r < 0xDC00 && r2 >= 0xDC00 && r2 < 0xE000) {
              grafana::AppendUtf8(&out, 0x10000 + ((static_cast<uint32_t>(r) - 0xD800) << 10) + (static_cast<uint32_t>(r2) - 0xDC00));
              i += 6;
            } else {
              grafana::AppendUtf8(&out, kReplacement);
            }
          } else {
            grafana::AppendUtf8(&out, static_cast<uint32_t>(r));
          }
          continue;
        }
        default:  // '"', '\\', '/'
          out.push_back(e);
          i += 2;
          continue;
      }
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    i = AppendUtf8Sequence(s, i, &out);
  }
  return out;
}

// The document with every byte that begins no valid UTF-8 sequence replaced
// by U+FFFD. The Checker has accepted the document, so such bytes can only
// be inside strings, where Go reads them as U+FFFD anyway.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  grafana::AppendValidUtf8(&out, s);
  return out;
}

// The contents of the string token starting at `p` (just after its opening
// quote), up to the closing quote.
std::string_view StringContents(const char* p, const char* end) {
  const char* q = p;
  while (q < end && *q != '"') q += (*q == '\\') ? 2 : 1;
  return std::string_view(p, static_cast<size_t>(q - p));
}

std::unexpected<grafana::Error> TypeError(std::string_view kind, RecordName record, std::string_view key,
                                          std::string_view go_type) {
  return grafana::Fail("json: cannot unmarshal " + std::string(kind) + " into Go struct field " +
                       std::string(record.type) + "." + std::string(key) + " of type " + std::string(go_type));
}

std::unexpected<grafana::Error> ReaderError(simdjson::error_code e) {
  return grafana::Fail(std::string("json: ") + simdjson::error_message(e));
}

const Member* FindMember(std::span<const Member> members, std::string_view key) {
  const Member* folded = nullptr;
  for (const Member& m : members) {
    if (m.key == key) return &m;
    if (folded == nullptr && EqualFold(m.key, key)) folded = &m;
  }
  return folded;
}

grafana::Status Store(const Member& member, RecordName record, simdjson::ondemand::value& value,
                      const char* doc_end) {
  using simdjson::ondemand::json_type;
  json_type type;
  if (auto e = value.type().get(type); e) return ReaderError(e);
  if (type == json_type::null) {
    // Go sets a pointer to nil and leaves other kinds alone.
    if (auto* num = std::get_if<std::optional<double>*>(&member.target)) (*num)->reset();
    return {};
  }
  if (auto* integer = std::get_if<int64_t*>(&member.target)) {
    if (type != json_type::number) return TypeError(KindName(type), record, member.key, "int");
    std::string_view token = value.raw_json_token();
    while (!token.empty() && IsSpace(static_cast<unsigned char>(token.back()))) token.remove_suffix(1);
    // Go reads an int from digits only (no fraction, no exponent) within 64 bits.
    int64_t n = 0;
    const char* end = token.data() + token.size();
    if (auto [p, ec] = std::from_chars(token.data(), end, n); ec != std::errc() || p != end) {
      return TypeError("number " + std::string(token), record, member.key, "int");
    }
    **integer = n;
    return {};
  }
  if (auto* whole = std::get_if<JsonValue*>(&member.target)) {
    if (auto e = ReadJsonValue(value, 1, *whole); e) return ReaderError(e);
    return {};
  }
  if (auto* text = std::get_if<std::string*>(&member.target)) {
    if (type != json_type::string) return TypeError(KindName(type), record, member.key, "string");
    std::string_view token = value.raw_json_token();  // starts at the opening quote
    **text = Unquote(StringContents(token.data() + 1, doc_end));
    return {};
  }
  std::optional<double>* num = std::get<std::optional<double>*>(member.target);
  if (type != json_type::number) return TypeError(KindName(type), record, member.key, "float64");
  std::string_view token = value.raw_json_token();
  while (!token.empty() && IsSpace(static_cast<unsigned char>(token.back()))) token.remove_suffix(1);
  double d;
  if (auto e = value.get_double().get(d); e) {
    // Beyond float64's range: Go names the number itself.
    return TypeError("number " + std::string(token), record, member.key, "float64");
  }
  *num = d;
  return {};
}

}  // namespace

int32_t Hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int32_t v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    int d = grafana::ascii::HexValue(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

grafana::Status CheckValid(std::string_view document) { return Checker(document).Run(); }

bool EqualFold(std::string_view name, std::string_view key) {
  size_t i = 0;
  for (char m : name) {
    if (i >= key.size()) return false;
    unsigned char k = static_cast<unsigned char>(key[i]);
    char lower = (m >= 'A' && m <= 'Z') ? static_cast<char>(m + 32) : m;
    if (k < 0x80) {
      char kl = (k >= 'A' && k <= 'Z') ? static_cast<char>(k + 32) : static_cast<char>(k);
      if (kl != lower) return false;
      ++i;
      continue;
    }
    // Two non-ASCII characters fold to ASCII letters: the Kelvin sign
    // U+212A (E2 84 AA) to k, and the long s U+017F (C5 BF) to s.
    std::string_view rest = key.substr(i);
    if (lower == 'k' && rest.starts_with("\xE2\x84\xAA")) {
      i += 3;
    } else if (lower == 's' && rest.starts_with("\xC5\xBF")) {
      i += 2;
    } else {
      return false;
    }
  }
  return i == key.size();
}

grafana::Status Decode(std::string_view document, RecordName record, std::span<const Member> members) {
  if (auto valid = CheckValid(document); !valid) return valid;

  size_t first = 0;
  while (first < document.size() && IsSpace(static_cast<unsigned char>(document[first]))) ++first;
  char c = document[first];  // the checker saw a value, so one is there
  if (c == 'n') return {};
  if (c != '{') {
    const char* kind = c == '[' ? "array" : c == '"' ? "string" : (c == 't' || c == 'f') ? "bool" : "number";
    return grafana::Fail("json: cannot unmarshal " + std::string(kind) + " into Go value of type " +
                         std::string(record.package) + "." + std::string(record.type));
  }

  simdjson::padded_string padded(simdjson::validate_utf8(document) ? std::string(document) : ValidUtf8(document));
  const char* doc_end = padded.data() + padded.size();
  simdjson::ondemand::parser parser;
  // Nesting as deep as the checker allows, inside members that are skipped.
  if (auto e = parser.allocate(padded.size(), kMaxDepth + 1); e) return ReaderError(e);
  simdjson::ondemand::document doc;
  if (auto e = parser.iterate(padded).get(doc); e) return ReaderError(e);
  simdjson::ondemand::object object;
  if (auto e = doc.get_object().get(object); e) return ReaderError(e);
  for (auto field_result : object) {
    simdjson::ondemand::field field;
    if (auto e = std::move(field_result).get(field); e) return ReaderError(e);
    std::string key = Unquote(StringContents(field.key().raw(), doc_end));
    const Member* member = FindMember(members, key);
    if (member == nullptr) continue;  // skipped by the iteration
    if (auto stored = Store(*member, record, field.value(), doc_end); !stored) return stored;
  }
  return {};
}

}  // namespace quarlo::gojson
