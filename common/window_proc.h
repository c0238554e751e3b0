// Window procedures: the one catch between the program's message handling and Windows.
#pragma once
#include <windows.h>

// Runs `body` and returns what it returns. When it throws, the exception ends here and `fallback`
// (the procedure the message would otherwise reach) answers instead: Windows cannot unwind through
// its own frames, so nothing may leave a window procedure, a hook or an export by an exception.
template <typename Body, typename Fallback>
LRESULT GuardMessage(Body&& body, Fallback&& fallback) noexcept {
  try {
    return body();
  } catch (...) {
  }
  try {
    return fallback();
  } catch (...) {
    return 0;
  }
}

using MessageBody = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The window procedure of a class whose messages `Body` handles; a throw is answered by DefWindowProc.
template <MessageBody Body>
LRESULT CALLBACK GuardedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  return GuardMessage([&] { return Body(window, message, wParam, lParam); },
                      [&] { return DefWindowProcW(window, message, wParam, lParam); });
}

// Passes a message on to `next`, the procedure a subclass replaced (DefWindowProc when there is none).
inline LRESULT CallNext(WNDPROC next, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return next ? CallWindowProcW(next, window, message, wParam, lParam)
              : DefWindowProcW(window, message, wParam, lParam);
}

using SubclassBody = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC next);

// A subclass: `Body` sees the messages of each window it is installed on before the procedure it
// replaced there, which it reaches through `next` (CallNext). Each window keeps its own replaced
// procedure in the window property `Name`, so one subclass can sit on many windows. A throw in `Body`
// is answered by `next`. At WM_NCDESTROY the property goes after `Body` ran. GUI thread only.
template <const wchar_t* Name, SubclassBody Body>
struct WindowSubclass {
  // Installs the subclass on `window`; true when it is installed, also when it already was.
  static bool Install(HWND window) {
    if (Saved(window)) return true;
    const auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    // The property first: the procedure finds its `next` from the first message on.
    if (!previous || !SetPropW(window, Name, reinterpret_cast<HANDLE>(previous))) return false;
    if (!SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc))) {
      RemovePropW(window, Name);
      return false;
    }
    return true;
  }
  // Gives `window` back the procedure the subclass replaced. A subclass installed later on top of this
  // one would be cut out of the chain, so then the window keeps this one (it passes everything on)
  // and the answer is false.
  static bool Remove(HWND window) {
    const WNDPROC saved = Saved(window);
    if (!saved) return false;
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) != &Proc) return false;
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(saved));
    RemovePropW(window, Name);
    return true;
  }
  // The procedure the subclass replaced on `window`; null while it is not installed there.
  static WNDPROC Saved(HWND window) { return reinterpret_cast<WNDPROC>(GetPropW(window, Name)); }

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    const WNDPROC next = Saved(window);  // taken first: `Body` may remove the subclass
    const LRESULT result = GuardMessage([&] { return Body(window, message, wParam, lParam, next); },
                                        [&] { return CallNext(next, window, message, wParam, lParam); });
    if (message == WM_NCDESTROY) RemovePropW(window, Name);
    return result;
  }
};
