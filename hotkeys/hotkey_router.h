// The HotkeyRouter: the only code that registers system-wide hotkeys, and the relay of their messages.
#pragma once
#include <windows.h>

#include "hotkeys/hotkey_text.h"

// Relayed hotkey: wParam is the registration id, lParam 0.
constexpr UINT WM_HOTKEY_RELAY = WM_APP + 0x75;

// GUI thread only; one per process.
class HotkeyRouter {
 public:
  // Registers `keyCode` with `modifierValue` (Ctrl 1, Shift 2, Alt 4) on `window` under the next id
  // (33001 upward) and makes `relayTarget` the receiver of relayed hotkeys. The first registration
  // subclasses `window`. Returns the id, or 0 when the system refuses; a refused id stays spent.
  // The system is asked not to repeat the hotkey while its key is held, where it knows how.
  int Register(HWND window, HWND relayTarget, int modifierValue, int keyCode);
  // Why the last Register returned 0: the system's error code (ERROR_HOTKEY_ALREADY_REGISTERED when
  // some registration, of this program or another, holds the combination).
  DWORD LastRefusal() const { return lastRefusal_; }
  // Unregisters `id`; when no registration is counted any more, `window` gets its procedure back.
  bool Unregister(HWND window, int id);

 private:
  // The subclass of the main window; it keeps the saved window procedure, null while not subclassed.
  struct Subclass;
  static LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC next);
  // Whether a WM_HOTKEY is a new press rather than the keyboard's repeat of a held one; watches the key.
  bool NewPress(HWND window, int id, int keyCode);
  static void CALLBACK WatchHeldKey(HWND window, UINT message, UINT_PTR timer, DWORD time) noexcept;

  int idCounter_ = 0;
  int highestId_ = 0;
  HWND relayTarget_ = nullptr;
  int registrations_ = 0;
  DWORD lastRefusal_ = 0;
  HotkeyRepeatGate repeats_;
  int heldKey_ = 0;  // the virtual-key code of the held hotkey, watched until it goes up
};

HotkeyRouter& Router();
