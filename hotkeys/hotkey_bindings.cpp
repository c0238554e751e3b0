// Restoring, dispatching, binding, clearing and releasing hotkeys, and the buttons' tooltips.
#include "hotkeys/hotkey_bindings.h"

#include <commctrl.h>

#include <algorithm>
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

std::string SettingsKey(const Control& button) {
  return &button == g_controls.stop ? std::string(kStopSettingsKey) : EffectSettingsKey(std::to_string(button.number));
}

int TagId(const Control& button) { return ParseHotkeyTag(button.tag).id; }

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

void RestoreOne(Control& button) {
  const HotkeySettingValue saved = ParseHotkeySetting(ReadSetting(kHotkeySection, SettingsKey(button)));
  if (saved.keyCode == 0) {
    SetButtonTooltip(button, kUnboundTooltip);
    return;
  }
  const int id = RegisterForButton(saved.modifiers, saved.keyCode);
  if (id == 0) return;  // refused: no tag, no tooltip; the value stays for the next start
  button.tag = FormatHotkeyTag(id, saved.keyText, saved.modifierText);
  SetButtonTooltip(button, HotkeyTooltip(saved.keyCode, saved.modifiers));
}
}  // namespace

void RestoreHotkeys() {
  SubclassRelayLabel();
  for (Control* button : g_controls.effects) {
    RestoreOne(*button);
    if (button != g_controls.effects.front()) RouteEvents(*button, *g_controls.effects.front());
  }
  if (g_controls.stop) RestoreOne(*g_controls.stop);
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
}

bool BindHotkey(Control& button, int keyCode, unsigned flags) {
  SubclassRelayLabel();
  const int modifiers = ModifierValueFromFlags(flags);
  const int id = RegisterForButton(modifiers, keyCode);
  if (id == 0) return false;
  // The new hotkey is live before the old one goes.
  if (const int old = TagId(button)) Router().Unregister(g_controls.window, old);
  const std::string value = FormatHotkeySetting(keyCode, modifiers);
  WriteSetting(kHotkeySection, SettingsKey(button), value);
  button.tag = std::to_string(id) + "," + value;
  SetButtonTooltip(button, HotkeyTooltip(keyCode, modifiers));
  return true;
}

void ClearHotkey(Control& button) {
  DeleteSetting(kHotkeySection, SettingsKey(button));
  if (const int old = TagId(button)) Router().Unregister(g_controls.window, old);
  button.tag.clear();
  SetButtonTooltip(button, kUnboundTooltip);
}

void ReleaseHotkeys() {
  for (const Control* button : g_controls.effects) {
    if (const int id = TagId(*button)) Router().Unregister(g_controls.window, id);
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
    g_tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, g_controls.instance,
                                nullptr);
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
