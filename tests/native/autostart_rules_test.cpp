// The Run value's text: the program it names, when it must be rewritten, and the /tray argument.
#include "app/autostart_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
const std::wstring kExe = L"C:\\Program Files\\Marabel 声卡\\Marabel.exe";

TEST(AutostartRules, TheCommandQuotesThePathAndAsksForTheTray) {
  EXPECT_EQ(AutostartCommand(kExe), L"\"C:\\Program Files\\Marabel 声卡\\Marabel.exe\" /tray");
  EXPECT_EQ(AutostartProgram(AutostartCommand(kExe)), kExe);
}

TEST(AutostartRules, TheProgramOfACommand) {
  struct Case {
    const wchar_t* command;
    const wchar_t* program;
  };
  const Case cases[] = {
      {L"\"C:\\a b\\M.exe\" /tray", L"C:\\a b\\M.exe"},
      {L"  \"C:\\a b\\M.exe\"", L"C:\\a b\\M.exe"},
      {L"C:\\a\\M.exe /tray", L"C:\\a\\M.exe"},
      {L"C:\\a\\M.exe", L"C:\\a\\M.exe"},
      {L"\"C:\\a b\\M.exe /tray", L""},  // the quote never closes
      {L"", L""},
      {L"   ", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(AutostartProgram(c.command), c.program) << c.command;
}

TEST(AutostartRules, AValueIsRewrittenOnlyWhenItStartsAnotherPathOrLacksTheTray) {
  struct Case {
    std::wstring command;
    bool rewrite;
  };
  const Case cases[] = {
      {AutostartCommand(kExe), false},
      {L"\"c:\\program files\\MARABEL 声卡\\marabel.EXE\" /tray", false},  // Windows paths ignore case
      {L"\"C:/Program Files/Marabel 声卡/Marabel.exe\" /tray", false},
      {AutostartCommand(L"D:\\old\\Marabel.exe"), true},  // the executable was moved
      {AutostartCommand(kExe + L"x"), true},
      {L"\"" + kExe + L"\"", true},  // without /tray it would come up on the screen
      {kExe + L" /tray", true},      // unquoted, the blank in the path cuts it
      {L"", true},
      {L"\"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(AutostartNeedsRewrite(c.command, kExe), c.rewrite) << c.command;
}

TEST(AutostartRules, TheTrayArgumentInAnyCaseAmongOthers) {
  EXPECT_TRUE(AsksForTrayStart({L"/tray"}));
  EXPECT_TRUE(AsksForTrayStart({L"/x", L"/TRAY"}));
  EXPECT_FALSE(AsksForTrayStart({}));
  EXPECT_FALSE(AsksForTrayStart({L"/trayx", L"tray", L"-tray"}));
}
}  // namespace
