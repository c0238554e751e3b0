// Settings values, tags, modifier codings and display texts of hotkey bindings.
#include "hotkeys/hotkey_text.h"

#include "common/leading_int.h"

const char kUnboundTooltip[] = "右键设置快捷键";

namespace {
struct ModifierCoding {
  int value;          // ModifierValue bit
  unsigned flag;      // edit-control flag
  unsigned registerFlag;
  const char* label;  // display text
};
// In display order: Ctrl, Shift, Alt.
constexpr ModifierCoding kModifiers[] = {
    {kModifierCtrl, kHotkeyFlagControl, kRegisterControl, "Ctrl + "},
    {kModifierShift, kHotkeyFlagShift, kRegisterShift, "Shift + "},
    {kModifierAlt, kHotkeyFlagAlt, kRegisterAlt, "Alt + "},
};
}  // namespace

std::string SplitField(std::string_view text, int index, int count) {
  for (int i = 0; i < count; ++i) {
    const std::size_t comma = text.find(',');
    std::string_view field = text.substr(0, comma);
    if (i == index) return std::string(field);
    if (comma == std::string_view::npos) return std::string();
    text.remove_prefix(comma + 1);
  }
  return std::string();
}

HotkeySettingValue ParseHotkeySetting(std::string_view value) {
  HotkeySettingValue parsed;
  parsed.keyText = SplitField(value, 0, 2);
  parsed.modifierText = SplitField(value, 1, 2);
  parsed.keyCode = LeadingInt(parsed.keyText);
  parsed.modifiers = LeadingInt(parsed.modifierText);
  return parsed;
}

std::string FormatHotkeySetting(int keyCode, int modifiers) {
  return std::to_string(keyCode) + "," + std::to_string(modifiers);
}

HotkeyTagFields ParseHotkeyTag(std::string_view tag) {
  HotkeyTagFields fields;
  fields.id = LeadingInt(SplitField(tag, 0, 3));
  fields.keyCode = LeadingInt(SplitField(tag, 1, 3));
  fields.modifiers = LeadingInt(SplitField(tag, 2, 3));
  return fields;
}

std::string FormatHotkeyTag(int id, std::string_view keyText, std::string_view modifierText) {
  std::string tag = std::to_string(id);
  tag += ',';
  tag += keyText;
  tag += ',';
  tag += modifierText;
  return tag;
}

int ModifierValueFromFlags(unsigned flags) {
  int value = 0;
  for (const ModifierCoding& m : kModifiers) {
    if (flags & m.flag) value += m.value;
  }
  return value;
}

unsigned FlagsFromModifierValue(int modifiers) {
  unsigned flags = 0;
  for (const ModifierCoding& m : kModifiers) {
    if (modifiers & m.value) flags |= m.flag;
  }
  return flags;
}

unsigned RegisterFlagsFromModifierValue(int modifiers) {
  if (modifiers < 1 || modifiers > 6) return static_cast<unsigned>(modifiers);
  unsigned flags = 0;
  for (const ModifierCoding& m : kModifiers) {
    if (modifiers & m.value) flags |= m.registerFlag;
  }
  return flags;
}

std::string FormatHotkeyText(int keyCode, int modifiers) {
  if (keyCode == 0) return std::string();
  std::string text;
  for (const ModifierCoding& m : kModifiers) {
    if (modifiers & m.value) text += m.label;
  }
  text += static_cast<char>(static_cast<unsigned char>(keyCode));
  return text;
}

std::string HotkeyTooltip(int keyCode, int modifiers) {
  return keyCode == 0 ? std::string(kUnboundTooltip) : "快捷键:" + FormatHotkeyText(keyCode, modifiers);
}

std::string EffectSettingsKey(std::string_view buttonNumber) {
  return "btn" + std::string(buttonNumber.substr(0, 2));
}
