// The text forms of a hotkey binding and its modifier codings; no windows.h.
#pragma once
#include <string>
#include <string_view>

// The three codings of the modifiers. The hotkey edit control's flags (high byte of HKM_GETHOTKEY):
constexpr unsigned kHotkeyFlagShift = 1, kHotkeyFlagControl = 2, kHotkeyFlagAlt = 4, kHotkeyFlagExt = 8;
// The ModifierValue saved in the settings file and the tag:
constexpr int kModifierCtrl = 1, kModifierShift = 2, kModifierAlt = 4;
// The RegisterHotKey flags:
constexpr unsigned kRegisterAlt = 1, kRegisterControl = 2, kRegisterShift = 4;

// Registration ids are handed out from here upward.
constexpr int kFirstHotkeyId = 33001;

// Settings section of the bindings, the stop button's key, and the effect buttons' key prefix.
inline constexpr char kHotkeySection[] = "hotkey";
inline constexpr char kStopSettingsKey[] = "btn_stop";

// The texts between the commas of `text`: exactly `count` of them, missing ones empty; whatever
// follows the count-th comma is dropped.
std::string SplitField(std::string_view text, int index, int count);

// A settings value "vk,m": the key and modifier texts as read, and their leading numbers.
struct HotkeySettingValue {
  std::string keyText;
  std::string modifierText;
  int keyCode = 0;
  int modifiers = 0;
};
HotkeySettingValue ParseHotkeySetting(std::string_view value);
std::string FormatHotkeySetting(int keyCode, int modifiers);

// A HotkeyTag "id,key text,modifier text"; the empty tag reads as all zero.
struct HotkeyTagFields {
  int id = 0;
  int keyCode = 0;
  int modifiers = 0;
};
HotkeyTagFields ParseHotkeyTag(std::string_view tag);
std::string FormatHotkeyTag(int id, std::string_view keyText, std::string_view modifierText);

// Edit-control flags → ModifierValue (HOTKEYF_EXT is dropped), and back.
int ModifierValueFromFlags(unsigned flags);
unsigned FlagsFromModifierValue(int modifiers);
// ModifierValue → RegisterHotKey flags: 1..6 are translated, every other value passes unchanged.
unsigned RegisterFlagsFromModifierValue(int modifiers);

// "Ctrl + ", "Shift + ", "Alt + " as the value holds them, then the one byte whose code is the key
// (F1, 0x70, shows as "p"); the empty text for key 0.
std::string FormatHotkeyText(int keyCode, int modifiers);
// A button's tooltip: "快捷键:" + FormatHotkeyText while bound, kUnboundTooltip otherwise.
std::string HotkeyTooltip(int keyCode, int modifiers);
extern const char kUnboundTooltip[];

// The settings key of effect button `buttonNumber` (the name's digits after the prefix, at most two).
std::string EffectSettingsKey(std::string_view buttonNumber);
