// Registration ids, the main window's subclass that relays WM_HOTKEY, and unregistration.
#include "hotkeys/hotkey_router.h"

#include "common/trace.h"
#include "common/window_proc.h"
#include "hotkeys/hotkey_text.h"

static_assert(kRegisterAlt == MOD_ALT && kRegisterControl == MOD_CONTROL && kRegisterShift == MOD_SHIFT,
              "RegisterHotKey flags");

HotkeyRouter& Router() {
  static HotkeyRouter router;
  return router;
}

int HotkeyRouter::Register(HWND window, HWND relayTarget, int modifierValue, int keyCode) {
  relayTarget_ = relayTarget;
  const UINT flags = RegisterFlagsFromModifierValue(modifierValue);
  if (!savedProc_) {
    savedProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RouterProc)));
  }
  ++registrations_;
  ++idCounter_;
  const int id = kFirstHotkeyId - 1 + idCounter_;
  highestId_ = id;
  return RegisterHotKey(window, id, flags, static_cast<UINT>(keyCode)) ? id : 0;
}

bool HotkeyRouter::Unregister(HWND window, int id) {
  const bool ok = UnregisterHotKey(window, id) != FALSE;
  --registrations_;
  if (savedProc_ && registrations_ == 0) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(savedProc_));
    savedProc_ = nullptr;
  }
  return ok;
}

LRESULT CALLBACK HotkeyRouter::RouterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HotkeyRouter& router = Router();
  // Taken first: the relay may let the last registration go and put the procedure back.
  const WNDPROC saved = router.savedProc_;
  const auto original = [&] {
    return saved ? CallWindowProcW(saved, window, message, wParam, lParam)
                 : DefWindowProcW(window, message, wParam, lParam);
  };
  return GuardMessage(
      [&] {
        if (message == WM_HOTKEY && wParam >= static_cast<WPARAM>(kFirstHotkeyId) &&
            wParam <= static_cast<WPARAM>(router.highestId_)) {
          TraceStamp("hotkey: received");
          // Sent, not posted: the effect starts before the main window takes its next message.
          SendMessageW(router.relayTarget_, WM_HOTKEY_RELAY, wParam, 0);
        }
        return original();
      },
      original);
}
