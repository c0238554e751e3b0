// The integer conversion of settings values and tags.
#include "common/leading_int.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {
struct Case {
  std::string text;
  int expected;
};

TEST(LeadingInt, ReadsLikeAtoiAfterFoldingFullWidthForms) {
  const Case cases[] = {
      {"28", 28},
      {"  42xyz", 42},
      {"-7", -7},
      {"+13", 13},
      {"", 0},
      {"abc", 0},
      {"--5", 0},
      {"- 5", 0},
      {"\t\n 9", 9},
      {"\xA3\xB0\xA3\xB5", 5},           // full-width 0 5
      {"\xA1\xA1\xA3\xB1\xA3\xB2", 12},  // ideographic space, full-width 1 2
      {"\xA3\xAD\xA3\xB3", -3},          // full-width minus 3
      {"3\xA3\xB4x", 34},                // mixed half- and full-width digits
      {"\xB0\xA1"
       "5",
       0},  // a Chinese character before the digits
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(LeadingInt(c.text), c.expected) << '"' << c.text << '"';
}

TEST(LeadingInt, FoldKeepsOtherDoubleByteCharactersWhole) {
  // A3 is a trail byte here (B0 A3), not the lead of a full-width form.
  EXPECT_EQ(FoldFullWidth("\xB0\xA3\xB1"), "\xB0\xA3\xB1");
  EXPECT_EQ(FoldFullWidth("\xA3\xC1\xA3\xE1"), "Aa");
  EXPECT_EQ(FoldFullWidth("\xA3"), "\xA3");  // a lone lead byte at the end stays
}
}  // namespace
