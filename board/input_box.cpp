// The input box, built from plain windows with a modal loop of its own.
#include "board/input_box.h"

#include "common/dpi.h"
#include "common/text.h"
#include "common/window_classes.h"
#include "common/window_proc.h"

namespace {
// Differs from IDOK and IDCANCEL, so the edit field's own notifications, which also arrive as
// WM_COMMAND, match neither branch of the handler.
constexpr int kEditId = 100;
constexpr const wchar_t* kClassName = window_class::kInputBox;

// Lives on AskText's stack and is reached by the window procedure through GWLP_USERDATA. Setting
// done ends the modal loop, while accepted alone tells OK from every other way out.
struct InputState {
  bool done = false;
  bool accepted = false;
  std::wstring text;
  HWND edit = nullptr;
};

LRESULT InputBoxMessage(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_NCCREATE has stored the pointer. Windows can send messages before that one, so
  // the later cases test it.
  auto* state = reinterpret_cast<InputState*>(GetWindowLongPtrW(box, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrW(box, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
      // Goes on to DefWindowProcW, because a zero result for WM_NCCREATE would make the creation
      // fail.
      break;
    case WM_COMMAND:
      if (!state) break;
      if (LOWORD(wParam) == IDOK) {
        int length = GetWindowTextLengthW(state->edit);
        // One character more than the length, for the terminator that GetWindowTextW writes. The
        // text is then cut at that terminator, since the reported length may exceed the real one.
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        GetWindowTextW(state->edit, text.data(), length + 1);
        text.resize(wcslen(text.c_str()));
        state->text = text;
        state->accepted = true;
        state->done = true;
      } else if (LOWORD(wParam) == IDCANCEL) {
        state->done = true;
      }
      return 0;
    case WM_CLOSE:
      if (state) state->done = true;
      // Returning without DefWindowProcW keeps the box alive here; AskText destroys it after its
      // loop has ended.
      return 0;
    case WM_DESTROY:  // also when the main window, its owner, goes first
      if (state) state->done = true;
      break;
    default: break;
  }
  return DefWindowProcW(box, message, wParam, lParam);
}

constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;

// A child at the place and size the 96-DPI layout gives it, scaled to `dpi`.
HWND Child(HWND parent, int dpi, const wchar_t* cls, const std::wstring& text, DWORD style, int x, int y, int w, int h,
           int id) {
  HWND child = CreateWindowExW(cls == std::wstring(L"Edit") ? WS_EX_CLIENTEDGE : 0, cls, text.c_str(),
                               WS_CHILD | WS_VISIBLE | style, ScaleForDpi(x, dpi), ScaleForDpi(y, dpi),
                               ScaleForDpi(w, dpi), ScaleForDpi(h, dpi), parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(GuiFontForDpi(dpi)), FALSE);
  return child;
}
}  // namespace

std::optional<std::string> AskText(HWND owner, const std::string& title, const std::string& prompt,
                                   const std::string& initial) {
  static bool registered = false;
  // The class is registered once per process. A failed attempt leaves the flag false, so the next
  // call tries again.
  if (!registered) {
    WNDCLASSEXW cls = {sizeof cls};
    cls.lpfnWndProc = GuardedWindowProc<InputBoxMessage>;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.lpszClassName = kClassName;
    registered = RegisterClassExW(&cls) != 0;
  }
  InputState state;
  const int dpi = WindowDpi(owner);  // the box takes its owner's scale; 360 × 150 at 96 DPI
  const SIZE size = OuterSizeForDpi(360, 150, kStyle, kExStyle, dpi);
  RECT ownerRect = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (owner) GetWindowRect(owner, &ownerRect);
  int x = (ownerRect.left + ownerRect.right - size.cx) / 2, y = (ownerRect.top + ownerRect.bottom - size.cy) / 2;
  HWND box = CreateWindowExW(kExStyle, kClassName, WideFromGbk(title).c_str(), kStyle, x, y, size.cx, size.cy, owner,
                             nullptr, GetModuleHandleW(nullptr), &state);
  // Leaves before the owner is disabled, so a failed creation cannot lock the main window.
  if (!box) return std::nullopt;
  Child(box, dpi, L"Static", WideFromGbk(prompt), SS_LEFT, 12, 12, 330, 18, -1);
  state.edit = Child(box, dpi, L"Edit", WideFromGbk(initial), ES_AUTOHSCROLL | WS_TABSTOP, 12, 34, 330, 22, kEditId);
  Child(box, dpi, L"Button", WideFromGbk("确定"), BS_DEFPUSHBUTTON | WS_TABSTOP, 170, 72, 80, 26, IDOK);
  Child(box, dpi, L"Button", WideFromGbk("取消"), BS_PUSHBUTTON | WS_TABSTOP, 262, 72, 80, 26, IDCANCEL);
  // Selects the whole initial text, so that typing replaces it.
  SendMessageW(state.edit, EM_SETSEL, 0, -1);

  // Disabling the owner is what makes the box modal, as the loop below still dispatches messages
  // for the thread's other windows.
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(box, SW_SHOW);
  SetFocus(state.edit);
  MSG msg;
  while (!state.done) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // This loop has consumed the WM_QUIT, so it is posted again with the same exit code. An
      // error (-1) just ends the loop and counts as a cancel.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // the main loop still has to end
      break;
    }
    // Enter, Esc and Tab work as in a dialog.
    if (!IsDialogMessageW(box, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The owner is enabled before the box goes: Windows does not activate a disabled window and
  // could bring another program to the front. IsWindow covers an owner destroyed during the loop.
  if (owner && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (IsWindow(box)) DestroyWindow(box);
  if (owner) SetActiveWindow(owner);
  if (!state.accepted) return std::nullopt;
  return GbkFromWide(state.text);
}
