// The HotkeyBox: the window wrapper over a system hotkey control ("msctls_hotkey32").
#pragma once
#include <cstdint>

#include "hotkeys/window_object.h"

// A key combination as the hotkey control holds it: virtual-key code and HOTKEYF_* flags.
struct HotkeyData {
  std::uint8_t keyCode = 0;
  std::uint8_t flags = 0;
};

class HotkeyBox : public WindowObject {
 public:
  using ChangedCallback = void (*)(HotkeyBox& box);

  // Registers the hotkey control class (comctl32, loaded by name).
  HotkeyBox();

  // Creates the control on `parent` with the next control id; fails while one is attached.
  // Destroying the control (with its parent) detaches this object, which can then create anew.
  bool Create(HWND parent, DWORD style, int x, int y, int width = 100, int height = 20,
              DWORD exStyle = WS_EX_CLIENTEDGE);
  // Both send to the attached control; detached, they do nothing (get gives all zero).
  HotkeyData GetHotkey() const;
  void SetHotkey(const HotkeyData& data) const;
  // Called when the parent reflects the control's EN_CHANGE.
  void SetChangedCallback(ChangedCallback callback) { changed_ = callback; }

 protected:
  LRESULT OnReflectedCommand(UINT code, WPARAM wParam, LPARAM lParam) override;

 private:
  ChangedCallback changed_ = nullptr;
};
