// The Arrow encoder fed with arbitrary frames: fields of the four types
// built by a sequence of appends (values of the field's type and of other
// types, nulls, runs of nulls, removals), any bytes in names and strings,
// any doubles (NaN, infinities, -0) in values and display ranges, fields of
// unequal length. Each field is checked against a plain model of its rows
// and its buffer invariants; the encoded file must decode (arrow_reader.h)
// to the model, every field padded with nulls to the longest one, with the
// finite bounds of each display range. Sent as a QueryData answer, the frame
// must go out as exactly the bytes protobuf's own serialiser writes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "grafana_testing/arrow_reader.h"
#include "grafana/arrow_writer.h"
#include "grafana/frame.h"
#include "grafana/grpc_convert.h"
#include "grafana/query_data_wire.h"
#include "pluginv2.pb.h"

namespace {

using grafana::FieldType;

struct Cell {
  bool null = true;
  bool b = false;
  double d = 0;
  int64_t t = 0;
  std::string s;
};

double AnyDouble(FuzzedDataProvider& in) {
  // Raw bits reach NaN payloads and subnormals that a ranged pick would not.
  const uint64_t bits = in.ConsumeIntegral<uint64_t>();
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Appends one value of `type` to `field` and returns what the field must now
// hold in that row.
Cell AppendValue(FuzzedDataProvider& in, grafana::Field& field, FieldType type) {
  Cell cell;
  cell.null = type != field.type();
  switch (type) {
    case FieldType::kBool: cell.b = in.ConsumeBool(); field.AppendBool(cell.b); break;
    case FieldType::kFloat64: cell.d = AnyDouble(in); field.AppendFloat64(cell.d); break;
    case FieldType::kTime: cell.t = in.ConsumeIntegral<int64_t>(); field.AppendTime(cell.t); break;
    case FieldType::kString: cell.s = in.ConsumeRandomLengthString(64); field.AppendString(cell.s); break;
  }
  if (cell.null) cell = Cell{};
  return cell;
}

std::string CellDifference(const grafana::Field& f, size_t row, const Cell& want) {
  const std::string where = f.name() + " row " + std::to_string(row);
  if (f.IsNull(row) != want.null) return where + ": null";
  if (want.null) return {};
  switch (f.type()) {
    case FieldType::kBool: return f.GetBool(row) == want.b ? "" : where + ": bool";
    case FieldType::kFloat64: return fuzz::SameBits(f.GetFloat64(row), want.d) ? "" : where + ": double";
    case FieldType::kTime: return f.GetTime(row) == want.t ? "" : where + ": time";
    case FieldType::kString: return f.GetString(row) == want.s ? "" : where + ": string";
  }
  return {};
}

void CheckInvariants(const grafana::Field& f, const std::vector<Cell>& model) {
  FUZZ_CHECK(f.size() == model.size(), f.name() + ": size");
  const size_t nulls = std::count_if(model.begin(), model.end(), [](const Cell& c) { return c.null; });
  FUZZ_CHECK(f.null_count() == nulls, f.name() + ": null count");
  const size_t bytes = (f.size() + 7) / 8;
  FUZZ_CHECK(f.validity().size() == bytes, f.name() + ": validity length");
  if (f.size() % 8 != 0) {
    FUZZ_CHECK((f.validity().back() >> (f.size() % 8)) == 0, f.name() + ": validity bits past the end");
  }
  if (f.type() == FieldType::kBool) {
    FUZZ_CHECK(f.bools().size() == bytes, f.name() + ": bool bytes");
    if (f.size() % 8 != 0) FUZZ_CHECK((f.bools().back() >> (f.size() % 8)) == 0, f.name() + ": bool bits");
  }
  if (f.type() == FieldType::kString) {
    FUZZ_CHECK(f.offsets().size() == f.size() + 1 && f.offsets()[0] == 0, f.name() + ": offsets");
    FUZZ_CHECK(static_cast<size_t>(f.offsets().back()) == f.values().size(), f.name() + ": string bytes");
  }
  for (size_t r = 0; r < model.size(); ++r) {
    const std::string difference = CellDifference(f, r, model[r]);
    FUZZ_CHECK(difference.empty(), difference);
  }
}

std::optional<double> Finite(std::optional<double> v) {
  return v && std::isfinite(*v) ? v : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  grafana::Frame frame(in.ConsumeRandomLengthString(32), in.ConsumeRandomLengthString(16));
  std::vector<std::vector<Cell>> model;
  const size_t field_count = in.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < field_count; ++i) {
    const auto type = static_cast<FieldType>(in.ConsumeIntegralInRange<int>(0, 3));
    grafana::Field& field = frame.AddField(in.ConsumeRandomLengthString(24), type);
    std::vector<Cell>& cells = model.emplace_back();
    const size_t ops = in.ConsumeIntegralInRange<size_t>(0, 48);
    for (size_t op = 0; op < ops && in.remaining_bytes() > 0; ++op) {
      switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
          field.AppendNull();
          cells.emplace_back();
          break;
        case 1: {
          const size_t n = in.ConsumeIntegralInRange<size_t>(0, 40);
          field.AppendNulls(n);
          cells.resize(cells.size() + n);
          break;
        }
        case 2:
        case 3:
          cells.push_back(AppendValue(in, field, type));
          break;
        case 4:
          cells.push_back(AppendValue(in, field, static_cast<FieldType>(in.ConsumeIntegralInRange<int>(0, 3))));
          break;
        case 5:
          field.PopBack();
          if (!cells.empty()) cells.pop_back();
          break;
      }
    }
    if (in.ConsumeBool()) {
      grafana::FieldConfig config;
      if (in.ConsumeBool()) config.min = AnyDouble(in);
      if (in.ConsumeBool()) config.max = AnyDouble(in);
      field.config() = config;
    }
    CheckInvariants(field, cells);
  }

  {
    grafana::QueryDataResponse answer;
    grafana::DataResponse& response = answer.responses["A"];
    response.frames.push_back(frame);
    response.status = in.ConsumeIntegral<int32_t>();
    grafana::DataResponse completed = response;
    grafana::CompleteDataResponse("A", completed);
    pluginv2::QueryDataResponse message;
    pluginv2::DataResponse& want = (*message.mutable_responses())["A"];
    want.add_frames(grafana::EncodeArrowFile(completed.frames[0]));
    want.set_status(completed.status);
    const grafana::QueryDataWire wire(std::move(answer));
    FUZZ_CHECK(wire.ToString() == message.SerializeAsString(), "the answer's wire bytes");
  }

  const std::string bytes = grafana::EncodeArrowFile(frame);
  auto decoded = grafana::ReadArrowFile(bytes);
  FUZZ_CHECK(decoded.has_value(), decoded.error().message());
  const grafana::Frame& got = decoded->frame;
  FUZZ_CHECK(got.name() == frame.name() && got.ref_id() == frame.ref_id(), "frame name or refId");
  FUZZ_CHECK(got.fields().size() == frame.fields().size(), "field count");
  size_t rows = 0;
  for (const auto& cells : model) rows = std::max(rows, cells.size());
  for (size_t i = 0; i < model.size(); ++i) {
    const grafana::Field& want = frame.fields()[i];
    const grafana::Field& field = got.fields()[i];
    FUZZ_CHECK(field.name() == want.name() && field.type() == want.type(), "field " + std::to_string(i));
    std::vector<Cell> padded = model[i];
    padded.resize(rows);
    CheckInvariants(field, padded);
    FUZZ_CHECK(field.config().has_value() == want.config().has_value(), want.name() + ": config presence");
    if (want.config()) {
      FUZZ_CHECK(field.config()->min == Finite(want.config()->min) && field.config()->max == Finite(want.config()->max),
                 want.name() + ": config range");
    }
  }
  return 0;
}
