/*
 * Decodes an Arrow IPC file with at most one record batch into a Frame, refusing input whose parts
 * disagree. ReadArrowFile finds the footer from the file's end, takes the schema from it, walks
 * the stream messages before it and requires their schema and batch to match what the footer says.
 * It then adds the frame's fields, with the settings parsed from their JSON metadata, before
 * DecodeBatch appends rows to them. Flatbuffer access goes through FbReader, whose first error
 * sticks, so code may read several values and check once before relying on them.
 */
#include "grafana_testing/arrow_reader.h"

#include <simdjson.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace grafana {

static_assert(std::endian::native == std::endian::little, "the reader copies little-endian values as they are");

namespace {

constexpr std::string_view kMagic("ARROW1", 6);
// The format numbers its metadata versions from V1 = 0, so V5 is stored as 4.
constexpr int16_t kMetadataV5 = 4;
constexpr uint8_t kHeaderSchema = 1;
constexpr uint8_t kHeaderRecordBatch = 3;

// Bounds-checked access to one flatbuffer. The first failure sticks: later
// calls read nothing and return defaults, so callers check failed() only
// where they need a value to go on.
class FbReader {
 public:
  // Positions count from the start of the buffer. A default-made table has vtable_size 0, so
  // reading its fields gives defaults instead of touching memory.
  struct Table {
    size_t pos = 0;
    size_t vtable = 0;
    uint16_t vtable_size = 0;  // 0 marks an invalid table
    uint16_t table_size = 0;
  };
  // data is the position of the first element, just past the stored count. Vec has checked that
  // count elements of the size it was given fit in the buffer.
  struct Vector {
    size_t data = 0;
    size_t count = 0;
  };

  // The buffer is kept as a view, so the bytes must outlive the reader and the strings it hands
  // out.
  FbReader(std::string_view buf, std::string what) : buf_(buf), what_(std::move(what)) {}

  bool failed() const { return !error_.empty(); }
  Error error() const { return Error("arrow: " + what_ + ": " + error_); }
  void Fail(std::string message) {
    // Keeping the first message names the cause; later ones may merely follow from the defaults
    // returned after it.
    if (error_.empty()) error_ = std::move(message);
  }

  Table Root() {
    uint32_t root = 0;
    if (!Read(0, &root)) return {};
    return TableAt(root);
  }

  // A slot is a byte offset into the vtable, not a field number. The vtable starts with two 16-bit
  // sizes, so field n has slot 4 + 2n: the first field is 4, the second 6.
  bool Present(const Table& t, uint16_t slot) const { return FieldOffset(t, slot) != 0; }

  template <class T>
  T Scalar(const Table& t, uint16_t slot, T def) {
    const uint16_t at = FieldOffset(t, slot);
    // Flatbuffer writers may leave out a field that holds its default, so absence is a normal case
    // and not a failure.
    if (at == 0) return def;
    if (at + sizeof(T) > t.table_size) {
      Fail("scalar field outside its table");
      return def;
    }
    T v = def;
    Read(t.pos + at, &v);
    return v;
  }

  // A sub-table; an invalid table (and no failure) when absent.
  Table Child(const Table& t, uint16_t slot) {
    size_t target = 0;
    if (!Ref(t, slot, &target)) return {};
    return TableAt(target);
  }

  std::optional<std::string_view> String(const Table& t, uint16_t slot) {
    size_t target = 0;
    if (!Ref(t, slot, &target)) return std::nullopt;
    uint32_t length = 0;
    if (!Read(target, &length)) return std::nullopt;
    // The Read above proved that 4 bytes exist at target, so this subtraction cannot wrap.
    // Comparing against what is left also avoids adding an untrusted length to a position.
    if (length > buf_.size() - target - 4) {
      Fail("string runs past the buffer");
      return std::nullopt;
    }
    return buf_.substr(target + 4, length);
  }

  // A vector of `element_size`-byte elements; empty when absent.
  Vector Vec(const Table& t, uint16_t slot, size_t element_size) {
    size_t target = 0;
    if (!Ref(t, slot, &target)) return {};
    uint32_t count = 0;
    if (!Read(target, &count)) return {};
    // Dividing the space left avoids the overflow that count * element_size could have: with 100
    // bytes left and 16-byte elements, at most 6 are accepted.
    if (count > (buf_.size() - target - 4) / element_size) {
      Fail("vector runs past the buffer");
      return {};
    }
    return {target + 4, count};
  }

  // Element i of a vector of tables.
  Table TableIn(const Vector& v, size_t i) {
    // Each stored offset counts from its own element and not from the start of the vector, hence
    // at + offset below. The index is not compared with the count here; callers loop below it.
    const size_t at = v.data + 4 * i;
    uint32_t offset = 0;
    if (!Read(at, &offset)) return {};
    return TableAt(at + offset);
  }

  template <class T>
  bool Read(size_t pos, T* out) {
    if (failed()) return false;
    // Testing pos first keeps the subtraction from wrapping, and no sum of pos and a size is
    // formed that could overflow.
    if (pos > buf_.size() || sizeof(T) > buf_.size() - pos) {
      Fail("offset outside the buffer");
      return false;
    }
    std::memcpy(out, buf_.data() + pos, sizeof(T));
    return true;
  }

 private:
  uint16_t FieldOffset(const Table& t, uint16_t slot) const {
    // A vtable may end before the slot, since writers can trim trailing absent fields; that counts
    // as absent too. The unchecked copy below relies on TableAt having verified that the whole
    // vtable lies in the buffer.
    if (t.vtable_size == 0 || slot + 2u > t.vtable_size) return 0;
    uint16_t at = 0;
    std::memcpy(&at, buf_.data() + t.vtable + slot, 2);
    return at;
  }

  // Follows a field's offset to the object it refers to. False alone means the field is absent;
  // false with failed() set means it is broken. Child, String and Vec pass on that distinction by
  // returning an empty result in both cases.
  bool Ref(const Table& t, uint16_t slot, size_t* target) {
    if (failed() || t.vtable_size == 0) return false;
    const uint16_t at = FieldOffset(t, slot);
    if (at == 0) return false;
    if (at + 4u > t.table_size) {
      Fail("reference outside its table");
      return false;
    }
    uint32_t offset = 0;
    if (!Read(t.pos + at, &offset)) return false;
    // The offset counts from the field itself, not from the table's start. The sum is made in 64
    // bits so that a large 32-bit offset cannot wrap back into the buffer.
    const uint64_t pos = uint64_t{t.pos} + at + offset;
    if (pos >= buf_.size()) {
      Fail("reference outside the buffer");
      return false;
    }
    *target = static_cast<size_t>(pos);
    return true;
  }

  Table TableAt(size_t pos) {
    int32_t soffset = 0;
    if (!Read(pos, &soffset)) return {};
    // A table starts with a signed distance back to its vtable, which may thus lie on either side:
    // a table at 16 holding 12 has its vtable at 4, one holding -12 has it at 28.
    const int64_t vtable = static_cast<int64_t>(pos) - soffset;
    Table t;
    // The successful Read of the distance shows that the buffer has at least 4 bytes, so size - 4
    // cannot wrap. Passing this test also means that both 16-bit sizes below can be read.
    if (vtable < 0 || static_cast<uint64_t>(vtable) > buf_.size() - 4) {
      Fail("vtable outside the buffer");
      return {};
    }
    t.pos = pos;
    t.vtable = static_cast<size_t>(vtable);
    uint16_t vsize = 0, tsize = 0;
    Read(t.vtable, &vsize);
    Read(t.vtable + 2, &tsize);
    // The vtable must cover its own two sizes and the table its 4-byte distance. Both must end
    // within the buffer, because FieldOffset, Scalar and Ref measure fields against these sizes.
    // They are stored in the result only after this test.
    if (vsize < 4 || vsize % 2 != 0 || vsize > buf_.size() - t.vtable || tsize < 4 || tsize > buf_.size() - pos) {
      Fail("malformed vtable");
      return {};
    }
    t.vtable_size = vsize;
    t.table_size = tsize;
    return t;
  }

  std::string_view buf_;
  std::string what_;
  std::string error_;
};

using Table = FbReader::Table;

// Equality is memberwise and takes the order of the fields into account; ReadArrowFile uses it to
// compare the footer's schema with the stream's.
struct SchemaInfo {
  ArrowMetadata metadata;
  std::vector<ArrowFieldInfo> fields;
  bool operator==(const SchemaInfo&) const = default;
};

// Reads key/value tables in their stored order. A missing key or value becomes an empty string and
// repeated keys are kept; Lookup later picks the first.
ArrowMetadata ReadMetadata(FbReader& r, const Table& t, uint16_t slot) {
  ArrowMetadata out;
  const auto v = r.Vec(t, slot, 4);
  for (size_t i = 0; i < v.count && !r.failed(); ++i) {
    const Table kv = r.TableIn(v, i);
    const auto key = r.String(kv, 4);
    const auto value = r.String(kv, 6);
    out.emplace_back(std::string(key.value_or("")), std::string(value.value_or("")));
  }
  return out;
}

// Failures are left in the reader and the result may then be incomplete, so the caller must check
// r.failed() before using it. Both the footer's and the stream's schema go through here, which
// makes them comparable.
SchemaInfo ReadSchema(FbReader& r, const Table& schema) {
  SchemaInfo out;
  // An absent field reads as 0, little-endian, which is what the direct copies of column values
  // need.
  if (r.Scalar<int16_t>(schema, 4, 0) != 0) r.Fail("big-endian schema");
  const auto fields = r.Vec(schema, 6, 4);
  for (size_t i = 0; i < fields.count && !r.failed(); ++i) {
    const Table f = r.TableIn(fields, i);
    ArrowFieldInfo info;
    info.name = std::string(r.String(f, 4).value_or(""));
    info.nullable = r.Scalar<uint8_t>(f, 6, 0) != 0;
    // The type is a flatbuffer union, stored as two fields: this tag and the table it describes.
    const uint8_t tag = r.Scalar<uint8_t>(f, 8, 0);
    const Table type = r.Child(f, 10);
    if (r.failed()) break;
    const std::string which = "field " + std::to_string(i);
    // From here on a failure does not leave the loop body. The reader ignores further reads, and
    // the loop condition stops before the next field.
    if (type.vtable_size == 0) r.Fail(which + " has no type table");
    if (r.Present(f, 12)) r.Fail(which + " is dictionary-encoded");
    if (r.Vec(f, 14, 4).count != 0) r.Fail(which + " has children");
    switch (tag) {
      case 6:
        info.type = FieldType::kBool;
        break;
      case 5:
        info.type = FieldType::kString;
        break;
      case 3:
        info.type = FieldType::kFloat64;
        // An absent precision reads as 0, which is not DOUBLE (2), and is refused. The timestamp
        // unit below works likewise: absent means 0, seconds, where 3 is required.
        if (r.Scalar<int16_t>(type, 4, 0) != 2) r.Fail(which + ": floating point is not DOUBLE");
        break;
      case 10: {
        info.type = FieldType::kTime;
        if (r.Scalar<int16_t>(type, 4, 0) != 3) r.Fail(which + ": timestamp unit is not NANOSECOND");
        if (const auto tz = r.String(type, 6)) info.timezone = std::string(*tz);
        break;
      }
      default:
        r.Fail(which + ": unsupported type tag " + std::to_string(tag));
    }
    info.metadata = ReadMetadata(r, f, 16);
    out.fields.push_back(std::move(info));
  }
  out.metadata = ReadMetadata(r, schema, 8);
  return out;
}

// One encapsulated message of the stream part.
struct Message {
  size_t offset = 0;      // of the continuation marker
  size_t framed = 0;      // 8 + metadata length
  // A view into the file's bytes, without the 8-byte prefix.
  std::string_view flatbuffer;
  uint8_t header_type = 0;
  int64_t body_length = 0;
};

// Walks the messages from after the leading magic up to the end-of-stream
// marker, which must sit right before the footer.
Result<std::vector<Message>> WalkStream(std::string_view bytes, size_t footer_at) {
  std::vector<Message> out;
  size_t pos = 8;
  for (;;) {
    // pos never passes footer_at, so the difference cannot wrap: ReadArrowFile makes sure the
    // footer starts at 8 or later, and each message is checked to end at or before it.
    if (footer_at - pos < 8) return Fail("arrow: no end-of-stream marker before the footer");
    uint32_t continuation = 0;
    int32_t length = 0;
    std::memcpy(&continuation, bytes.data() + pos, 4);
    std::memcpy(&length, bytes.data() + pos + 4, 4);
    if (continuation != 0xFFFFFFFFu) return Fail("arrow: no continuation marker at " + std::to_string(pos));
    // A continuation marker followed by a zero length is the end-of-stream marker, 8 bytes in all.
    if (length == 0) {
      pos += 8;
      break;
    }
    // The sign is tested before the cast, as a negative length would turn into a huge size. The
    // subtraction is covered by the 8-byte check at the top of the loop.
    if (length < 0 || length % 8 != 0 || static_cast<size_t>(length) > footer_at - pos - 8) {
      return Fail("arrow: bad message length at " + std::to_string(pos));
    }
    Message m;
    m.offset = pos;
    m.framed = 8 + static_cast<size_t>(length);
    m.flatbuffer = bytes.substr(pos + 8, static_cast<size_t>(length));
    FbReader r(m.flatbuffer, "message at " + std::to_string(pos));
    const Table root = r.Root();
    const int16_t version = r.Scalar<int16_t>(root, 4, 0);
    m.header_type = r.Scalar<uint8_t>(root, 6, 0);
    m.body_length = r.Scalar<int64_t>(root, 10, 0);
    if (r.failed()) return std::unexpected(r.error());
    if (version != kMetadataV5) return Fail("arrow: message at " + std::to_string(pos) + " is not V5");
    // What is left for the body; the length check above ensures that the framed metadata fits, so
    // this is not negative.
    const size_t rest = footer_at - pos - m.framed;
    if (m.body_length < 0 || m.body_length % 8 != 0 || static_cast<uint64_t>(m.body_length) > rest) {
      return Fail("arrow: bad body length at " + std::to_string(pos));
    }
    // Both parts are multiples of 8, so messages stay 8-aligned: one at 8 with 128 bytes of
    // metadata and no body has framed 136 and puts the next at 144.
    pos += m.framed + static_cast<size_t>(m.body_length);
    out.push_back(m);
  }
  // The end marker may come early, so its position is compared with the footer's to catch bytes
  // that no message accounts for.
  if (pos != footer_at) return Fail("arrow: bytes between the end-of-stream marker and the footer");
  return out;
}

Result<std::string_view> BodySlice(std::string_view body, int64_t offset, int64_t length) {
  // The offset must be a multiple of 8 but the length need not be. The offset is bounded before it
  // is subtracted: in a 64-byte body, (56,8) passes and (56,9) fails.
  if (offset < 0 || length < 0 || offset % 8 != 0 || static_cast<uint64_t>(offset) > body.size() ||
      static_cast<uint64_t>(length) > body.size() - static_cast<size_t>(offset)) {
    return Fail("arrow: buffer (" + std::to_string(offset) + "," + std::to_string(length) +
                ") outside the body or not 8-aligned");
  }
  return body.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
}

// Bits are numbered from the lowest of each byte: i = 10 is bit 2 of byte 1. The index is not
// checked, so callers compare the buffer with the row count first.
bool Bit(std::string_view bits, size_t i) { return (static_cast<uint8_t>(bits[i >> 3]) >> (i & 7)) & 1; }

// Appends one field's rows from its buffers; every size is checked first.
Status DecodeColumn(Field& field, size_t rows, int64_t null_count, const std::vector<std::string_view>& buffers,
                    const std::string& which) {
  // Rounds up to whole bytes, 8 rows to 1 and 10 rows to 2, without the overflow that rows + 7
  // could have.
  const size_t bit_bytes = rows / 8 + (rows % 8 != 0);
  const std::string_view validity = buffers[0];
  // With no nulls the validity buffer may be empty and is not looked at. Otherwise the clear bits
  // are counted, so that a null count contradicting the bitmap is refused.
  if (null_count > 0) {
    if (validity.size() < bit_bytes) return Fail("arrow: " + which + ": validity buffer too short");
    size_t nulls = 0;
    for (size_t j = 0; j < rows; ++j) nulls += !Bit(validity, j);
    if (nulls != static_cast<size_t>(null_count)) return Fail("arrow: " + which + ": null count does not match");
  }
  // The null_count test must come first: it keeps Bit from reading a validity buffer whose size
  // was never checked.
  const auto valid = [&](size_t j) { return null_count == 0 || Bit(validity, j); };
  switch (field.type()) {
    case FieldType::kBool: {
      // The size check comes before Reserve in each case, so a row count the data cannot back
      // never leads to an allocation.
      if (buffers[1].size() < bit_bytes) return Fail("arrow: " + which + ": value buffer too short");
      field.Reserve(rows);
      for (size_t j = 0; j < rows; ++j) valid(j) ? field.AppendBool(Bit(buffers[1], j)) : field.AppendNull();
      break;
    }
    case FieldType::kFloat64:
    case FieldType::kTime: {
      if (buffers[1].size() / 8 < rows) return Fail("arrow: " + which + ": value buffer too short");
      field.Reserve(rows);
      for (size_t j = 0; j < rows; ++j) {
        if (!valid(j)) {
          field.AppendNull();
        } else if (field.type() == FieldType::kTime) {
          int64_t v;
          std::memcpy(&v, buffers[1].data() + 8 * j, 8);
          field.AppendTime(v);
        } else {
          double v;
          std::memcpy(&v, buffers[1].data() + 8 * j, 8);
          field.AppendFloat64(v);
        }
      }
      break;
    }
    case FieldType::kString: {
      const std::string_view offsets = buffers[1], data = buffers[2];
      // n rows need n + 1 offsets, since each row ends where the next begins: 3 rows pass with 16
      // bytes (4 > 3) and fail with 12. Zero rows still need one offset. Dividing avoids overflow
      // in rows + 1.
      if (offsets.size() / 4 <= rows) return Fail("arrow: " + which + ": offsets buffer too short");
      const auto offset = [&](size_t j) {
        int32_t v;
        std::memcpy(&v, offsets.data() + 4 * j, 4);
        return v;
      };
      if (offset(0) < 0) return Fail("arrow: " + which + ": negative offset");
      field.Reserve(rows, data.size());
      for (size_t j = 0; j < rows; ++j) {
        const int32_t begin = offset(j), end = offset(j + 1);
        // A first offset of at least 0 and ends that never fall make each offset non-negative, so
        // the cast is sound. Null rows are checked too. Offsets 0, 2, 2, 3 over "abc" give "ab",
        // "" and "c".
        if (end < begin || static_cast<size_t>(end) > data.size()) {
          return Fail("arrow: " + which + ": string offsets out of order or past the data");
        }
        valid(j) ? field.AppendString(data.substr(begin, end - begin)) : field.AppendNull();
      }
      break;
    }
  }
  return {};
}

// Expects out.frame to hold one field per schema field, in the same order and still without rows.
// The nodes and buffers are also recorded in out as read; after a failure out is partly filled and
// must be dropped.
Status DecodeBatch(const Message& m, std::string_view body, const SchemaInfo& schema, ArrowFile& out) {
  Frame& frame = out.frame;
  FbReader r(m.flatbuffer, "record batch at " + std::to_string(m.offset));
  const Table batch = r.Child(r.Root(), 8);
  if (!r.failed() && batch.vtable_size == 0) r.Fail("no header");
  const int64_t length = r.Scalar<int64_t>(batch, 4, 0);
  // Nodes and buffers are 16-byte structs stored inline, two 64-bit integers each, so they are
  // read at data + 16 * i and not through TableIn.
  const auto nodes = r.Vec(batch, 6, 16);
  const auto buffers = r.Vec(batch, 8, 16);
  if (r.Present(batch, 10)) r.Fail("compressed bodies are not supported");
  if (r.failed()) return std::unexpected(r.error());
  if (length < 0) return Fail("arrow: negative row count");
  if (nodes.count != schema.fields.size()) return Fail("arrow: node count does not match the fields");
  size_t wanted = 0;
  // A string column has validity, offsets and data; the other types have validity and values. One
  // bool and one string field thus want 5 buffers.
  for (const auto& f : schema.fields) wanted += f.type == FieldType::kString ? 3 : 2;
  if (buffers.count != wanted) return Fail("arrow: buffer count does not match the fields");

  const auto rows = static_cast<size_t>(length);
  // Runs on across fields, because the batch lists its buffers in one flat sequence: a bool field
  // takes 0 and 1, a string field after it 2 to 4.
  size_t next_buffer = 0;
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    const std::string which = "field " + std::to_string(i);
    int64_t node_length = 0, null_count = 0;
    r.Read(nodes.data + 16 * i, &node_length);
    r.Read(nodes.data + 16 * i + 8, &null_count);
    if (r.failed()) return std::unexpected(r.error());
    if (node_length != length) return Fail("arrow: " + which + ": length differs from the batch's");
    // This range makes the later cast of the count to size_t sound.
    if (null_count < 0 || null_count > length) return Fail("arrow: " + which + ": bad null count");
    out.nodes.emplace_back(node_length, null_count);
    Field& field = frame.fields()[i];
    std::vector<std::string_view> slices;
    const size_t count = field.type() == FieldType::kString ? 3 : 2;
    for (size_t k = 0; k < count; ++k, ++next_buffer) {
      int64_t offset = 0, size = 0;
      r.Read(buffers.data + 16 * next_buffer, &offset);
      r.Read(buffers.data + 16 * next_buffer + 8, &size);
      if (r.failed()) return std::unexpected(r.error());
      out.buffers.emplace_back(offset, size);
      auto slice = BodySlice(body, offset, size);
      if (!slice) return std::unexpected(slice.error());
      slices.push_back(*slice);
    }
    if (auto st = DecodeColumn(field, rows, null_count, slices, which); !st) return st;
  }
  return {};
}

// Reads a JSON value whole, so that every token of it is checked: On-Demand
// skips a value left unread leniently (a string followed by ':' passes for a
// member name there).
simdjson::error_code ReadWhole(simdjson::ondemand::value value, int depth) {
  namespace od = simdjson::ondemand;
  // Bounds the recursion, since the nesting depth comes from the input. Callers start at 1, 2 or
  // 3, depending on where the value sits.
  if (depth > 64) return simdjson::DEPTH_ERROR;
  od::json_type type;
  if (auto e = value.type().get(type)) return e;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (auto e = value.get_object().get(object)) return e;
      for (auto member : object) {
        od::field field;
        if (auto e = std::move(member).get(field)) return e;
        if (auto e = ReadWhole(field.value(), depth + 1)) return e;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::array: {
      od::array array;
      if (auto e = value.get_array().get(array)) return e;
      for (auto element : array) {
        od::value v;
        if (auto e = std::move(element).get(v)) return e;
        if (auto e = ReadWhole(v, depth + 1)) return e;
      }
      return simdjson::SUCCESS;
    }
    // The value is decoded just for its error: a bad escape or a malformed number shows up only
    // when it is read.
    case od::json_type::string: return value.get_string().error();
    case od::json_type::number: return value.get_double().error();
    case od::json_type::boolean: return value.get_bool().error();
    case od::json_type::null: {
      bool is_null = false;
      if (auto e = value.is_null().get(is_null)) return e;
      // The type was judged by the first letter alone, so a token that does not spell null is an
      // error even when is_null reports plain false.
      return is_null ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

// Calls `on_member(key, value)` for each member of the JSON object `json`;
// `on_member` gives an empty text to go on or a failure text to stop with.
// Text that is not one whole object fails with `not_object`. Read
// On-Demand: simdjson's DOM refuses integers past 64 bits, which the writer
// prints for bounds of 2^64 and more (1e20 is written "100000000000000000000").
template <class OnMember>
Status ForEachMember(std::string_view json, std::string_view not_object, OnMember on_member) {
  namespace od = simdjson::ondemand;
  // A padded copy that lives until this function returns. Views taken from the document end with
  // it, which is why the callbacks copy what they keep into strings.
  const simdjson::padded_string padded(json);
  od::parser parser;
  od::document doc;
  od::object object;
  if (parser.iterate(padded).get(doc) != simdjson::SUCCESS || doc.get_object().get(object) != simdjson::SUCCESS) {
    return Fail(std::string(not_object));
  }
  for (auto member : object) {
    std::string_view key;
    od::value value;
    // On-Demand moves forward only, so the key is taken before its value.
    if (member.unescaped_key().get(key) != simdjson::SUCCESS || member.value().get(value) != simdjson::SUCCESS) {
      return Fail(std::string(not_object));
    }
    // The callback must read the value whole, as errors in a skipped value could go unnoticed.
    const std::string failure = on_member(std::string(key), value);
    if (!failure.empty()) return Fail(failure);
  }
  // After the last member the parser must stand at the end of the text; in "{} 1" it does not, and
  // the input is refused.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return Fail(std::string(not_object));
  return {};
}

// A text member of a link; "" to go on, else the failure text.
std::string LinkText(simdjson::ondemand::value value, std::string_view key, std::string* out) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    return "arrow: field config link member " + std::string(key) + " is not a string";
  }
  *out = std::string(text);
  return {};
}

// A link's "internal" object: the query kept as its JSON text, the uid and name.
std::string ParseInternalLink(simdjson::ondemand::value value, InternalDataLink* out) {
  namespace od = simdjson::ondemand;
  od::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return "arrow: field config link internal is not an object";
  for (auto member : object) {
    std::string_view key;
    od::value v;
    if (member.unescaped_key().get(key) != simdjson::SUCCESS || member.value().get(v) != simdjson::SUCCESS) {
      return "arrow: field config link internal is not an object";
    }
    if (key == "query") {
      std::string_view raw;
      if (simdjson::to_json_string(v).get(raw) != simdjson::SUCCESS) return "arrow: field config link query is not JSON";
      // The raw text of a scalar can include the white space up to the next token: for "query": 5
      // } it may be "5 ", which is cut to "5".
      while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t')) {
        raw.remove_suffix(1);
      }
      out->query_json = std::string(raw);
    } else if (key == "datasourceUid" || key == "datasourceName") {
      std::string failure = LinkText(v, key, key == "datasourceUid" ? &out->datasource_uid : &out->datasource_name);
      if (!failure.empty()) return failure;
    } else if (ReadWhole(v, 3) != simdjson::SUCCESS) {
      return "arrow: field config link internal is not an object";
    }
  }
  return {};
}

// A config's "links": an array of link objects, as Grafana's SDK reads them.
std::string ParseLinks(simdjson::ondemand::value value, std::vector<DataLink>* links) {
  namespace od = simdjson::ondemand;
  constexpr std::string_view kBad = "arrow: field config links are not an array of objects";
  od::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) return std::string(kBad);
  for (auto element : array) {
    od::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) return std::string(kBad);
    DataLink link;
    for (auto member : object) {
      std::string_view key;
      od::value v;
      if (member.unescaped_key().get(key) != simdjson::SUCCESS || member.value().get(v) != simdjson::SUCCESS) {
        return std::string(kBad);
      }
      std::string failure;
      if (key == "title") {
        failure = LinkText(v, key, &link.title);
      } else if (key == "url") {
        failure = LinkText(v, key, &link.url);
      } else if (key == "targetBlank") {
        if (v.get_bool().get(link.target_blank) != simdjson::SUCCESS) {
          failure = "arrow: field config link member targetBlank is not a boolean";
        }
      } else if (key == "internal") {
        // Made before parsing, so that an empty "internal" object still marks the link as
        // internal. A repeated member starts again from an empty one.
        link.internal.emplace();
        failure = ParseInternalLink(v, &*link.internal);
      } else if (ReadWhole(v, 2) != simdjson::SUCCESS) {
        failure = std::string(kBad);
      }
      if (!failure.empty()) return failure;
    }
    // Links are added to what the list already holds, so a config that names "links" twice keeps
    // both sets.
    links->push_back(std::move(link));
  }
  return {};
}

// The display name and range from a field's "config" JSON; like Grafana, a
// config that does not parse fails the whole decode.
Result<FieldConfig> ParseConfig(std::string_view json) {
  constexpr std::string_view kNotObject = "arrow: field config is not a JSON object";
  FieldConfig config;
  auto done = ForEachMember(json, kNotObject, [&](const std::string& key, simdjson::ondemand::value value) {
    if (key == "displayNameFromDS") {
      std::string_view name;
      if (value.get_string().get(name) != simdjson::SUCCESS) {
        return std::string("arrow: field config member displayNameFromDS is not a string");
      }
      config.display_name_from_ds = std::string(name);
      return std::string();
    }
    if (key == "links") return ParseLinks(value, &config.links);
    std::optional<double>* target = key == "min" ? &config.min : key == "max" ? &config.max : nullptr;
    // Members this reader has no use for are still read to the end, so that a syntax error inside
    // them fails the config.
    if (!target) return ReadWhole(value, 1) == simdjson::SUCCESS ? std::string() : std::string(kNotObject);
    bool is_null = false;
    if (value.is_null().get(is_null) != simdjson::SUCCESS) return std::string(kNotObject);
    // A null bound leaves the target as it is: unset, or holding the value of an earlier member of
    // the same name.
    if (is_null) return std::string();
    double v = 0;
    if (value.get_double().get(v) != simdjson::SUCCESS) return "arrow: field config member " + key + " is not a number";
    *target = v;
    return std::string();
  });
  if (!done) return std::unexpected(done.error());
  return config;
}

// A field's "labels" JSON: an object of strings, as Grafana reads it.
Result<FieldLabels> ParseLabels(std::string_view json) {
  constexpr std::string_view kBad = "arrow: field labels are not a JSON object of strings";
  FieldLabels labels;
  auto done = ForEachMember(json, kBad, [&](const std::string& key, simdjson::ondemand::value value) {
    std::string_view text;
    // A null or a number fails here; it is not converted to text. Labels keep their document
    // order, repeated names included.
    if (value.get_string().get(text) != simdjson::SUCCESS) return std::string(kBad);
    labels.emplace_back(key, std::string(text));
    return std::string();
  });
  if (!done) return std::unexpected(done.error());
  return labels;
}

// The first match wins. The pointer refers into `metadata` and is valid as long as that is neither
// changed nor moved from.
const std::string* Lookup(const ArrowMetadata& metadata, std::string_view key) {
  for (const auto& [k, v] : metadata) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace

Result<ArrowFile> ReadArrowFile(std::string_view bytes) {
  // Magic + padding, the smallest message (EOS), a footer length and the magic.
  if (bytes.size() < 8 + 8 + 4 + kMagic.size()) return Fail("arrow: file too short");
  if (bytes.substr(0, 6) != kMagic || bytes[6] != 0 || bytes[7] != 0) return Fail("arrow: no leading ARROW1 magic");
  if (bytes.substr(bytes.size() - kMagic.size()) != kMagic) return Fail("arrow: no trailing ARROW1 magic");
  int32_t footer_length = 0;
  std::memcpy(&footer_length, bytes.data() + bytes.size() - 10, 4);
  // The file ends with the footer, its 4-byte length and the 6-byte magic, so the footer ends 10
  // bytes before the end: for 1002 bytes and a length of 200, tail is 992 and the footer starts at
  // 792.
  const size_t tail = bytes.size() - 10;
  // The 8 bytes kept back are the padded leading magic. The minimum file size makes tail at least
  // 16, so tail - 8 cannot wrap.
  if (footer_length <= 0 || static_cast<size_t>(footer_length) > tail - 8) {
    return Fail("arrow: footer length outside the file");
  }
  const size_t footer_at = tail - static_cast<size_t>(footer_length);
  if (footer_at % 8 != 0) return Fail("arrow: footer not 8-aligned");

  FbReader fr(bytes.substr(footer_at, static_cast<size_t>(footer_length)), "footer");
  const Table footer = fr.Root();
  const int16_t version = fr.Scalar<int16_t>(footer, 4, 0);
  const Table schema_table = fr.Child(footer, 6);
  if (!fr.failed() && schema_table.vtable_size == 0) fr.Fail("no schema");
  if (!fr.failed() && version != kMetadataV5) fr.Fail("version is not V5");
  if (fr.Vec(footer, 8, 24).count != 0) fr.Fail("dictionaries are not supported");
  const auto blocks = fr.Vec(footer, 10, 24);
  SchemaInfo schema = ReadSchema(fr, schema_table);
  if (fr.failed()) return std::unexpected(fr.error());
  if (blocks.count > 1) return Fail("arrow: more than one record batch");

  auto messages = WalkStream(bytes, footer_at);
  if (!messages) return std::unexpected(messages.error());
  if (messages->empty() || messages->front().header_type != kHeaderSchema) {
    return Fail("arrow: the stream does not start with a schema message");
  }
  {
    FbReader sr(messages->front().flatbuffer, "schema message");
    const Table t = sr.Child(sr.Root(), 8);
    if (!sr.failed() && t.vtable_size == 0) sr.Fail("no header");
    SchemaInfo stream_schema = ReadSchema(sr, t);
    if (sr.failed()) return std::unexpected(sr.error());
    if (!(stream_schema == schema)) return Fail("arrow: the stream's schema differs from the footer's");
  }
  for (size_t i = 1; i < messages->size(); ++i) {
    // A second schema message or a dictionary batch is refused here.
    if ((*messages)[i].header_type != kHeaderRecordBatch) return Fail("arrow: unexpected message type in the stream");
  }
  // With the limit of one block above, this leaves either the schema alone or the schema and one
  // batch, so (*messages)[1] exists whenever blocks.count is 1.
  if (messages->size() - 1 != blocks.count) return Fail("arrow: footer blocks do not match the record batches");

  ArrowFile out;
  out.record_batches = blocks.count;
  const std::string* name = Lookup(schema.metadata, "name");
  const std::string* ref_id = Lookup(schema.metadata, "refId");
  out.frame = Frame(name ? *name : "", ref_id ? *ref_id : "");
  for (const ArrowFieldInfo& info : schema.fields) {
    // Fields are added in schema order, as DecodeBatch pairs column i with frame field i.
    Field& field = out.frame.AddField(info.name, info.type);
    if (const std::string* config = Lookup(info.metadata, "config")) {
      auto parsed = ParseConfig(*config);
      if (!parsed) return std::unexpected(parsed.error());
      field.config() = *parsed;
    }
    if (const std::string* labels = Lookup(info.metadata, "labels")) {
      auto parsed = ParseLabels(*labels);
      if (!parsed) return std::unexpected(parsed.error());
      field.labels() = std::move(*parsed);
    }
  }

  // Without a block the file is still valid: the frame has its fields and no rows.
  if (blocks.count == 1) {
    int64_t offset = 0, body_length = 0;
    int32_t meta_length = 0;
    fr.Read(blocks.data, &offset);
    // A block is a 24-byte struct: the offset at 0, the 32-bit metadata length at 8, 4 bytes of
    // padding, and the body length at 16.
    fr.Read(blocks.data + 8, &meta_length);
    fr.Read(blocks.data + 16, &body_length);
    if (fr.failed()) return std::unexpected(fr.error());
    const Message& m = (*messages)[1];
    if (offset % 8 != 0 || meta_length % 8 != 0 || body_length % 8 != 0) {
      return Fail("arrow: footer block lengths are not multiples of 8");
    }
    // The footer's metadata length includes the 8-byte prefix, hence the comparison with framed.
    // Signs are tested before the casts to unsigned.
    if (offset < 0 || static_cast<uint64_t>(offset) != m.offset || meta_length < 0 ||
        static_cast<uint64_t>(meta_length) != m.framed || body_length != m.body_length) {
      return Fail("arrow: footer block does not match its record batch message");
    }
    // WalkStream has checked that this range ends before the footer.
    const std::string_view body = bytes.substr(m.offset + m.framed, static_cast<size_t>(m.body_length));
    out.body_length = body_length;
    if (auto st = DecodeBatch(m, body, schema, out); !st) return std::unexpected(st.error());
  }
  // Moved last, because name and ref_id point into this metadata and DecodeBatch reads the fields.
  out.schema_metadata = std::move(schema.metadata);
  out.fields = std::move(schema.fields);
  return out;
}

}  // namespace grafana
