// Hotkey settings values, tags, modifier codings and display texts.
#include <gtest/gtest.h>

#include "hotkeys/hotkey_text.h"

TEST(HotkeySetting, SplitsAtCommasIntoAtMostTwoTexts) {
  struct Case { const char* value; const char* keyText; const char* modifierText; int keyCode, modifiers; };
  const Case cases[] = {
      {"65", "65", "", 65, 0},          // no comma: A without modifiers
      {"65,1,9", "65", "1", 65, 1},     // the third part is ignored
      {"", "", "", 0, 0},
      {"0,1", "0", "1", 0, 1},          // key 0: unbound
      {"x", "x", "", 0, 0},             // not a number: unbound
      {"70,4", "70", "4", 70, 4},       // Alt + F
      {" 66 ,3x", " 66 ", "3x", 66, 3}, // texts are kept as read; numbers are leading numbers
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

  struct Case { const char* tag; int id, keyCode, modifiers; };
  const Case cases[] = {
      {"33001,65,3", 33001, 65, 3},
      {"", 0, 0, 0},
      {"33002,65,", 33002, 65, 0},
      {"33003, 66 ,3x", 33003, 66, 3},
      {"33004,70,4,9", 33004, 70, 4},
      {"junk", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const HotkeyTagFields fields = ParseHotkeyTag(c.tag);
    EXPECT_EQ(fields.id, c.id) << c.tag;
    EXPECT_EQ(fields.keyCode, c.keyCode) << c.tag;
    EXPECT_EQ(fields.modifiers, c.modifiers) << c.tag;
  }
}

TEST(HotkeyModifiers, TheThreeCodingsAgree) {
  struct Row { unsigned flags; int value; unsigned registerFlags; };
  const Row rows[] = {
      {0, 0, 0},
      {kHotkeyFlagControl, 1, kRegisterControl},                                            // Ctrl
      {kHotkeyFlagShift, 2, kRegisterShift},                                                // Shift
      {kHotkeyFlagControl | kHotkeyFlagShift, 3, kRegisterControl | kRegisterShift},
      {kHotkeyFlagAlt, 4, kRegisterAlt},                                                    // Alt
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
  for (int odd : {8, 9, 15, -1, 1000}) EXPECT_EQ(RegisterFlagsFromModifierValue(odd), static_cast<unsigned>(odd)) << odd;
}

TEST(HotkeyText, ModifiersInFixedOrderThenTheKeyAsOneCharacter) {
  struct Case { int keyCode, modifiers; const char* text; };
  const Case cases[] = {
      {65, 3, "Ctrl + Shift + A"},
      {65, 1, "Ctrl + A"},
      {66, 3, "Ctrl + Shift + B"},
      {83, 6, "Shift + Alt + S"},
      {81, 4, "Alt + Q"},
      {65, 0, "A"},
      {0x70, 0, "p"},  // F1 shows the character of its code
      {0x31, 7, "Ctrl + Shift + Alt + 1"},
      {0, 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatHotkeyText(c.keyCode, c.modifiers), c.text) << c.keyCode << "," << c.modifiers;
}

TEST(HotkeyText, TooltipsAndSettingsKeys) {
  EXPECT_EQ(HotkeyTooltip(65, 1), "快捷键:Ctrl + A");
  EXPECT_EQ(HotkeyTooltip(83, 6), "快捷键:Shift + Alt + S");
  EXPECT_EQ(HotkeyTooltip(0, 1), "右键设置快捷键");
  EXPECT_STREQ(kUnboundTooltip, "右键设置快捷键");
  EXPECT_EQ(EffectSettingsKey("7"), "btn7");
  EXPECT_EQ(EffectSettingsKey("25"), "btn25");
  EXPECT_STREQ(kStopSettingsKey, "btn_stop");
}
