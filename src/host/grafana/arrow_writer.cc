#include "grafana/arrow_writer.h"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "grafana/frame_meta.h"
#include "grafana/json_writer.h"

namespace grafana {

static_assert(std::endian::native == std::endian::little,
              "field buffers are copied as they are; Arrow wants little-endian");

namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using flatbuffers::uoffset_t;

// Values of the Arrow format's flatbuffer enums and unions.
constexpr int16_t kMetadataV5 = 4;
constexpr uint8_t kHeaderSchema = 1;
constexpr uint8_t kHeaderRecordBatch = 3;
constexpr uint8_t kTypeFloatingPoint = 3;
constexpr uint8_t kTypeUtf8 = 5;
constexpr uint8_t kTypeBool = 6;
constexpr uint8_t kTypeTimestamp = 10;
constexpr int16_t kPrecisionDouble = 2;
constexpr int16_t kTimeUnitNanosecond = 3;

// Vtable slots (4 + 2 * field id). Scalars are always added with the schema's
// default (0) as `def`, so a value equal to it may be left out but a wanted
// value never is.
namespace slot {
constexpr flatbuffers::voffset_t kMessageVersion = 4, kMessageHeaderType = 6, kMessageHeader = 8,
                                 kMessageBodyLength = 10;
constexpr flatbuffers::voffset_t kSchemaFields = 6, kSchemaMetadata = 8;
constexpr flatbuffers::voffset_t kFieldName = 4, kFieldNullable = 6, kFieldTypeType = 8, kFieldType = 10,
                                 kFieldChildren = 14, kFieldMetadata = 16;
constexpr flatbuffers::voffset_t kKeyValueKey = 4, kKeyValueValue = 6;
constexpr flatbuffers::voffset_t kFloatingPointPrecision = 4;
constexpr flatbuffers::voffset_t kTimestampUnit = 4;
constexpr flatbuffers::voffset_t kRecordBatchLength = 4, kRecordBatchNodes = 6, kRecordBatchBuffers = 8;
constexpr flatbuffers::voffset_t kFooterVersion = 4, kFooterSchema = 6, kFooterDictionaries = 8,
                                 kFooterRecordBatches = 10;
}  // namespace slot

// Structs as they lie inside flatbuffer vectors.
struct alignas(8) FieldNodeStruct {
  int64_t length;
  int64_t null_count;
};
struct alignas(8) BufferStruct {
  int64_t offset;
  int64_t length;
};
struct alignas(8) BlockStruct {
  int64_t offset;
  int32_t meta_data_length;
  int32_t padding;
  int64_t body_length;
};
static_assert(sizeof(FieldNodeStruct) == 16 && sizeof(BufferStruct) == 16 && sizeof(BlockStruct) == 24);

constexpr std::string_view kMagic("ARROW1", 6);
constexpr size_t Pad8(size_t n) { return (n + 7) & ~size_t{7}; }

const char* TsType(FieldType type) {
  switch (type) {
    case FieldType::kBool: return "boolean";
    case FieldType::kFloat64: return "number";
    case FieldType::kString: return "string";
    case FieldType::kTime: return "time";
  }
  return "other";
}

// The config's "links" array. Members in the order Grafana's SDK declares
// them; title and url are always written (an internal link has an empty
// url), the rest only when set.
void AppendLinks(std::string* out, const std::vector<DataLink>& links) {
  out->push_back('[');
  for (size_t i = 0; i < links.size(); ++i) {
    const DataLink& link = links[i];
    if (i > 0) out->push_back(',');
    out->append("{\"title\":");
    json::AppendString(out, link.title);
    if (link.target_blank) out->append(",\"targetBlank\":true");
    out->append(",\"url\":");
    json::AppendString(out, link.url);
    if (link.internal) {
      out->append(",\"internal\":{\"query\":");
      out->append(link.internal->query_json.empty() ? std::string_view("null") : link.internal->query_json);
      out->append(",\"datasourceUid\":");
      json::AppendString(out, link.internal->datasource_uid);
      if (!link.internal->datasource_name.empty()) {
        out->append(",\"datasourceName\":");
        json::AppendString(out, link.internal->datasource_name);
      }
      out->push_back('}');
    }
    out->push_back('}');
  }
  out->push_back(']');
}

// The "config" metadata value, or "" when the field has no configuration.
// Non-finite bounds have no JSON form; they are left out as if unset.
std::string ConfigJson(const Field& field) {
  if (!field.config()) return {};
  std::string out = "{";
  if (!field.config()->display_name_from_ds.empty()) {
    out.append("\"displayNameFromDS\":");
    json::AppendString(&out, field.config()->display_name_from_ds);
  }
  const auto member = [&out](std::string_view key, const std::optional<double>& v) {
    if (!v || !std::isfinite(*v)) return;
    if (out.size() > 1) out.push_back(',');
    out.append(key);
    json::AppendNumber(&out, *v);
  };
  member("\"min\":", field.config()->min);
  member("\"max\":", field.config()->max);
  if (!field.config()->links.empty()) {
    if (out.size() > 1) out.push_back(',');
    out.append("\"links\":");
    AppendLinks(&out, field.config()->links);
  }
  out.push_back('}');
  return out;
}

// The "labels" metadata value: a JSON object of the (sorted) labels.
std::string LabelsJson(const FieldLabels& labels) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  for (const auto& [key, value] : labels) {
    w.Key(key);
    w.String(value);
  }
  w.EndObject();
  return out;
}

Offset<void> KeyValue(FlatBufferBuilder& fbb, std::string_view key, std::string_view value) {
  const auto k = fbb.CreateString(key.data(), key.size());
  const auto v = fbb.CreateString(value.data(), value.size());
  const uoffset_t start = fbb.StartTable();
  fbb.AddOffset(slot::kKeyValueKey, k);
  fbb.AddOffset(slot::kKeyValueValue, v);
  return Offset<void>(fbb.EndTable(start));
}

Offset<void> TypeTable(FlatBufferBuilder& fbb, FieldType type) {
  const uoffset_t start = fbb.StartTable();
  if (type == FieldType::kFloat64) fbb.AddElement<int16_t>(slot::kFloatingPointPrecision, kPrecisionDouble, 0);
  if (type == FieldType::kTime) fbb.AddElement<int16_t>(slot::kTimestampUnit, kTimeUnitNanosecond, 0);
  return Offset<void>(fbb.EndTable(start));
}

uint8_t TypeTag(FieldType type) {
  switch (type) {
    case FieldType::kBool: return kTypeBool;
    case FieldType::kFloat64: return kTypeFloatingPoint;
    case FieldType::kString: return kTypeUtf8;
    case FieldType::kTime: return kTypeTimestamp;
  }
  return 0;
}

// Builds the Schema table; called twice per file (stream message and footer)
// so that both carry the same schema.
// `meta` is the frame's "meta" value, or "" for a frame without meta.
Offset<void> BuildSchema(FlatBufferBuilder& fbb, const Frame& frame, const std::vector<std::string>& configs,
                         const std::string& meta_json) {
  std::vector<Offset<void>> fields;
  fields.reserve(frame.fields().size());
  for (size_t i = 0; i < frame.fields().size(); ++i) {
    const Field& field = frame.fields()[i];
    // Keys in sorted order, as the SDK writes them.
    std::array<Offset<void>, 3> meta;
    size_t n = 0;
    if (!configs[i].empty()) meta[n++] = KeyValue(fbb, "config", configs[i]);
    if (!field.labels().empty()) meta[n++] = KeyValue(fbb, "labels", LabelsJson(field.labels()));
    meta[n++] = KeyValue(fbb, "tstype", TsType(field.type()));
    const auto metadata = fbb.CreateVector(meta.data(), n);
    const auto children = fbb.CreateVector(static_cast<const Offset<void>*>(nullptr), 0);
    const auto type = TypeTable(fbb, field.type());
    const auto name = fbb.CreateString(field.name().data(), field.name().size());
    const uoffset_t start = fbb.StartTable();
    fbb.AddOffset(slot::kFieldName, name);
    fbb.AddElement<uint8_t>(slot::kFieldNullable, 1, 0);
    fbb.AddElement<uint8_t>(slot::kFieldTypeType, TypeTag(field.type()), 0);
    fbb.AddOffset(slot::kFieldType, type);
    fbb.AddOffset(slot::kFieldChildren, children);
    fbb.AddOffset(slot::kFieldMetadata, metadata);
    fields.push_back(Offset<void>(fbb.EndTable(start)));
  }
  const auto field_vector = fbb.CreateVector(fields.data(), fields.size());
  // Keys in sorted order, as the SDK writes them; "meta" only when set.
  std::array<Offset<void>, 3> meta;
  size_t n = 0;
  if (frame.meta()) meta[n++] = KeyValue(fbb, "meta", meta_json);
  meta[n++] = KeyValue(fbb, "name", frame.name());
  meta[n++] = KeyValue(fbb, "refId", frame.ref_id());
  const auto metadata = fbb.CreateVector(meta.data(), n);
  const uoffset_t start = fbb.StartTable();
  fbb.AddOffset(slot::kSchemaFields, field_vector);
  fbb.AddOffset(slot::kSchemaMetadata, metadata);
  return Offset<void>(fbb.EndTable(start));
}

void FinishMessage(FlatBufferBuilder& fbb, uint8_t header_type, Offset<void> header, int64_t body_length) {
  const uoffset_t start = fbb.StartTable();
  fbb.AddElement<int16_t>(slot::kMessageVersion, kMetadataV5, 0);
  fbb.AddElement<uint8_t>(slot::kMessageHeaderType, header_type, 0);
  fbb.AddOffset(slot::kMessageHeader, header);
  fbb.AddElement<int64_t>(slot::kMessageBodyLength, body_length, 0);
  fbb.Finish(Offset<void>(fbb.EndTable(start)));
}

// The builder skips alignment for an empty vector; aligning first keeps
// every struct vector's element area 8-aligned, as other Arrow writers do.
template <class T>
Offset<void> StructVector(FlatBufferBuilder& fbb, const T* v, size_t n) {
  fbb.Align(alignof(T));
  return fbb.CreateVectorOfStructs(v, n).Union();
}

// Size of an encapsulated message's prefix plus flatbuffer plus padding: the
// Block's metaDataLength. The length field holds this minus 8.
size_t FramedSize(const FlatBufferBuilder& fbb) { return Pad8(8 + fbb.GetSize()); }

void AppendMessage(ByteChain& out, const FlatBufferBuilder& fbb) {
  const size_t framed = FramedSize(fbb);
  const uint32_t continuation = 0xFFFFFFFFu;
  const auto length = static_cast<int32_t>(framed - 8);
  out.Copy(&continuation, 4);
  out.Copy(&length, 4);
  out.Copy(fbb.GetBufferPointer(), fbb.GetSize());
  out.Zeros(framed - 8 - fbb.GetSize());
}

// One body buffer: `data` bytes copied, then filled up to `length` with
// `fill` (a repeated 4-byte offset for string offsets of a short field, else
// zeros), then zeros up to the next multiple of 8.
struct BodyBuffer {
  const void* data;
  size_t data_size;
  size_t length;
  bool repeat_offset;
};

// Lists the body buffers of all fields, each padded to `rows` (fields of a
// complete frame are all that long already).
void PlanBody(const Frame& frame, size_t rows, std::vector<BodyBuffer>& buffers,
              std::vector<FieldNodeStruct>& nodes) {
  const size_t bit_bytes = (rows + 7) / 8;
  for (const Field& field : frame.fields()) {
    const size_t size = field.size();
    const size_t nulls = field.null_count() + (rows - size);
    nodes.push_back({static_cast<int64_t>(rows), static_cast<int64_t>(nulls)});
    // A field without nulls has an empty validity buffer, as the SDK writes it.
    if (nulls == 0) {
      buffers.push_back({nullptr, 0, 0, false});
    } else {
      buffers.push_back({field.validity().data(), field.validity().size(), bit_bytes, false});
    }
    switch (field.type()) {
      case FieldType::kBool:
        buffers.push_back({field.bools().data(), field.bools().size(), bit_bytes, false});
        break;
      case FieldType::kFloat64:
      case FieldType::kTime:
        buffers.push_back({field.values().data(), field.values().size(), rows * 8, false});
        break;
      case FieldType::kString:
        buffers.push_back({field.offsets().data(), field.offsets().size() * 4, (rows + 1) * 4, true});
        buffers.push_back({field.values().data(), field.values().size(), field.values().size(), false});
        break;
    }
  }
}

}  // namespace

void WriteArrowFile(const Frame& frame, ByteChain& out) {
  size_t rows = 0;
  for (const Field& field : frame.fields()) rows = std::max(rows, field.size());

  std::vector<std::string> configs;
  configs.reserve(frame.fields().size());
  for (const Field& field : frame.fields()) configs.push_back(ConfigJson(field));
  const std::string meta_json = frame.meta() ? FrameMetaJson(*frame.meta()) : std::string();

  FlatBufferBuilder schema_fbb(1024 + 256 * frame.fields().size());
  FinishMessage(schema_fbb, kHeaderSchema, BuildSchema(schema_fbb, frame, configs, meta_json), 0);
  const size_t schema_framed = FramedSize(schema_fbb);

  // A frame without rows gets no record batch, as the SDK's writer does.
  std::vector<BodyBuffer> buffers;
  std::vector<FieldNodeStruct> nodes;
  std::vector<BufferStruct> buffer_structs;
  size_t body_length = 0;
  FlatBufferBuilder batch_fbb(rows > 0 ? 256 + 64 * frame.fields().size() : 1);
  if (rows > 0) {
    buffers.reserve(frame.fields().size() * 3);
    nodes.reserve(frame.fields().size());
    PlanBody(frame, rows, buffers, nodes);
    buffer_structs.reserve(buffers.size());
    for (const BodyBuffer& b : buffers) {
      buffer_structs.push_back({static_cast<int64_t>(body_length), static_cast<int64_t>(b.length)});
      body_length += Pad8(b.length);
    }
    const auto node_vector = StructVector(batch_fbb, nodes.data(), nodes.size());
    const auto buffer_vector = StructVector(batch_fbb, buffer_structs.data(), buffer_structs.size());
    const uoffset_t start = batch_fbb.StartTable();
    batch_fbb.AddElement<int64_t>(slot::kRecordBatchLength, static_cast<int64_t>(rows), 0);
    batch_fbb.AddOffset(slot::kRecordBatchNodes, node_vector);
    batch_fbb.AddOffset(slot::kRecordBatchBuffers, buffer_vector);
    FinishMessage(batch_fbb, kHeaderRecordBatch, Offset<void>(batch_fbb.EndTable(start)),
                  static_cast<int64_t>(body_length));
  }
  const size_t batch_framed = rows > 0 ? FramedSize(batch_fbb) : 0;
  const size_t batch_offset = 8 + schema_framed;

  FlatBufferBuilder footer_fbb(1024 + 256 * frame.fields().size());
  {
    const auto schema = BuildSchema(footer_fbb, frame, configs, meta_json);
    const auto dictionaries = StructVector(footer_fbb, static_cast<const BlockStruct*>(nullptr), 0);
    BlockStruct block{static_cast<int64_t>(batch_offset), static_cast<int32_t>(batch_framed), 0,
                      static_cast<int64_t>(body_length)};
    const auto batches = StructVector(footer_fbb, &block, rows > 0 ? 1 : 0);
    const uoffset_t start = footer_fbb.StartTable();
    footer_fbb.AddElement<int16_t>(slot::kFooterVersion, kMetadataV5, 0);
    footer_fbb.AddOffset(slot::kFooterSchema, schema);
    footer_fbb.AddOffset(slot::kFooterDictionaries, dictionaries);
    footer_fbb.AddOffset(slot::kFooterRecordBatches, batches);
    footer_fbb.Finish(Offset<void>(footer_fbb.EndTable(start)));
  }
  const uint32_t footer_size = footer_fbb.GetSize();

  out.Copy(kMagic);
  out.Zeros(2);
  AppendMessage(out, schema_fbb);
  if (rows > 0) {
    AppendMessage(out, batch_fbb);
    for (const BodyBuffer& b : buffers) {
      out.Borrow(std::string_view(static_cast<const char*>(b.data), b.data_size));
      if (b.repeat_offset) {
        // A short string field: its missing rows are empty (null) strings.
        int32_t last;
        std::memcpy(&last, static_cast<const char*>(b.data) + b.data_size - 4, 4);
        for (size_t n = b.data_size; n < b.length; n += 4) out.Copy(&last, 4);
      } else {
        out.Zeros(b.length - b.data_size);
      }
      out.Zeros(Pad8(b.length) - b.length);
    }
  }
  static constexpr char kEndOfStream[8] = {'\xFF', '\xFF', '\xFF', '\xFF', 0, 0, 0, 0};
  out.Copy(kEndOfStream, sizeof kEndOfStream);
  out.Copy(footer_fbb.GetBufferPointer(), footer_size);
  out.Copy(&footer_size, 4);
  out.Copy(kMagic);
}

std::string EncodeArrowFile(const Frame& frame) {
  ByteChain chain;
  WriteArrowFile(frame, chain);
  return chain.Join();
}

}  // namespace grafana
