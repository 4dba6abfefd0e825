// QueryDataWire: a QueryData answer in its wire form, the protobuf encoding
// of pluginv2.QueryDataResponse, written by hand so that the frames' column
// buffers are sent as they are. Through the generated message a frame would
// exist three times at the peak of a large answer: its columns, its Arrow
// file, and protobuf's serialised copy of that file. Here the columns are
// the Arrow body, and gRPC sends them from where they are.
//
// Fields are written in field-number order, defaults (empty strings, zero
// status) left out, and each map entry carries its key and value, as
// protobuf's own serialiser does; any protobuf reader decodes the bytes as
// the generated message. Frames of each answer are completed first (see
// CompleteDataResponse).
//
// One message must stay within what Grafana accepts (kMaxAnswerBytes,
// go-plugin's receive limit): an answer whose frames would take it past
// that is replaced by the error response "the data response is too large:
// the frames of this query (N bytes) would take it past the 2147483647
// bytes Grafana accepts in one response. Narrow the query, or send fewer
// queries in one request" (status 400), and the other answers go out as
// they are. Encoding looks at the call's end before each answer with
// frames: once the call has ended, such answers become the error response
// with the cancellation's reason ("context canceled"; status 400, source
// downstream) instead of being encoded.
//
// A QueryDataWire is immutable once built; copies share its bytes, which
// live until the last copy, and every gRPC slice made from it, is gone.
// Any thread.
#pragma once

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/config.h>
#include <grpcpp/impl/serialization_traits.h>
#include <grpcpp/support/status.h>

#include <memory>
#include <string>

#include "grafana/backend.h"
#include "grafana/byte_chain.h"
#include "grafana/call_context.h"

namespace grafana {

// The largest message Grafana's side receives: 2^31 - 1 bytes.
inline constexpr size_t kMaxAnswerBytes = 2147483647;

class QueryDataWire {
 public:
  // An empty answer: no responses.
  QueryDataWire() = default;
  // Takes `response` over; its frames move into the wire form, within
  // `max_bytes` and while `ctx` (may be null) is live, as said above.
  explicit QueryDataWire(QueryDataResponse&& response, const CallContext* ctx = nullptr,
                         size_t max_bytes = kMaxAnswerBytes);

  size_t size() const { return state_ ? state_->bytes.size() : 0; }
  // The encoded message in one string, for tests and diagnostics.
  std::string ToString() const;
  // The message as gRPC slices; large pieces are not copied but keep this
  // answer's memory alive until gRPC releases them.
  grpc::ByteBuffer ToByteBuffer() const;

 private:
  struct State {
    std::vector<Frame> frames;  // what the chain's borrowed pieces point into
    ByteChain bytes;
  };
  std::shared_ptr<const State> state_;
};

}  // namespace grafana

// Lets a gRPC method answer with a QueryDataWire in place of the generated
// message. Only sending is supported: the plugin never receives one.
template <>
class grpc::SerializationTraits<grafana::QueryDataWire, void> {
 public:
  static grpc::Status Serialize(const grafana::QueryDataWire& msg, grpc::ByteBuffer* buffer, bool* own_buffer) {
    *buffer = msg.ToByteBuffer();
    *own_buffer = true;
    return grpc::Status::OK;
  }
  static grpc::Status Deserialize(grpc::ByteBuffer*, grafana::QueryDataWire*) {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "a QueryData answer is only ever sent");
  }
};
