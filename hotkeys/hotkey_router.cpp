// Registration ids, the main window's subclass that relays WM_HOTKEY, and unregistration.
#include "hotkeys/hotkey_router.h"

#include "common/trace.h"
#include "common/window_proc.h"
#include "hotkeys/hotkey_text.h"

static_assert(kRegisterAlt == MOD_ALT && kRegisterControl == MOD_CONTROL && kRegisterShift == MOD_SHIFT,
              "RegisterHotKey flags");

namespace {
constexpr wchar_t kRouterSubclass[] = L"MarabelHotkeyRouterSubclass";
// Not repeated while held: honoured from Windows 7 on; older systems and Wine may refuse the flag or
// ignore it, so the router also keeps repeats out itself.
constexpr UINT kNoRepeat = 0x4000;  // MOD_NOREPEAT
// The timer that watches the key of a held hotkey, on the main window; the system's shortest period.
constexpr UINT_PTR kHeldKeyTimer = 0x4D48;
constexpr UINT kHeldKeyPeriodMs = USER_TIMER_MINIMUM;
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
  lastRefusal_ = 0;
  const UINT key = static_cast<UINT>(keyCode);
  if (RegisterHotKey(window, id, flags | kNoRepeat, key)) return id;
  DWORD error = GetLastError();
  if (error != ERROR_HOTKEY_ALREADY_REGISTERED) {
    if (RegisterHotKey(window, id, flags, key)) return id;  // a system that refuses the flag itself
    error = GetLastError();
  }
  lastRefusal_ = error ? error : ERROR_HOTKEY_ALREADY_REGISTERED;
  return 0;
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
      wParam <= static_cast<WPARAM>(router.highestId_) &&
      router.NewPress(window, static_cast<int>(wParam), HIWORD(lParam))) {
    TraceStamp("hotkey: received");
    // Sent, not posted: the effect starts before the main window takes its next message.
    SendMessageW(router.relayTarget_, WM_HOTKEY_RELAY, wParam, 0);
  }
  return CallNext(next, window, message, wParam, lParam);
}

// A system that repeats the hotkey sends each repeat as a WM_HOTKEY of its own, with nothing to tell it
// from a press; what tells them apart is whether the key went up in between, which the timer watches.
// A message without a key (sent by another program, not by the keyboard) is always a press.
bool HotkeyRouter::NewPress(HWND window, int id, int keyCode) {
  if (keyCode == 0) return true;
  if (!repeats_.Pressed(id)) return false;
  heldKey_ = keyCode;
  SetTimer(window, kHeldKeyTimer, kHeldKeyPeriodMs, WatchHeldKey);
  return true;
}

void CALLBACK HotkeyRouter::WatchHeldKey(HWND window, UINT, UINT_PTR timer, DWORD) noexcept {
  HotkeyRouter& router = Router();
  const bool down = router.heldKey_ != 0 && (GetAsyncKeyState(router.heldKey_) & 0x8000);
  if (!router.repeats_.KeyRead(down, GetTickCount())) return;
  router.heldKey_ = 0;
  KillTimer(window, timer);
}
