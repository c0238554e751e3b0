// Walking and cutting GBK paths whose characters have 0x5C as their second byte (淺 9C 5C, 禱 B6 5C,
// 籠 BB 5C), against the byte-wise reading that splits them.
#include "common/path_chars.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
bool NoLeadBytes(unsigned char) { return false; }

struct LevelsCase {
  const char* path;
  std::vector<std::string> levels;
};

TEST(PathChars, FolderLevelsKeepDoubleByteCharactersWhole) {
  const LevelsCase cases[] = {
      {"C:\\Users\\淺\\Temp", {"C:\\Users", "C:\\Users\\淺", "C:\\Users\\淺\\Temp"}},
      {"C:\\a\\淺", {"C:\\a", "C:\\a\\淺"}},  // ends in a 0x5C trail byte: nothing to trim
      {"C:\\淺\\", {"C:\\淺"}},
      {"C:\\禱 告\\籠\\\\", {"C:\\禱 告", "C:\\禱 告\\籠"}},
      {"\\淺禱\\x", {"\\淺禱", "\\淺禱\\x"}},
      {"D:/x/籠/y", {"D:/x", "D:/x/籠", "D:/x/籠/y"}},
      {"C:\\a\\\\b", {"C:\\a", "C:\\a\\\\b"}},
      {"C:\\", {}},
      {"", {}},
  };
  for (const LevelsCase& c : cases) EXPECT_EQ(FolderLevels(c.path, IsGbkLeadByte), c.levels) << c.path;
}

TEST(PathChars, ASingleByteCodePageSplitsAtEveryBackslashByte) {
  EXPECT_EQ(FolderLevels("C:\\a\x9c\\b", NoLeadBytes), (std::vector<std::string>{"C:\\a\x9c", "C:\\a\x9c\\b"}));
  EXPECT_TRUE(EndsWithSeparator("C:\\a\x9c\\", NoLeadBytes));
  EXPECT_EQ(FileNameOffset("C:\\a\x9c\\b", NoLeadBytes), 6u);
}

struct NameCase {
  const char* path;
  bool endsWithSeparator;
  const char* fileName;
};

TEST(PathChars, LastSeparatorIsACharacterNotATrailByte) {
  const NameCase cases[] = {
      {"C:\\dir\\淺", false, "淺"},
      {"C:\\dir\\淺\\", true, ""},
      {"C:\\dir\\禱告.wav", false, "禱告.wav"},
      {"C:\\淺\\b.wav", false, "b.wav"},
      {"C:/籠/籠.mp3", false, "籠.mp3"},
      {"籠", false, "籠"},
      {"a\x9c", false, "a\x9c"},  // a lead byte with nothing after it stands alone
      {"", false, ""},
  };
  for (const NameCase& c : cases) {
    std::string path = c.path;
    EXPECT_EQ(EndsWithSeparator(path, IsGbkLeadByte), c.endsWithSeparator) << path;
    EXPECT_EQ(path.substr(FileNameOffset(path, IsGbkLeadByte)), c.fileName) << path;
  }
}

struct CutCase {
  const char* text;
  size_t limit;
  const char* cut;
};

TEST(PathChars, CutsEndOnCharacterBoundaries) {
  const CutCase cases[] = {
      {"淺淺淺", 5, "淺淺"}, {"淺淺淺", 4, "淺淺"}, {"a淺", 2, "a"},       {"a淺", 3, "a淺"},
      {"ab\\c", 3, "ab\\"},  {"淺", 1, ""},         {"a\x9c", 2, "a\x9c"}, {"", 30, ""},
  };
  for (const CutCase& c : cases)
    EXPECT_EQ(CutToBytes(c.text, c.limit, IsGbkLeadByte), c.cut) << c.text << " " << c.limit;
}
}  // namespace
