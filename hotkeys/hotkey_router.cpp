// Registration ids, the main window's subclass that relays WM_HOTKEY, and unregistration.
#include "hotkeys/hotkey_router.h"

#include "common/trace.h"
#include "common/window_proc.h"
#include "hotkeys/hotkey_text.h"

static_assert(kRegisterAlt == MOD_ALT && kRegisterControl == MOD_CONTROL && kRegisterShift == MOD_SHIFT,
              "RegisterHotKey flags");

namespace {
constexpr wchar_t kRouterSubclass[] = L"MarabelHotkeyRouterSubclass";
}  // namespace

struct HotkeyRouter::Subclass : WindowSubclass<kRouterSubclass, &HotkeyRouter::OnMessage> {};

HotkeyRouter& Router() {
  static HotkeyRouter router;
  return router;
}

int HotkeyRouter::Register(HWND window, HWND relayTarget, int modifierValue, int keyCode) {
  relayTarget_ = relayTarget;
  const UINT flags = RegisterFlagsFromModifierValue(modifierValue);
  if (!Subclass::Saved(window)) Subclass::Install(window);
  ++registrations_;
  ++idCounter_;
  const int id = kFirstHotkeyId - 1 + idCounter_;
  highestId_ = id;
  return RegisterHotKey(window, id, flags, static_cast<UINT>(keyCode)) ? id : 0;
}

bool HotkeyRouter::Unregister(HWND window, int id) {
  const bool ok = UnregisterHotKey(window, id) != FALSE;
  --registrations_;
  if (registrations_ == 0 && Subclass::Saved(window)) Subclass::Remove(window);
  return ok;
}

// The subclass takes the saved procedure before this runs: the relay may let the last registration
// go and put the procedure back.
LRESULT HotkeyRouter::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC next) {
  HotkeyRouter& router = Router();
  if (message == WM_HOTKEY && wParam >= static_cast<WPARAM>(kFirstHotkeyId) &&
      wParam <= static_cast<WPARAM>(router.highestId_)) {
    TraceStamp("hotkey: received");
    // Sent, not posted: the effect starts before the main window takes its next message.
    SendMessageW(router.relayTarget_, WM_HOTKEY_RELAY, wParam, 0);
  }
  return CallNext(next, window, message, wParam, lParam);
}
