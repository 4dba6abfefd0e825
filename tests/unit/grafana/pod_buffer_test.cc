#include "grafana/pod_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace grafana {
namespace {

// The short paths write whole words past the end of the array; a random mix
// of operations against a plain vector shows that they never change a value
// before the end nor leave one behind it.
TEST(PodBufferTest, MatchesAVectorUnderMixedAppends) {
  std::mt19937 random(7);
  std::vector<uint8_t> source(300 + 16);
  for (auto& b : source) b = static_cast<uint8_t>(random() | 1);

  PodBuffer<uint8_t> buffer;
  std::vector<uint8_t> model;
  for (int step = 0; step < 4000; ++step) {
    const size_t n = random() % 40;
    const size_t from = random() % (source.size() - 16 - n + 1);
    switch (random() % 5) {
      case 0:
        buffer.AppendFill(n, 0);
        model.insert(model.end(), n, 0);
        break;
      case 1:
        buffer.AppendFill(n, 0xAB);
        model.insert(model.end(), n, 0xAB);
        break;
      case 2: {
        // Room taken unwritten, then filled.
        uint8_t* to = buffer.Extend(n);
        if (n > 0) std::memcpy(to, source.data() + from, n);
        model.insert(model.end(), source.begin() + from, source.begin() + from + n);
        break;
      }
      case 3:
        buffer.Append(source.data() + from, n);
        model.insert(model.end(), source.begin() + from, source.begin() + from + n);
        break;
      case 4: {
        const size_t keep = model.size() - std::min(model.size(), n);
        buffer.Resize(keep);
        model.resize(keep);
        break;
      }
    }
    ASSERT_EQ(buffer, model) << "after step " << step;
  }
}

TEST(PodBufferTest, ZeroFillOfWiderValues) {
  PodBuffer<int32_t> offsets;
  offsets.PushBack(5);
  offsets.AppendFill(3, 0);
  offsets.AppendFill(2, 5);
  offsets.PushBack(-1);
  EXPECT_EQ(offsets, (std::vector<int32_t>{5, 0, 0, 0, 5, 5, -1}));
}

}  // namespace
}  // namespace grafana
