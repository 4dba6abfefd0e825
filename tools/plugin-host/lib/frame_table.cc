/*
 * Lays a frame out as text in two steps: all cells are first turned into strings, then the widest
 * in each column sets the padding. Widths count code points, so UTF-8 text outside ASCII lines up
 * as long as each point takes one column. FormatFrameBytes decodes first and returns a line of
 * explanation if that fails.
 */
#include "frame_table.h"

#include <charconv>
#include <ctime>
#include <vector>

namespace plugin_host {
namespace {

// Counted in code points of the source text. An escape such as \n counts as one but prints as two,
// so a cell can come out wider than this.
constexpr size_t kMaxCell = 48;

std::string_view TypeName(grafana::FieldType t) {
  switch (t) {
    case grafana::FieldType::kBool: return "bool";
    case grafana::FieldType::kFloat64: return "number";
    case grafana::FieldType::kString: return "string";
    case grafana::FieldType::kTime: return "time";
  }
  return "?";
}

// Display width: code points, not bytes.
size_t Width(std::string_view s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é" is C3 A9, and only C3
  // adds to the width.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Shorten(std::string_view s) {
  std::string out;
  size_t points = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool starts_point = (c & 0xC0) != 0x80;
    // Tested only where a new point starts, so the last bytes of the 48th point still get through
    // and no character is cut in half. Text of exactly 48 points gets no dots.
    if (starts_point && points == kMaxCell) {
      out += "...";
      break;
    }
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
    points += starts_point;
  }
  return out;
}

// The row must lie within the field; FormatFrameTable checks that before calling.
std::string Cell(const grafana::Field& f, size_t row) {
  if (f.IsNull(row)) return "null";
  switch (f.type()) {
    case grafana::FieldType::kBool: return f.GetBool(row) ? "true" : "false";
    case grafana::FieldType::kFloat64: {
      char buf[64];
      // Without a format argument, to_chars gives the shortest digits that read back as the same
      // double.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f.GetFloat64(row));
      return ec == std::errc() ? std::string(buf, end) : "?";
    }
    case grafana::FieldType::kString: return Shorten(f.GetString(row));
    case grafana::FieldType::kTime: return FormatUtcTime(f.GetTime(row));
  }
  return "?";
}

void Pad(std::string* out, std::string_view text, size_t width, bool last) {
  out->append(text);
  // The width must be at least that of the text, or the unsigned subtraction wraps; the caller
  // passes the column's maximum. The last column gets no padding, which avoids trailing blanks.
  if (!last) out->append(width - Width(text) + 2, ' ');
}

}  // namespace

std::string FormatUtcTime(int64_t unix_nanos) {
  int64_t secs = unix_nanos / 1'000'000'000;
  int64_t frac = unix_nanos % 1'000'000'000;
  // Division rounds toward zero, so times before 1970 leave a negative rest. For -1 ns, secs 0 and
  // frac -1 become -1 and 999,999,999, shown as 1969-12-31T23:59:59.999999999Z.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  char fbuf[16];
  // A fraction of 250,000,000 prints as .250, and 250,000,001 as .250000001.
  if (frac % 1'000'000 == 0) {
    std::snprintf(fbuf, sizeof fbuf, ".%03lld", static_cast<long long>(frac / 1'000'000));
  } else {
    std::snprintf(fbuf, sizeof fbuf, ".%09lld", static_cast<long long>(frac));
  }
  return out + fbuf + "Z";
}

std::string FormatFrameTable(const grafana::ArrowFile& file, size_t max_rows) {
  const grafana::Frame& frame = file.frame;
  const auto& fields = frame.fields();
  const size_t rows = frame.rows();
  std::string out = "frame \"" + frame.name() + "\" refId=" + frame.ref_id() + ": " + std::to_string(fields.size()) +
                    (fields.size() == 1 ? " field, " : " fields, ") + std::to_string(rows) +
                    (rows == 1 ? " row\n" : " rows\n");
  for (const auto& [key, value] : file.schema_metadata) {
    // These two are already in the title line.
    if (key != "name" && key != "refId") out += "  " + key + ": " + Shorten(value) + "\n";
  }
  if (fields.empty()) return out;

  const size_t shown = std::min(rows, max_rows);
  // Row 0 is the header, so frame row r lands in table[r + 1].
  std::vector<std::vector<std::string>> table(shown + 1);
  for (const auto& f : fields) {
    std::string head = f.name() + " (" + std::string(TypeName(f.type())) + ")";
    // A header shows its range when either bound is set, with "-" for the other: [1..-].
    if (f.config() && (f.config()->min || f.config()->max)) {
      auto num = [](std::optional<double> v) {
        if (!v) return std::string("-");
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *v);
        return std::string(buf, end);
      };
      head += " [" + num(f.config()->min) + ".." + num(f.config()->max) + "]";
    }
    table[0].push_back(std::move(head));
    // A dash marks a row past the end of a short field, as distinct from a stored null.
    for (size_t r = 0; r < shown; ++r) table[r + 1].push_back(r < f.size() ? Cell(f, r) : "-");
  }
  std::vector<size_t> widths(fields.size(), 0);
  for (const auto& line : table) {
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], Width(line[c]));
  }
  for (const auto& line : table) {
    out += "  ";
    for (size_t c = 0; c < line.size(); ++c) Pad(&out, line[c], widths[c], c + 1 == line.size());
    out += "\n";
  }
  // With 12 rows and a limit of 10 this says "2 more rows"; a limit of 0 leaves the header and
  // this line.
  if (rows > shown) {
    out += "  ... " + std::to_string(rows - shown) + (rows - shown == 1 ? " more row\n" : " more rows\n");
  }
  return out;
}

std::string FormatFrameBytes(std::string_view arrow_bytes, size_t max_rows) {
  auto file = grafana::ReadArrowFile(arrow_bytes);
  if (!file) {
    return "frame of " + std::to_string(arrow_bytes.size()) + " bytes that cannot be decoded: " +
           file.error().message() + "\n";
  }
  return FormatFrameTable(*file, max_rows);
}

}  // namespace plugin_host
