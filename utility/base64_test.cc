/*
 * Checks the encoder and decoder against fixed pairs, then against each other. The tables cover
 * the three possible tail lengths and the places where decoding must stop.
 */
#include "utility/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace utility {
namespace {

// Both overloads must agree. The entry with a zero byte gives its length explicitly, as a plain
// literal would end there.
TEST(Base64Test, EncodesWithPadding) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
      {"Many hands make light work.", "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes.data(), c.bytes.size()), c.text);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
  }
}

// Text after a stop is ignored even when it is valid, and missing padding does not lose the tail:
// "YW" still gives "a".
TEST(Base64Test, DecodesUpToPaddingOrForeignCharacter) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"YWJj", "abc"},
      {"YWI=", "ab"},
      {"YQ==", "a"},
      {"YW", "a"},
      {"YWI", "ab"},
      {"Y", ""},
      {"YW\nJj", "a"},
      {"YWJj\nYWJj", "abc"},
      {"YWJj=YWJj", "abc"},
      {"AP/+", std::string("\x00\xff\xfe", 3)},
      {"!YWJj", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The sizes cover each remainder modulo 3; 255 divides evenly, and 256 leaves one byte.
  for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(255), size_t(256)}) {
    std::string bytes = all.substr(0, size);
    std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(text), bytes);
  }
}

}  // namespace
}  // namespace utility
