// Restoring, dispatching, binding, clearing and releasing hotkeys, the combinations other programs
// hold, and the buttons' tooltips.
#include "hotkeys/hotkey_bindings.h"

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/dpi.h"
#include "common/text.h"
#include "common/trace.h"
#include "common/window_proc.h"
#include "hotkeys/hotkey_router.h"
#include "hotkeys/hotkey_text.h"
#include "hotkeys/hotkeys.h"
#include "settings/settings.h"

namespace {
HWND g_tooltip = nullptr;
HotkeyActions g_actions;
HotkeyControls g_controls;
std::vector<HWND> g_tools;
std::map<const Control*, std::string> g_slotTags;  // a custom slot's tag holds its file

// A saved combination that another program held when it was last tried.
struct HeldBinding {
  Control* button;
  HotkeySettingValue saved;
};
std::vector<HeldBinding> g_held;

bool IsSlot(const Control& button) {
  return std::find(g_controls.slots.begin(), g_controls.slots.end(), &button) != g_controls.slots.end();
}

std::string& MutableTag(Control& button) { return IsSlot(button) ? g_slotTags[&button] : button.tag; }

// The button's setting: the stop button's, a custom slot's or an effect button's, numbered by the button.
Setting HotkeySetting(const Control& button) {
  if (&button == g_controls.stop) return Setting::StopHotkey;
  return IsSlot(button) ? Setting::SlotHotkey : Setting::EffectHotkey;
}

const char* UnboundTooltip(const Control& button) { return IsSlot(button) ? kUnboundSlotTooltip : kUnboundTooltip; }

int TagId(const Control& button) { return ParseHotkeyTag(HotkeyTagOf(button)).id; }

// Every button that can carry a hotkey, in visiting order: the effect buttons, the stop button, the slots.
std::vector<Control*> HotkeyButtons() {
  std::vector<Control*> buttons = g_controls.effects;
  if (g_controls.stop) buttons.push_back(g_controls.stop);
  buttons.insert(buttons.end(), g_controls.slots.begin(), g_controls.slots.end());
  return buttons;
}

// Whether one of this program's own live hotkeys is the combination: a value saved twice is refused by
// the program itself, not by another one.
bool HeldHere(int keyCode, int modifiers) {
  for (const Control* button : HotkeyButtons()) {
    const HotkeyTagFields tag = ParseHotkeyTag(HotkeyTagOf(*button));
    if (tag.id != 0 && tag.keyCode == keyCode &&
        RegisterFlagsFromModifierValue(tag.modifiers) == RegisterFlagsFromModifierValue(modifiers)) {
      return true;
    }
  }
  return false;
}

void ForgetHeld(const Control& button) {
  g_held.erase(std::remove_if(g_held.begin(), g_held.end(), [&](const HeldBinding& h) { return h.button == &button; }),
               g_held.end());
}

HWND RelayLabel() { return g_controls.relayLabel; }

LRESULT LabelMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC next) {
  if (message != WM_HOTKEY_RELAY) return CallNext(next, window, message, wParam, lParam);
  TraceStamp("hotkey: relayed");
  DispatchHotkey(static_cast<int>(wParam));
  return 0;
}
constexpr wchar_t kRelayLabelSubclass[] = L"MarabelRelayLabelSubclass";
using RelayLabelSubclass = WindowSubclass<kRelayLabelSubclass, LabelMessage>;

// The hidden label receives the relayed hotkeys.
void SubclassRelayLabel() {
  if (HWND label = RelayLabel()) RelayLabelSubclass::Install(label);
}

int RegisterForButton(int modifierValue, int keyCode) {
  return Router().Register(g_controls.window, RelayLabel(), modifierValue, keyCode);
}

// Registers a saved value for the button; true when it is live. The value stays in the file either way.
bool RegisterSaved(Control& button, const HotkeySettingValue& saved) {
  const int id = RegisterForButton(saved.modifiers, saved.keyCode);
  if (id == 0) return false;
  MutableTag(button) = FormatHotkeyTag(id, saved.keyText, saved.modifierText);
  SetButtonTooltip(button, HotkeyTooltip(saved.keyCode, saved.modifiers));
  return true;
}

void RestoreOne(Control& button) {
  const HotkeySettingValue saved = ParseHotkeySetting(ReadSetting(HotkeySetting(button), button.number));
  if (saved.keyCode == 0) {
    SetButtonTooltip(button, UnboundTooltip(button));
    return;
  }
  if (RegisterSaved(button, saved)) return;
  // Another program holds it: shown as held and tried again later. Refused for any other reason (a
  // value saved twice, modifiers the system does not take): no tag, no tooltip, until the next start.
  if (Router().LastRefusal() != ERROR_HOTKEY_ALREADY_REGISTERED || HeldHere(saved.keyCode, saved.modifiers)) return;
  g_held.push_back({&button, saved});
  SetButtonTooltip(button, HeldHotkeyTooltip(saved.keyCode, saved.modifiers));
}
}  // namespace

const std::string& HotkeyTagOf(const Control& button) {
  if (!IsSlot(button)) return button.tag;
  static const std::string kNone;
  const auto found = g_slotTags.find(&button);
  return found == g_slotTags.end() ? kNone : found->second;
}

void RestoreHotkeys() {
  SubclassRelayLabel();
  for (Control* button : g_controls.effects) RestoreOne(*button);
  if (g_controls.stop) RestoreOne(*g_controls.stop);
  for (Control* slot : g_controls.slots) RestoreOne(*slot);
}

std::string HeldHotkeysMessage(std::size_t limit) {
  std::vector<HeldHotkeyEntry> entries;
  for (const HeldBinding& held : g_held) {
    entries.push_back({Caption(*held.button), held.saved.keyCode, held.saved.modifiers});
  }
  return HeldHotkeysNotice(entries, limit);
}

void RetryHeldHotkeys() {
  std::vector<HeldBinding> still;
  for (const HeldBinding& held : g_held) {
    if (!RegisterSaved(*held.button, held.saved)) still.push_back(held);
  }
  g_held = std::move(still);
}

void SetHotkeyActions(const HotkeyActions& actions) { g_actions = actions; }
void AttachHotkeyControls(HotkeyControls controls) { g_controls = std::move(controls); }
const HotkeyControls& AttachedHotkeyControls() { return g_controls; }

void DispatchHotkey(int id) {
  if (id == 0) return;  // an empty tag holds no id
  if (Control* stop = g_controls.stop; stop && TagId(*stop) == id) {
    if (g_actions.stop) g_actions.stop();
    return;
  }
  for (Control* button : g_controls.effects) {
    if (button->hwnd && TagId(*button) == id && g_actions.play) g_actions.play(*button);
  }
  for (Control* slot : g_controls.slots) {
    if (slot->hwnd && TagId(*slot) == id && g_actions.playSlot) g_actions.playSlot(*slot);
  }
}

bool BindHotkey(Control& button, int keyCode, unsigned flags) {
  SubclassRelayLabel();
  const int modifiers = ModifierValueFromFlags(flags);
  const int id = RegisterForButton(modifiers, keyCode);
  if (id == 0) return false;
  // The new hotkey is live before the old one goes.
  if (const int old = TagId(button)) Router().Unregister(g_controls.window, old);
  const std::string value = FormatHotkeySetting(keyCode, modifiers);
  WriteSetting(HotkeySetting(button), button.number, value);
  MutableTag(button) = std::to_string(id) + "," + value;
  ForgetHeld(button);
  SetButtonTooltip(button, HotkeyTooltip(keyCode, modifiers));
  return true;
}

void ClearHotkey(Control& button) {
  DeleteSetting(HotkeySetting(button), button.number);
  if (const int old = TagId(button)) Router().Unregister(g_controls.window, old);
  MutableTag(button).clear();
  ForgetHeld(button);
  SetButtonTooltip(button, UnboundTooltip(button));
}

void ReleaseHotkeys() {
  for (const Control* button : g_controls.effects) {
    if (const int id = TagId(*button)) Router().Unregister(g_controls.window, id);
  }
  for (const Control* slot : g_controls.slots) {
    if (const int id = TagId(*slot)) Router().Unregister(g_controls.window, id);
  }
}

void ScaleHotkeyTooltips(int dpi) {
  // The tooltip's own font is the system's at the system DPI; another DPI gets it scaled.
  static bool scaled = false;
  if (!g_tooltip || (dpi == SystemDpi() && !scaled)) return;
  SendMessageW(g_tooltip, WM_SETFONT, reinterpret_cast<WPARAM>(TooltipFontForDpi(dpi)), FALSE);
  scaled = true;
}

void SetButtonTooltip(const Control& button, const std::string& text) {
  if (!button.hwnd) return;
  if (!g_tooltip) {
    InitCommonControls();
    g_tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, g_controls.instance, nullptr);
    if (!g_tooltip) return;
    ScaleHotkeyTooltips(WindowDpi(g_controls.window));
  }
  std::wstring wide = WideFromGbk(text);
  TTTOOLINFOW tool = {};
  // The version-5 size: the controls without a version-6 manifest refuse the larger structure.
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = GetParent(button.hwnd);
  tool.uId = reinterpret_cast<UINT_PTR>(button.hwnd);
  tool.hinst = g_controls.instance;
  tool.lpszText = wide.data();
  const bool known = std::find(g_tools.begin(), g_tools.end(), button.hwnd) != g_tools.end();
  if (known) {
    SendMessageW(g_tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  } else if (SendMessageW(g_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool))) {
    g_tools.push_back(button.hwnd);
  }
}
