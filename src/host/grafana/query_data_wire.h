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

namespace grafana {

class QueryDataWire {
 public:
  // An empty answer: no responses.
  QueryDataWire() = default;
  // Takes `response` over; its frames move into the wire form.
  explicit QueryDataWire(QueryDataResponse&& response);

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
