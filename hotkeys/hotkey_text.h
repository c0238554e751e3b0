// The text forms of a hotkey binding and its modifier codings; no windows.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The three codings of the modifiers. The hotkey edit control's flags (high byte of HKM_GETHOTKEY):
constexpr unsigned kHotkeyFlagShift = 1, kHotkeyFlagControl = 2, kHotkeyFlagAlt = 4, kHotkeyFlagExt = 8;
// The ModifierValue saved in the settings file and the tag:
constexpr int kModifierCtrl = 1, kModifierShift = 2, kModifierAlt = 4;
// The RegisterHotKey flags:
constexpr unsigned kRegisterAlt = 1, kRegisterControl = 2, kRegisterShift = 4;

// Registration ids are handed out from here upward.
constexpr int kFirstHotkeyId = 33001;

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

// The name of a virtual-key code as the hotkey edit control shows it: letters and main-row digits as
// themselves, "F1" to "F24", "Num 0" to "Num 9" and "Num *" ... for the number pad, "Left", "PgUp",
// "Space" and the like, punctuation by its character (US layout); "键码" and the decimal code for
// any other code.
std::string KeyName(int keyCode);
// "Ctrl + ", "Shift + ", "Alt + " as the value holds them, then KeyName; the empty text for key 0.
std::string FormatHotkeyText(int keyCode, int modifiers);
// A button's tooltip: "快捷键:" + FormatHotkeyText while bound, kUnboundTooltip otherwise.
std::string HotkeyTooltip(int keyCode, int modifiers);
extern const char kUnboundTooltip[];
// A custom slot's tooltip while it has no hotkey: its right button picks a file.
extern const char kUnboundSlotTooltip[];
// The tooltip of a saved combination that another program holds.
std::string HeldHotkeyTooltip(int keyCode, int modifiers);
// The balloon text naming the buttons whose combinations other programs hold: one "caption (combination)"
// per entry; cut at a whole character so that it fits `limit` bytes of GBK with its terminator.
struct HeldHotkeyEntry {
  std::string caption;  // GBK
  int keyCode = 0;
  int modifiers = 0;
};
std::string HeldHotkeysNotice(const std::vector<HeldHotkeyEntry>& entries, std::size_t limit);

// Holding a combination plays its clip once: the keyboard repeats its key-down, and each repeat
// arrives as the same hotkey again. A hotkey is acted on when it is pressed; its repeats are not,
// until its key has gone up. No windows.h: the caller reports the presses and the release.
class HotkeyRepeatGate {
 public:
  // A press of hotkey `id`: true to act on it, false for a repeat while its key is still down.
  bool Pressed(int id);
  // The key of the held hotkey went up: the next press of any hotkey is acted on.
  void Released() {
    held_ = 0;
    upSinceMs_.reset();
  }
  // A reading of the held hotkey's key at `nowMs` (a millisecond tick count): true once it has read up
  // on readings at least kReleaseConfirmMs apart, which releases the hotkey. One reading of "up" is
  // not enough: Wine answers a thread that got no keyboard input itself from a copy of the key states
  // that may be up to 50 ms old, so a key pressed just after that copy still reads up.
  bool KeyRead(bool down, std::uint32_t nowMs);
  // The id whose key is down, 0 when none.
  int Held() const { return held_; }

  static constexpr std::uint32_t kReleaseConfirmMs = 60;

 private:
  int held_ = 0;
  std::optional<std::uint32_t> upSinceMs_;  // when the key first read up since the last press
};
