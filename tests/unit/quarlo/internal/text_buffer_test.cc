#include "quarlo/internal/text_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace quarlo::internal {
namespace {

TEST(TextBufferTest, KeepsItsTextWhileGrowing) {
  TextBuffer buffer;
  std::string want;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece = std::to_string(i) + (i % 7 == 0 ? std::string(40, 'x') : ",");
    if (i % 3 == 0) {
      buffer.Write(piece);
    } else {
      // Pieces read out of a longer text, as the flattener copies them.
      const std::string padded = piece + std::string(16, '#');
      buffer.Write(PaddedText(padded.data(), piece.size()));
    }
    buffer.Put(';');
    want += piece + ';';
  }
  EXPECT_EQ(buffer.view(), want);
  EXPECT_EQ(buffer.view(6, 5), want.substr(6, 5));

  buffer.Truncate(10);
  EXPECT_EQ(buffer.view(), want.substr(0, 10));
  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  buffer.Write("abc", 3);
  EXPECT_EQ(buffer.view(), "abc");
}

TEST(TextBufferTest, CopiesShortPiecesOfItself) {
  TextBuffer source;
  // Reading past the last bytes goes into the spare bytes that follow every
  // buffer's capacity (grafana/pod_buffer.h).
  for (int i = 0; i < 256; ++i) source.Put(static_cast<char>('a' + i % 26));
  TextBuffer copy;
  copy.Write(PaddedText(source.data() + 251, 5));
  copy.Write(PaddedText(source.data(), 16));
  EXPECT_EQ(copy.view(), std::string(source.view(251, 5)) + std::string(source.view(0, 16)));
}

}  // namespace
}  // namespace quarlo::internal
