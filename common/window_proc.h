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
