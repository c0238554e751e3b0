// Hotkey settings values, tags, modifier codings and display texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "hotkeys/hotkey_text.h"

TEST(HotkeySetting, SplitsAtCommasIntoAtMostTwoTexts) {
  struct Case {
    const char* value;
    const char* keyText;
    const char* modifierText;
    int keyCode, modifiers;
  };
  const Case cases[] = {
      {"65", "65", "", 65, 0},       // no comma: A without modifiers
      {"65,1,9", "65", "1", 65, 1},  // the third part is ignored
      {"", "", "", 0, 0},
      {"0,1", "0", "1", 0, 1},           // key 0: unbound
      {"x", "x", "", 0, 0},              // not a number: unbound
      {"70,4", "70", "4", 70, 4},        // Alt + F
      {" 66 ,3x", " 66 ", "3x", 66, 3},  // texts are kept as read; numbers are leading numbers
      {",2", "", "2", 0, 2},
      {"６５，１", "６５，１", "", 65, 0},  // a full-width comma is not a separator
  };
  for (const Case& c : cases) {
    const HotkeySettingValue parsed = ParseHotkeySetting(c.value);
    EXPECT_EQ(parsed.keyText, c.keyText) << c.value;
    EXPECT_EQ(parsed.modifierText, c.modifierText) << c.value;
    EXPECT_EQ(parsed.keyCode, c.keyCode) << c.value;
    EXPECT_EQ(parsed.modifiers, c.modifiers) << c.value;
  }
  EXPECT_EQ(FormatHotkeySetting(81, 4), "81,4");
}

TEST(HotkeyTag, FormsFromTheTextsAsReadAndParsesBack) {
  EXPECT_EQ(FormatHotkeyTag(33001, "65", "1"), "33001,65,1");
  EXPECT_EQ(FormatHotkeyTag(33002, "65", ""), "33002,65,");
  EXPECT_EQ(FormatHotkeyTag(33003, " 66 ", "3x"), "33003, 66 ,3x");

  struct Case {
    const char* tag;
    int id, keyCode, modifiers;
  };
  const Case cases[] = {
      {"33001,65,3", 33001, 65, 3},   {"", 0, 0, 0},     {"33002,65,", 33002, 65, 0}, {"33003, 66 ,3x", 33003, 66, 3},
      {"33004,70,4,9", 33004, 70, 4}, {"junk", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const HotkeyTagFields fields = ParseHotkeyTag(c.tag);
    EXPECT_EQ(fields.id, c.id) << c.tag;
    EXPECT_EQ(fields.keyCode, c.keyCode) << c.tag;
    EXPECT_EQ(fields.modifiers, c.modifiers) << c.tag;
  }
}

TEST(HotkeyModifiers, TheThreeCodingsAgree) {
  struct Row {
    unsigned flags;
    int value;
    unsigned registerFlags;
  };
  const Row rows[] = {
      {0, 0, 0},
      {kHotkeyFlagControl, 1, kRegisterControl},  // Ctrl
      {kHotkeyFlagShift, 2, kRegisterShift},      // Shift
      {kHotkeyFlagControl | kHotkeyFlagShift, 3, kRegisterControl | kRegisterShift},
      {kHotkeyFlagAlt, 4, kRegisterAlt},  // Alt
      {kHotkeyFlagControl | kHotkeyFlagAlt, 5, kRegisterControl | kRegisterAlt},
      {kHotkeyFlagShift | kHotkeyFlagAlt, 6, kRegisterShift | kRegisterAlt},
      {kHotkeyFlagControl | kHotkeyFlagShift | kHotkeyFlagAlt, 7, kRegisterControl | kRegisterShift | kRegisterAlt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ModifierValueFromFlags(r.flags), r.value) << r.flags;
    EXPECT_EQ(ModifierValueFromFlags(r.flags | kHotkeyFlagExt), r.value) << "extended key, flags " << r.flags;
    EXPECT_EQ(FlagsFromModifierValue(r.value), r.flags) << r.value;
    EXPECT_EQ(RegisterFlagsFromModifierValue(r.value), r.registerFlags) << r.value;
  }
  EXPECT_EQ(kRegisterControl, 2u);
  EXPECT_EQ(kRegisterShift, 4u);
  EXPECT_EQ(kRegisterAlt, 1u);
  // Values outside 1..6 reach RegisterHotKey as they are.
  for (int odd : {8, 9, 15, -1, 1000})
    EXPECT_EQ(RegisterFlagsFromModifierValue(odd), static_cast<unsigned>(odd)) << odd;
}

TEST(HotkeyText, ModifiersInFixedOrderThenTheKeyByItsName) {
  struct Case {
    int keyCode, modifiers;
    const char* text;
  };
  const Case cases[] = {
      {65, 3, "Ctrl + Shift + A"},
      {65, 1, "Ctrl + A"},
      {66, 3, "Ctrl + Shift + B"},
      {83, 6, "Shift + Alt + S"},
      {81, 4, "Alt + Q"},
      {65, 0, "A"},
      {0x70, 0, "F1"},
      {0x61, 3, "Ctrl + Shift + Num 1"},  // not "a", the character of its code
      {0x31, 7, "Ctrl + Shift + Alt + 1"},
      {0, 3, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatHotkeyText(c.keyCode, c.modifiers), c.text) << c.keyCode << "," << c.modifiers;
}

TEST(HotkeyText, EveryKeyByTheNameTheEditControlShows) {
  struct Case {
    int keyCode;
    const char* name;
  };
  const Case cases[] = {
      {'A', "A"},
      {'Z', "Z"},
      {'0', "0"},
      {'9', "9"},
      {0x70, "F1"},
      {0x78, "F9"},
      {0x7B, "F12"},
      {0x7C, "F13"},
      {0x87, "F24"},
      {0x60, "Num 0"},
      {0x65, "Num 5"},
      {0x69, "Num 9"},
      {0x6A, "Num *"},
      {0x6B, "Num +"},
      {0x6D, "Num -"},
      {0x6E, "Num ."},
      {0x6F, "Num /"},
      {0x25, "Left"},
      {0x26, "Up"},
      {0x27, "Right"},
      {0x28, "Down"},
      {0x24, "Home"},
      {0x23, "End"},
      {0x21, "PgUp"},
      {0x22, "PgDn"},
      {0x2D, "Insert"},
      {0x2E, "Delete"},
      {0x20, "Space"},
      {0x09, "Tab"},
      {0x13, "Pause"},
      {0x0D, "Enter"},
      {0x08, "Backspace"},
      {0xBA, ";"},
      {0xBB, "="},
      {0xBC, ","},
      {0xBD, "-"},
      {0xBE, "."},
      {0xBF, "/"},
      {0xC0, "`"},
      {0xDB, "["},
      {0xDC, "\\"},
      {0xDD, "]"},
      {0xDE, "'"},
      // Codes without a key of their own name read as their number, never as a stray character.
      {0x88, "键码136"},
      {0xFF, "键码255"},
      {0x07, "键码7"},
      {0x5B, "键码91"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyName(c.keyCode), c.name) << c.keyCode;
  // No code below 256 names itself by the byte of its code unless it is a letter or a main-row digit.
  for (int code = 1; code < 256; ++code) {
    const bool alphanumeric = (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z');
    if (!alphanumeric) {
      EXPECT_NE(KeyName(code), std::string(1, static_cast<char>(code))) << code;
    }
  }
}

TEST(HotkeyText, HeldCombinationsInTooltipAndNotice) {
  EXPECT_EQ(HeldHotkeyTooltip(0x70, 1), "快捷键:Ctrl + F1 (被其他程序占用)");
  EXPECT_EQ(HeldHotkeysNotice({}, 256), "");
  const std::vector<HeldHotkeyEntry> two = {{"群众笑声", 65, 3}, {"停止播放", 0x61, 0}};
  const std::string notice = HeldHotkeysNotice(two, 256);
  EXPECT_EQ(notice, "以下快捷键被其他程序占用：群众笑声 (Ctrl + Shift + A)、停止播放 (Num 1)");
  // A notice longer than the balloon takes is cut at a whole GBK character, terminator included.
  for (std::size_t limit = 1; limit <= notice.size() + 1; ++limit) {
    const std::string cut = HeldHotkeysNotice(two, limit);
    ASSERT_LT(cut.size(), limit);
    EXPECT_EQ(notice.compare(0, cut.size(), cut), 0) << limit;
    std::size_t i = 0;
    while (i < cut.size()) i += static_cast<unsigned char>(cut[i]) >= 0x81 ? 2 : 1;
    EXPECT_EQ(i, cut.size()) << "half a character at limit " << limit;
    EXPECT_GE(cut.size() + 2, std::min(limit - 1, notice.size())) << limit;
  }
}

TEST(HotkeyRepeatGate, AKeyHeldDownActsOnceAndAgainAfterItsRelease) {
  HotkeyRepeatGate gate;
  // (event, id, acted on): 'p' a press of id, 'r' the held key's release.
  struct Step {
    char event;
    int id;
    bool acted;
  };
  const Step steps[] = {
      {'p', 33001, true}, {'p', 33001, false}, {'p', 33001, false}, {'p', 33001, false},  // held: repeats
      {'r', 0, false},    {'p', 33001, true},                                             // pressed again
      {'p', 33002, true}, {'p', 33002, false},                                            // another while held
      {'p', 33001, true},                                                                 // back to the first
      {'r', 0, false},    {'r', 0, false},     {'p', 33001, true},
  };
  for (const Step& s : steps) {
    if (s.event == 'r') {
      gate.Released();
      EXPECT_EQ(gate.Held(), 0);
    } else {
      EXPECT_EQ(gate.Pressed(s.id), s.acted) << s.id;
      EXPECT_EQ(gate.Held(), s.id);
    }
  }
}

// The key is read every 10 ms or so; a release counts only once it has read up on readings the
// confirmation time apart, so a stale "up" just before the key went down again releases nothing. A
// repeat of the hotkey proves the key down as a reading does.
TEST(HotkeyRepeatGate, AReleaseCountsOnlyOnceTheKeyHasStayedUp) {
  constexpr std::uint32_t confirm = HotkeyRepeatGate::kReleaseConfirmMs;
  constexpr std::uint32_t wrap = 0xFFFFFFF5u;
  // 'u' the key reads up, 'd' it reads down, 'p' a repeat of the hotkey arrives; then whether the
  // hotkey counts as released after it.
  struct Event {
    char what;
    std::uint32_t atMs;
    bool released;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"up for good", {{'u', 1010, false}, {'u', 1030, false}, {'u', 1010 + confirm, true}}},
      {"a stale up, then the key reads down",
       {{'u', 1010, false},
        {'d', 1060, false},
        {'u', 1080, false},
        {'u', 1080 + confirm - 1, false},
        {'u', 1080 + confirm, true}}},
      {"a repeat between readings",
       {{'u', 1010, false}, {'p', 1040, false}, {'u', 1010 + confirm, false}, {'u', 1010 + 2 * confirm, true}}},
      {"across the tick count's wrap",
       {{'u', wrap, false}, {'u', wrap + confirm - 1, false}, {'u', wrap + confirm, true}}},
  };
  for (const Case& c : cases) {
    HotkeyRepeatGate gate;
    ASSERT_TRUE(gate.Pressed(33001));
    for (const Event& e : c.events) {
      if (e.what == 'p') {
        EXPECT_FALSE(gate.Pressed(33001)) << c.name << ": a repeat acted on at " << e.atMs;
      } else {
        EXPECT_EQ(gate.KeyRead(e.what == 'd', e.atMs), e.released) << c.name << " at " << e.atMs;
      }
      EXPECT_EQ(gate.Held(), e.released ? 0 : 33001) << c.name << " at " << e.atMs;
    }
    EXPECT_TRUE(gate.Pressed(33001)) << c.name << ": the press after the release";
  }
}

TEST(HotkeyText, Tooltips) {
  EXPECT_EQ(HotkeyTooltip(65, 1), "快捷键:Ctrl + A");
  EXPECT_EQ(HotkeyTooltip(83, 6), "快捷键:Shift + Alt + S");
  EXPECT_EQ(HotkeyTooltip(0, 1), "右键设置快捷键");
  EXPECT_STREQ(kUnboundTooltip, "右键设置快捷键");
  EXPECT_STREQ(kUnboundSlotTooltip, "右键选择文件，Shift+右键设置快捷键");
}
