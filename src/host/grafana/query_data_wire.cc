#include "grafana/query_data_wire.h"

#include <grpcpp/impl/grpc_library.h>
#include <grpcpp/support/slice.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <span>
#include <utility>

#include "grafana/arrow_writer.h"
#include "grafana/grpc_convert.h"
#include "grafana/utf8.h"

namespace grafana {
namespace {

// Field numbers of pluginv2.QueryDataResponse, its map entry and DataResponse.
constexpr uint32_t kResponses = 1;
constexpr uint32_t kEntryKey = 1, kEntryValue = 2;
constexpr uint32_t kFrames = 1, kError = 2, kStatus = 4, kErrorSource = 5;

constexpr uint32_t kVarint = 0, kLengthDelimited = 2;

// Borrowed pieces shorter than this are copied into their slice: a slice
// that shares the answer's memory costs a small allocation of its own.
constexpr size_t kShareFrom = 512;

// Slices call into gRPC's C++ layer, which its own objects set up when they
// are linked in; a program that only encodes answers (a benchmark) links
// none of them, so this file sets it up as they do.
grpc::internal::GrpcLibraryInitializer grpc_library;

void PutVarint(ByteChain& out, uint64_t v) {
  char bytes[10];
  size_t n = 0;
  while (v >= 0x80) {
    bytes[n++] = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  bytes[n++] = static_cast<char>(v);
  out.Copy(bytes, n);
}

void PutTag(ByteChain& out, uint32_t field, uint32_t wire_type) { PutVarint(out, (field << 3) | wire_type); }

void PutLengthDelimited(ByteChain& out, uint32_t field, const ByteChain& value) {
  PutTag(out, field, kLengthDelimited);
  PutVarint(out, value.size());
  out.Append(value);
}

// A protobuf string must be valid UTF-8, or the host refuses the whole
// answer; the texts come from the plugin, which may quote a service.
void PutString(ByteChain& out, uint32_t field, std::string_view value) {
  std::string repaired;
  if (!IsValidUtf8(value)) {
    AppendValidUtf8(&repaired, value);
    value = repaired;
  }
  PutTag(out, field, kLengthDelimited);
  PutVarint(out, value.size());
  out.Copy(value);
}

// `frames` are the answer's frames, already where they will stay.
ByteChain EncodeDataResponse(const DataResponse& response, std::span<const Frame> frames) {
  ByteChain out;
  for (const Frame& frame : frames) {
    ByteChain file;
    WriteArrowFile(frame, file);
    PutLengthDelimited(out, kFrames, file);
  }
  if (response.error && !response.error->empty()) PutString(out, kError, *response.error);
  if (response.status != 0) {
    PutTag(out, kStatus, kVarint);
    // A negative int32 is sign-extended to ten bytes, as protobuf writes it.
    PutVarint(out, static_cast<uint64_t>(static_cast<int64_t>(response.status)));
  }
  if (!response.error_source.empty()) PutString(out, kErrorSource, response.error_source);
  return out;
}


// Room kept for the error entry of each answer not yet encoded, beside its
// reference id, so that answers replaced late still fit.
constexpr size_t kErrorEntryRoom = 512;

DataResponse TooLarge(size_t frame_bytes, size_t max_bytes) {
  DataResponse out;
  out.error = "the data response is too large: the frames of this query (" + std::to_string(frame_bytes) +
              " bytes) would take it past the " + std::to_string(max_bytes) +
              " bytes Grafana accepts in one response. Narrow the query, or send fewer queries in one request";
  out.status = 400;
  out.error_source = std::string(ErrorSourceName(ErrorSource::kPlugin));
  return out;
}

DataResponse Canceled(std::string reason) {
  DataResponse out;
  out.error = std::move(reason);
  out.status = 400;
  out.error_source = std::string(ErrorSourceName(ErrorSource::kDownstream));
  return out;
}

ByteChain EncodeEntry(const std::string& ref_id, const DataResponse& answer, std::span<const Frame> frames) {
  ByteChain entry;
  PutString(entry, kEntryKey, ref_id);
  PutLengthDelimited(entry, kEntryValue, EncodeDataResponse(answer, frames));
  return entry;
}

}  // namespace

QueryDataWire::QueryDataWire(QueryDataResponse&& response, const CallContext* ctx, size_t max_bytes) {
  auto state = std::make_shared<State>();
  size_t frame_count = 0, reserve = 0;
  for (const auto& [ref_id, answer] : response.responses) {
    frame_count += answer.frames.size();
    reserve += ref_id.size() + kErrorEntryRoom;
  }
  // Room for all frames at once: the chain points into them from the start.
  state->frames.reserve(frame_count);
  for (auto& [ref_id, answer] : response.responses) {
    reserve -= ref_id.size() + kErrorEntryRoom;
    if (!answer.frames.empty() && ctx != nullptr) {
      if (std::optional<std::string> reason = ctx->CancelReason()) answer = Canceled(std::move(*reason));
    }
    CompleteDataResponse(ref_id, answer);
    const size_t begin = state->frames.size();
    state->frames.insert(state->frames.end(), std::make_move_iterator(answer.frames.begin()),
                         std::make_move_iterator(answer.frames.end()));
    answer.frames.clear();
    ByteChain entry = EncodeEntry(ref_id, answer, std::span<const Frame>(state->frames).subspan(begin));
    // The entry's tag and length take at most 11 bytes more.
    const size_t room = max_bytes - std::min(max_bytes, state->bytes.size() + reserve + 11);
    if (entry.size() > room) {
      const size_t frame_bytes = entry.size();
      entry = ByteChain();
      state->frames.erase(state->frames.begin() + static_cast<std::ptrdiff_t>(begin), state->frames.end());
      entry = EncodeEntry(ref_id, TooLarge(frame_bytes, max_bytes), {});
    }
    PutLengthDelimited(state->bytes, kResponses, entry);
  }
  state_ = std::move(state);
}

std::string QueryDataWire::ToString() const { return state_ ? state_->bytes.Join() : std::string(); }

grpc::ByteBuffer QueryDataWire::ToByteBuffer() const {
  (void)grpc_library.summon();
  if (!state_) return grpc::ByteBuffer(nullptr, 0);
  const std::vector<std::string_view> pieces = state_->bytes.Pieces();
  std::vector<grpc::Slice> slices;
  slices.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    if (piece.size() < kShareFrom) {
      slices.emplace_back(piece.data(), piece.size());
    } else {
      // gRPC releases each slice when it is sent; the last release frees the answer.
      slices.emplace_back(
          const_cast<char*>(piece.data()), piece.size(),
          [](void* owner) { delete static_cast<std::shared_ptr<const State>*>(owner); },
          new std::shared_ptr<const State>(state_));
    }
  }
  return grpc::ByteBuffer(slices.data(), slices.size());
}

}  // namespace grafana
