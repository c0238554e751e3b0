// The effect catalogue and the name proposed for a custom slot.
#include "board/catalogue.h"
#include "board/slot_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {
TEST(EffectCatalogue, NumbersOneToTwentyFiveWithoutThree) {
  std::set<int> numbers;
  for (const EffectEntry& entry : kEffectCatalogue) numbers.insert(entry.number);
  EXPECT_EQ(numbers.size(), 24u);
  EXPECT_EQ(numbers.count(3), 0u);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 25);
  EXPECT_STREQ(EffectCaption(19), "布谷鳥");
  EXPECT_STREQ(EffectCaption(13), "馬叫声");
  EXPECT_STREQ(EffectCaption(14), "獅子叫声");
  EXPECT_STREQ(EffectCaption(3), "");
}

TEST(DefaultSlotName, TakesTheFileNameWithItsExtension) {
  EXPECT_EQ(DefaultSlotName("C:\\clips\\applause.wav"), "applause.wav");
  EXPECT_EQ(DefaultSlotName("C:/clips/a/b.mp3"), "b.mp3");
  EXPECT_EQ(DefaultSlotName("noslash.mp3"), "noslash.mp3");
  EXPECT_EQ(DefaultSlotName("C:\\clips\\"), "");
}

TEST(DefaultSlotName, CutsAtThirtyBytes) {
  EXPECT_EQ(DefaultSlotName("D:\\a\\abcdefghijklmnopqrstuvwxyz0123456789.mp3"), "abcdefghijklmnopqrstuvwxyz0123");
}

TEST(DefaultSlotName, NeverSplitsADoubleByteCharacter) {
  // 20 Chinese characters (40 bytes): 15 whole characters fit into 30 bytes.
  std::string name;
  for (int i = 0; i < 20; ++i) name += "掌";
  EXPECT_EQ(DefaultSlotName("C:\\x\\" + name + ".mp3"), name.substr(0, 30));
  // One ASCII byte first: the 30th byte would be the lead of a character, so the cut stops at 29.
  EXPECT_EQ(DefaultSlotName("C:\\x\\a" + name), "a" + name.substr(0, 28));
}

TEST(DefaultSlotName, TrailBytesThatLookLikeBackslashesAreNotSeparators) {
  // 0x81 0x5C is one GBK character whose trail byte is the backslash's code.
  const std::string tricky =
      "\x81\x5C"
      "b.wav";
  EXPECT_EQ(DefaultSlotName("C:\\dir\\" + tricky), tricky);
}
}  // namespace
