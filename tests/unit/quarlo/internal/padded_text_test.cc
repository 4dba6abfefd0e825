#include "quarlo/internal/padded_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlo::internal {
namespace {

// Every length up to past the word copies, at every alignment of the source:
// the room holds the text exactly and the bytes around it stay untouched.
TEST(CopyToRoomTest, WritesExactlyTheTextIntoItsRoom) {
  std::string source;
  for (size_t i = 0; i < 64 + PaddedText::kReadable; ++i) source += static_cast<char>('A' + i % 58);
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t from = 0; from < 8; ++from) {
      std::vector<char> room(n + 32, '#');
      CopyToRoom(room.data() + 16, PaddedText(source.data() + from, n));
      const std::string want = std::string(16, '#') + source.substr(from, n) + std::string(16, '#');
      ASSERT_EQ(std::string(room.begin(), room.end()), want) << "n " << n << " from " << from;
    }
  }
}

}  // namespace
}  // namespace quarlo::internal
