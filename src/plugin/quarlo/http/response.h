// What an HTTP exchange gives back: the final response's status and kept
// body, or a sink that takes the body of a 200 as it arrives, and the
// bounds on what a response may make the client hold. Plain values; a
// sink is called on the thread of the exchange only.
#pragma once

#include <cstddef>

#include "quarlo/padded_body.h"

namespace quarlo {

// Takes the body of a 200 response in the pieces curl reads it in.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  // The next `n` (> 0) bytes of the body; `data` is valid only during the
  // call and may not be read past data + n. Called on the thread of Do().
  // False: the sink wants no more of the body; the transfer ends there and
  // counts as complete.
  virtual bool OnBodyBytes(const char* data, size_t n) = 0;
};

// The most bytes of a body that is kept whole (any body that does not go to
// a sink): answers of that kind are small, and a longer one is refused
// rather than held.
inline constexpr size_t kMaxKeptBodyBytes = 4 << 20;

// The most bytes of header lines (trailers included) of one response.
inline constexpr size_t kMaxHeaderBytes = 1 << 20;

struct HttpResponse {
  int status = 0;
  PaddedBody body;
};

}  // namespace quarlo
