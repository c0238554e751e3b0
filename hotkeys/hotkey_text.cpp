// Settings values, tags, modifier codings and display texts of hotkey bindings.
#include "hotkeys/hotkey_text.h"

#include "common/leading_int.h"

// Converts hotkey bindings between the settings value, the button's tag, the two Windows flag
// codings and the texts shown to the user. Both parsers cut fields with SplitField and read
// numbers with LeadingInt, while the modifier conversions and display text share the kModifiers
// table. FormatHotkeyText supplies the combination for the tooltips and for the notice of held
// ones. HotkeyRepeatGate is separate and keeps state between calls: Pressed takes hold of an id,
// and KeyRead lets it go once the key is surely up.
const char kUnboundTooltip[] = "右键设置快捷键";
const char kUnboundSlotTooltip[] = "右键选择文件，Shift+右键设置快捷键";

namespace {
// The same number means different keys in each coding: 1 is Ctrl as a value, Shift as an
// edit-control flag and Alt as a register flag. Convert through this table and never pass one
// coding for another.
struct ModifierCoding {
  int value;      // ModifierValue bit
  unsigned flag;  // edit-control flag
  unsigned registerFlag;
  const char* label;  // display text
};
// In display order: Ctrl, Shift, Alt.
constexpr ModifierCoding kModifiers[] = {
    {kModifierCtrl, kHotkeyFlagControl, kRegisterControl, "Ctrl + "},
    {kModifierShift, kHotkeyFlagShift, kRegisterShift, "Shift + "},
    {kModifierAlt, kHotkeyFlagAlt, kRegisterAlt, "Alt + "},
};

// The keys whose name is not their own character, by virtual-key code (the values of winuser.h).
struct NamedKey {
  int code;
  const char* name;
};
constexpr NamedKey kNamedKeys[] = {
    {0x08, "Backspace"},
    {0x09, "Tab"},
    {0x0C, "Clear"},
    {0x0D, "Enter"},
    {0x13, "Pause"},
    {0x14, "Caps Lock"},
    {0x1B, "Esc"},
    {0x20, "Space"},
    {0x21, "PgUp"},
    {0x22, "PgDn"},
    {0x23, "End"},
    {0x24, "Home"},
    {0x25, "Left"},
    {0x26, "Up"},
    {0x27, "Right"},
    {0x28, "Down"},
    {0x2C, "PrtSc"},
    {0x2D, "Insert"},
    {0x2E, "Delete"},
    {0x5D, "Menu"},
    {0x6A, "Num *"},
    {0x6B, "Num +"},
    {0x6C, "Num Enter"},
    {0x6D, "Num -"},
    {0x6E, "Num ."},
    {0x6F, "Num /"},
    {0x90, "Num Lock"},
    {0x91, "Scroll Lock"},
    // The punctuation keys of the US layout (VK_OEM_*), by the character they type.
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
};
constexpr int kFirstFunctionKey = 0x70, kLastFunctionKey = 0x87;  // F1 .. F24
constexpr int kFirstNumberPadDigit = 0x60;                        // Num 0 .. Num 9

// The length of the longest prefix of `text` (GBK) that ends at a whole character and is at most `bytes` long.
std::size_t WholeCharacters(const std::string& text, std::size_t bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[end]);
    const std::size_t width = lead >= 0x81 && lead <= 0xFE && end + 1 < text.size() ? 2 : 1;
    if (end + width > bytes) break;
    end += width;
  }
  return end;
}
}  // namespace

// Each round drops one field and its comma: "65,1,9" with index 1 and count 2 gives "1", and the 9
// is never reached. An index outside the count gives the empty text.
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
    // Each row has its own bit, so adding equals or-ing: flags 0x0A (Control and Ext) give 1, as
    // no row matches Ext.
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
  // 0 and 7 mean none and all three modifiers in both codings, so they need no translation. In
  // between the bits move: 3 (Ctrl and Shift) becomes 2 | 4 = 6.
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
  // Table order fixes the display order: key 65 with value 5 gives "Ctrl + Alt + A".
  for (const ModifierCoding& m : kModifiers) {
    if (modifiers & m.value) text += m.label;
  }
  return text + KeyName(keyCode);
}

std::string KeyName(int keyCode) {
  // The virtual-key codes of main-row digits and letters equal their ASCII codes, so the code is
  // the character.
  if ((keyCode >= '0' && keyCode <= '9') || (keyCode >= 'A' && keyCode <= 'Z')) {
    return std::string(1, static_cast<char>(keyCode));
  }
  if (keyCode >= kFirstFunctionKey && keyCode <= kLastFunctionKey) {
    // 0x74 gives 0x74 - 0x70 + 1 = 5, so "F5".
    return "F" + std::to_string(keyCode - kFirstFunctionKey + 1);
  }
  if (keyCode >= kFirstNumberPadDigit && keyCode <= kFirstNumberPadDigit + 9) {
    return "Num " + std::to_string(keyCode - kFirstNumberPadDigit);
  }
  for (const NamedKey& key : kNamedKeys) {
    if (key.code == keyCode) return key.name;
  }
  return "键码" + std::to_string(keyCode);
}

std::string HotkeyTooltip(int keyCode, int modifiers) {
  return keyCode == 0 ? std::string(kUnboundTooltip) : "快捷键:" + FormatHotkeyText(keyCode, modifiers);
}

std::string HeldHotkeyTooltip(int keyCode, int modifiers) {
  return "快捷键:" + FormatHotkeyText(keyCode, modifiers) + " (被其他程序占用)";
}

std::string HeldHotkeysNotice(const std::vector<HeldHotkeyEntry>& entries, std::size_t limit) {
  // The zero test also protects `limit - 1` below, which would wrap to a huge size.
  if (entries.empty() || limit == 0) return std::string();
  std::string text = "以下快捷键被其他程序占用：";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += "、";
    text += entries[i].caption + " (" + FormatHotkeyText(entries[i].keyCode, entries[i].modifiers) + ")";
  }
  // One byte is kept for the terminator; the cut may fall inside an entry, but not inside a
  // character.
  text.resize(WholeCharacters(text, limit - 1));
  return text;
}

bool HotkeyRepeatGate::Pressed(int id) {
  // Even a repeat shows that the key is down, so any up reading taken earlier no longer counts.
  upSinceMs_.reset();
  // Another id takes over at once, without waiting for the first key's release. Id 0 stands for
  // "none held" and is never taken as a repeat.
  if (id != 0 && id == held_) return false;
  held_ = id;
  return true;
}

// With up readings at 1000, 1050 and 1060 ms, only the last returns true; a down reading in
// between starts the wait afresh.
bool HotkeyRepeatGate::KeyRead(bool down, std::uint32_t nowMs) {
  if (down) {
    upSinceMs_.reset();
    return false;
  }
  if (!upSinceMs_) upSinceMs_ = nowMs;
  // First up at 0xFFFFFFF0 and now 0x30 gives 0x40, 64 ms, which is enough.
  if (nowMs - *upSinceMs_ < kReleaseConfirmMs) return false;  // unsigned: right across the wrap
  Released();
  return true;
}
