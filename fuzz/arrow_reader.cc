// The Arrow IPC file reader on arbitrary bytes: it promises an Error, never a
// crash or an out-of-bounds read, for malformed input of any kind. A file it
// accepts must survive a round trip: the decoded frame, encoded again
// (arrow_writer.h) and read back, is the same frame.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "grafana_testing/arrow_reader.h"
#include "grafana/arrow_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto decoded = grafana::ReadArrowFile(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded) return 0;
  const std::string bytes = grafana::EncodeArrowFile(decoded->frame);
  auto again = grafana::ReadArrowFile(bytes);
  FUZZ_CHECK(again.has_value(), again.error().message());
  const std::string difference = fuzz::FrameDifference(decoded->frame, again->frame, true);
  FUZZ_CHECK(difference.empty(), difference);
  return 0;
}
