// The HotkeyRouter: the only code that registers system-wide hotkeys, and the relay of their messages.
#pragma once
#include <windows.h>

// Relayed hotkey: wParam is the registration id, lParam 0.
constexpr UINT WM_HOTKEY_RELAY = WM_APP + 0x75;

// GUI thread only; one per process.
class HotkeyRouter {
 public:
  // Registers `keyCode` with `modifierValue` (Ctrl 1, Shift 2, Alt 4) on `window` under the next id
  // (33001 upward) and makes `relayTarget` the receiver of relayed hotkeys. The first registration
  // subclasses `window`. Returns the id, or 0 when the system refuses; a refused id stays spent.
  int Register(HWND window, HWND relayTarget, int modifierValue, int keyCode);
  // Unregisters `id`; when no registration is counted any more, `window` gets its procedure back.
  bool Unregister(HWND window, int id);

 private:
  // The subclass of the main window; it keeps the saved window procedure, null while not subclassed.
  struct Subclass;
  static LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC next);

  int idCounter_ = 0;
  int highestId_ = 0;
  HWND relayTarget_ = nullptr;
  int registrations_ = 0;
};

HotkeyRouter& Router();
