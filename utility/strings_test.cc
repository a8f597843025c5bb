/*
 * Checks trimming and splitting from tables of inputs and expected results, with SCOPED_TRACE
 * naming the failing input, and joining by direct calls.
 */
#include "utility/strings.h"

#include <gtest/gtest.h>

namespace utility {
namespace {

TEST(StringsTest, Trimming) {
  // Together the rows use all six whitespace characters; the blank inside "a b" must survive.
  struct Case {
    const char* text;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      {"  a b \t", "a b \t", "  a b", "a b"},
      {" \t \n", "", "", ""},
      {"", "", "", ""},
      {"x", "x", "x", "x"},
      {"\r\nx\v\f", "x\v\f", "\r\nx", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ltrim(c.text), c.left);
    EXPECT_EQ(rtrim(c.text), c.right);
    EXPECT_EQ(trim(c.text), c.both);
  }
}

TEST(StringsTest, SplitReadsLikeGetline) {
  using V = std::vector<std::string>;
  // An empty piece before a delimiter counts, but none follows a final one: ",a" gives two, "a,"
  // one.
  struct Case {
    const char* text;
    V pieces;
  } cases[] = {
      {"a,,b", V{"a", "", "b"}},
      {"a,", V{"a"}},
      {",a", V{"", "a"}},
      {"", V{}},
      {",", V{""}},
      {"abc", V{"abc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split(c.text, ','), c.pieces);
  }
}

TEST(StringsTest, JoinPutsSeparatorBetweenItemsOnly) {
  EXPECT_EQ(join({}, ','), "");
  EXPECT_EQ(join({"a"}, ','), "a");
  EXPECT_EQ(join({"a", "", "b"}, ','), "a,,b");
  EXPECT_EQ(join(split("x;y;z", ';'), ';'), "x;y;z");
}

}  // namespace
}  // namespace utility
