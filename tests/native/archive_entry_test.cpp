// Checks on archive entry names before unpacking writes anything.
#include "payload/entry_name.h"

#include <gtest/gtest.h>

namespace {
// Names are treated as GBK bytes, where 0x5C can be the second half of a character, so the check
// cannot simply search for backslashes. The tests also cover the target path and the progress
// figure.
TEST(ArchiveEntryName, AcceptsNamesThatStayInsideTheFolder) {
  for (const char* name : {"music/", "music/\xC8\xBA\xD6\xDA.mp3", "bass.dll", "a/b/c.txt", "a..b/c", "..x",
                           "music/\x9C\x5C..", "\xBB\x5C../a.mp3"}) {  // 淺.. and 籠..: the 0x5C is no separator
    EXPECT_TRUE(IsSafeEntryName(name)) << name;
  }
}

// Even "a/.." is refused, though it only leads back to the folder itself.
TEST(ArchiveEntryName, RefusesAbsoluteDriveAndClimbingNames) {
  for (const char* name : {"", "/etc/passwd", "\\windows\\x.dll", "C:\\x.dll", "c:x", "../x.dll", "music/../../x",
                           "music\\..\\..\\x", "..", "a/.."}) {
    EXPECT_FALSE(IsSafeEntryName(name)) << name;
  }
}

TEST(ArchiveEntryName, TargetPathUsesBackslashes) {
  EXPECT_EQ(EntryTargetPath("C:\\t\\vemorada\\", "music/a.mp3"), "C:\\t\\vemorada\\music\\a.mp3");
}

TEST(ArchiveEntryName, ProgressIsAWholePercentage) {
  // 100 / 27 is 3.7, cut down to 3.
  EXPECT_EQ(ProgressPercent(1, 27), 3);
  EXPECT_EQ(ProgressPercent(27, 27), 100);
  // An empty total counts as finished, which also avoids dividing by zero.
  EXPECT_EQ(ProgressPercent(0, 0), 100);
}
}  // namespace
