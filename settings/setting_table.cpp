// The settings table: sections, keys, defaults and kinds of value of every setting.
#include "settings/setting_table.h"

#include <algorithm>
#include <iterator>

namespace {
// Holds the constant row of each setting and builds the key text from it. The enumerator serves as
// the array index, so a lookup needs no search, and a misplaced row stops the build instead of
// returning another setting's data. SettingKey gets its row through SettingOf and appends the
// button or slot number only where the row is numbered.
constexpr SettingEntry kSettings[] = {
    {Setting::SkinIndex, "pifu", "pifu", false, "28", SettingType::Integer},
    {Setting::OutputDevice, "music", "passage", false, "0", SettingType::Integer},
    {Setting::Volume, "music", "volume", false, "100", SettingType::Integer},
    {Setting::MonitorDevice, "music", "monitor", false, "", SettingType::DeviceName},
    {Setting::MicDevice, "music", "mic", false, "", SettingType::DeviceName},
    {Setting::LoudnessMatching, "music", "normalize", false, "1", SettingType::Integer},
    {Setting::SlotFile, "music", "file", true, "", SettingType::Text},
    {Setting::SlotName, "music", "name", true, "自定义", SettingType::Text},
    {Setting::SlotGain, "music", "gain", true, "", SettingType::Gain},
    {Setting::EffectHotkey, "hotkey", "btn", true, "", SettingType::Hotkey},
    {Setting::StopHotkey, "hotkey", "btn_stop", false, "", SettingType::Hotkey},
    {Setting::SlotHotkey, "hotkey", "slot", true, "", SettingType::Hotkey},
};

// One row per Setting, in the order of the enumeration, so that a setting's row is found by its value.
constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < std::size(kSettings); ++i) {
    if (static_cast<std::size_t>(kSettings[i].setting) != i) return false;
  }
  // The loop alone would accept a table whose last rows are missing, so the count is compared too.
  // SlotHotkey stands here as the last enumerator.
  return std::size(kSettings) == static_cast<std::size_t>(Setting::SlotHotkey) + 1;
}
static_assert(RowsInOrder(), "the settings table has one row per Setting, in order");
}  // namespace

const SettingEntry& SettingOf(Setting setting) { return kSettings[static_cast<std::size_t>(setting)]; }

std::string SettingKey(Setting setting, int number) {
  const SettingEntry& entry = SettingOf(setting);
  if (!entry.numbered) return entry.key;
  std::string digits = std::to_string(number);
  // Number 123 gives "btn12" here but "slot123" for a slot hotkey. The minimum keeps resize from
  // padding a one-digit number with a null character.
  if (setting == Setting::EffectHotkey) digits.resize(std::min<std::size_t>(digits.size(), 2));
  return entry.key + digits;
}
