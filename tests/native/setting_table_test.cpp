// The settings table: every setting's section, key and default as the settings file has always held them.
#include "settings/setting_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {
struct Expected {
  Setting setting;
  int number;
  const char* section;
  const char* key;
  const char* fallback;
};

// The file's keys, written out here rather than taken from the table: a changed key or default would
// leave every user's saved settings unread.
constexpr Expected kFileKeys[] = {
    {Setting::SkinIndex, 0, "pifu", "pifu", "28"},
    {Setting::OutputDevice, 0, "music", "passage", "0"},
    {Setting::Volume, 0, "music", "volume", "100"},
    {Setting::MonitorDevice, 0, "music", "monitor", ""},
    {Setting::MicDevice, 0, "music", "mic", ""},
    {Setting::LoudnessMatching, 0, "music", "normalize", "1"},
    {Setting::SlotFile, 1, "music", "file1", ""},
    {Setting::SlotName, 8, "music", "name8", "自定义"},
    {Setting::SlotGain, 3, "music", "gain3", ""},
    {Setting::EffectHotkey, 7, "hotkey", "btn7", ""},
    {Setting::EffectHotkey, 24, "hotkey", "btn24", ""},
    {Setting::EffectHotkey, 123, "hotkey", "btn12", ""},  // a button number has at most two digits
    {Setting::StopHotkey, 5, "hotkey", "btn_stop", ""},   // a key without a number ignores it
    {Setting::SlotHotkey, 8, "hotkey", "slot8", ""},
};

TEST(SettingTable, KeysSectionsAndDefaultsOfTheFile) {
  for (const Expected& e : kFileKeys) {
    const SettingEntry& entry = SettingOf(e.setting);
    EXPECT_EQ(entry.setting, e.setting) << e.key;
    EXPECT_STREQ(entry.section, e.section) << e.key;
    EXPECT_EQ(SettingKey(e.setting, e.number), e.key);
    EXPECT_STREQ(entry.fallback, e.fallback) << e.key;
  }
}
}  // namespace
