// The window wrapper: an object that owns one child window, subclasses it and routes its messages,
// with the module-wide window maps and control id counter.
#pragma once
#include <cstdint>

#include <windows.h>

#include "hotkeys/int_hash_table.h"

// The module-wide maps, made at program entry and destroyed by the exit procedure, last.
struct WindowMaps {
  IntHashTable objects;  // window handle → WindowObject*
  // Per-window message hooks and child notification hooks: made and destroyed with the others, and
  // empty, since the program registers no hook; the wrapper procedure therefore does not consult them.
  IntHashTable windowHooks;
  IntHashTable childHooks;
  IntHashTable tooltipIds;  // kept for TTN_GETDISPINFOA; nothing here registers tooltips in it
};
void CreateWindowMaps();
void DestroyWindowMaps();

// Module start-up: the module instance (unless known) and the control id counter at 500.
void InitWindowModuleState();
HINSTANCE WindowModuleInstance();
// The id the next created control takes is this plus one.
int& ControlIdCounter();

class WindowObject {
 public:
  WindowObject() = default;
  WindowObject(const WindowObject&) = delete;
  WindowObject& operator=(const WindowObject&) = delete;
  // Lets go of a still attached window (restores its procedure) without destroying it.
  virtual ~WindowObject();

  HWND Window() const { return window_; }
  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return SendMessageW(window_, message, wParam, lParam);
  }

 protected:
  // Creates a child control of `className` with the next control id, maps it to this object and
  // subclasses it; fails when a window is already attached or creation fails.
  bool CreateControl(const wchar_t* className, HWND parent, DWORD style, int x, int y, int width, int height,
                     DWORD exStyle);
  // Lets go of the window: the hook before detach, then its procedure is put back.
  void Detach();

  // Every message of the subclassed window; the default offers reflected notifications to the
  // object of the child that sent them and passes everything else to the saved procedure.
  virtual LRESULT MessageProc(UINT message, WPARAM wParam, LPARAM lParam);
  // WM_COMMAND reflected from the parent; non-zero ends the parent's message. Default: nothing.
  virtual LRESULT OnReflectedCommand(UINT code, WPARAM wParam, LPARAM lParam) { return 0; }
  // WM_NOTIFY reflected from the parent. Default: nothing.
  virtual LRESULT OnReflectedNotify(const NMHDR& header) { return 0; }
  // Called before the window is let go. Default: nothing.
  virtual void BeforeDetach() {}

  // The saved procedure: the control's own from before subclassing.
  LRESULT CallSaved(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // The wrapper subclass shared by every control; each control keeps its own saved procedure.
  struct Subclass;
  static LRESULT WrapperMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC next);
  static WindowObject* FromWindow(HWND window);

  HWND window_ = nullptr;
};
