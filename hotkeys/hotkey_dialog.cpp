// The HotkeyDialog: captures a combination for one button, modal over the main window.
#include <windows.h>
#include <commctrl.h>

#include "common/dpi.h"
#include "common/message_box.h"
#include "common/text.h"
#include "common/window_classes.h"
#include "common/window_proc.h"
#include "hotkeys/hotkey_bindings.h"
#include "hotkeys/hotkey_objects.h"
#include "hotkeys/hotkey_text.h"
#include "hotkeys/hotkeys.h"

// Captures one combination in a modal window and binds it to a button or clears the button's
// binding. OpenHotkeyDialog keeps the dialog object on its stack, and Run disables the owner and
// pumps messages itself until WM_DESTROY sets done_. On creation the button's tag fills
// LastHotkeyData and the program's one HotkeyBox; OK reads the box back and calls BindHotkey or
// ClearHotkey. CreateHotkeyObjects has to run first, because it makes both shared objects. The
// assertion ties the flag values that hotkey_text.h spells out without windows.h to the real ones.
static_assert(kHotkeyFlagShift == HOTKEYF_SHIFT && kHotkeyFlagControl == HOTKEYF_CONTROL &&
                  kHotkeyFlagAlt == HOTKEYF_ALT && kHotkeyFlagExt == HOTKEYF_EXT,
              "hotkey control flags");

namespace {
constexpr const wchar_t* kDialogClass = window_class::kHotkeyDialog;
constexpr int kWidth = 301, kHeight = 142;  // the outer size at 96 DPI; the dialog takes its owner's scale
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
constexpr DWORD kExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
constexpr int kLabelCaptionId = 101, kLabelHintId = 102;

// Positions and sizes are client coordinates at 96 DPI; OnCreate scales them to the owner's DPI.
struct DialogControl {
  const wchar_t* className;
  int id;
  DWORD style;
  int x, y, width, height;
  const char* text;  // GBK
};
const DialogControl kControls[] = {
    {L"Static", kLabelCaptionId, SS_LEFT, 8, 16, 80, 22, "设置快捷键:"},
    {L"Static", kLabelHintId, SS_LEFT, 32, 48, 224, 30, "请使用组合快捷键\r\n列如：[Shift+i]、[Alt+i]、[Ctrl+i]"},
    {L"Button", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 24, 80, 88, 24, "确定"},
    {L"Button", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 176, 80, 88, 24, "取消"},
};

class HotkeyDialog {
 public:
  explicit HotkeyDialog(Control& target) : target_(target) {}
  // Runs the dialog to its end; the changed flag is kept across openings by the caller.
  void Run(bool& changed);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnCreate();
  void OnOk();
  void Close();

  Control& target_;
  HWND window_ = nullptr;
  HWND owner_ = nullptr;
  bool* changed_ = nullptr;
  // Set by WM_DESTROY, whichever way the window goes; it ends the loop in Run.
  bool done_ = false;
  int dpi_ = kBaseDpi;
};

// The flag records success only, so after a failed registration the next opening tries again.
void RegisterDialogClass() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW cls = {sizeof cls};
  cls.lpfnWndProc = HotkeyDialog::WindowProc;
  cls.hInstance = AttachedHotkeyControls().instance;
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = kDialogClass;
  registered = RegisterClassExW(&cls) != 0;
}

void HotkeyDialog::Run(bool& changed) {
  changed_ = &changed;
  owner_ = AttachedHotkeyControls().window;
  RegisterDialogClass();
  dpi_ = WindowDpi(owner_);
  const SIZE size = OuterSizeForDpi(kWidth, kHeight, kStyle, kExStyle, dpi_);
  const int x = (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2;
  // Centred on the primary screen: at 1920 pixels wide, a 301 pixel dialog starts at (1920 - 301)
  // / 2 = 809.
  const int y = (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2;
  // WindowProc picks up `this` during WM_NCCREATE, so window_ is set and OnCreate has run before
  // the call returns. OnCreate reads dpi_, which therefore has to be set above.
  HWND window = CreateWindowExW(kExStyle, kDialogClass, WideFromGbk("设置快捷键").c_str(), kStyle, x, y, size.cx,
                                size.cy, owner_, nullptr, AttachedHotkeyControls().instance, this);
  if (!window) return;
  // Disabled only once the dialog exists; a failed creation returns above and leaves the owner
  // usable.
  if (owner_) EnableWindow(owner_, FALSE);
  ShowWindow(window, SW_SHOW);
  if (HWND box = ProgramHotkeyBox().Window()) SetFocus(box);

  MSG msg;
  while (!done_) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // 0 is WM_QUIT and -1 an error; either ends the loop with the dialog possibly still open,
    // which the lines after the loop clean up.
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // the main loop still has to end
      break;
    }
    // Focus is normally on a child, so the children's messages count as the dialog's own.
    const bool ours = msg.hwnd == window_ || (window_ && IsChild(window_, msg.hwnd));
    // Taken here, before the hotkey control could record Esc as a combination.
    if (ours && msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      // DestroyWindow delivers WM_DESTROY before it returns, so done_ is already true when
      // `continue` tests it.
      Close();
      continue;
    }
    // Handles Tab and Enter as in a dialog box; a message it has taken must not be dispatched a
    // second time.
    if (ours && IsDialogMessageW(window_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (owner_) EnableWindow(owner_, TRUE);
  // After Close the handle is already null, so this destroys the window only when the loop ended
  // early.
  if (window_) DestroyWindow(window_);
}

// Re-enabling the owner before the dialog goes keeps the activation on it instead of another program.
void HotkeyDialog::Close() {
  if (owner_) EnableWindow(owner_, TRUE);
  if (window_) DestroyWindow(window_);
}

void HotkeyDialog::OnCreate() {
  SetWindowTextW(window_, WideFromGbk("修改快捷键:" + Caption(target_)).c_str());
  const HFONT font = GuiFontForDpi(dpi_);
  auto scale = [&](int value) { return ScaleForDpi(value, dpi_); };
  for (const DialogControl& c : kControls) {
    HWND control = CreateWindowExW(0, c.className, WideFromGbk(c.text).c_str(), WS_CHILD | WS_VISIBLE | c.style,
                                   scale(c.x), scale(c.y), scale(c.width), scale(c.height), window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                                   AttachedHotkeyControls().instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  // For example, the tag "33001,65,1" gives key 65 (A) and modifier value 1 (Ctrl), which becomes
  // the control's flag 2. An empty tag gives an empty box.
  const HotkeyTagFields tag = ParseHotkeyTag(HotkeyTagOf(target_));
  HotkeyData& data = LastHotkeyData();
  data.keyCode = static_cast<std::uint8_t>(tag.keyCode);
  data.flags = static_cast<std::uint8_t>(FlagsFromModifierValue(tag.modifiers));
  // The same box serves each opening: it was detached when the previous dialog destroyed its
  // children, so Create can attach it again.
  HotkeyBox& box = ProgramHotkeyBox();
  box.Create(window_, WS_BORDER | 0x800, scale(96), scale(16), scale(184), scale(22), WS_EX_CLIENTEDGE);
  if (HWND boxWindow = box.Window()) SendMessageW(boxWindow, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  box.SetHotkey(data);
}

void HotkeyDialog::OnOk() {
  HotkeyData& data = LastHotkeyData();
  data = ProgramHotkeyBox().GetHotkey();
  // Key code 0 means the box was left empty, and OK then removes the binding.
  if (data.keyCode != 0) {
    // On refusal the old binding is still in force and the dialog stays open, so the user can try
    // another combination.
    if (!BindHotkey(target_, data.keyCode, data.flags)) {
      ShowMessage("注册快捷键失败！", "错误", MB_OK | MB_ICONERROR | MB_TASKMODAL);
      return;
    }
  } else {
    ClearHotkey(target_);
  }
  *changed_ = true;
  Close();
}

LRESULT HotkeyDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: OnCreate(); return 0;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDOK) {
        OnOk();
      } else if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDCANCEL) {
        *changed_ = false;
        Close();
      }
      return 0;
    case WM_CLOSE: Close(); return 0;
    case WM_DESTROY: done_ = true; return 0;
    // The last message for the window. The member is cleared so that Run and Close no longer use
    // the handle; the local copy still serves the default handling.
    case WM_NCDESTROY: {
      HWND window = window_;
      window_ = nullptr;
      return DefWindowProcW(window, message, wParam, lParam);
    }
    default: return DefWindowProcW(window_, message, wParam, lParam);
  }
}

LRESULT CALLBACK HotkeyDialog::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* dialog = static_cast<HotkeyDialog*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    dialog->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
  }
  // Null for messages that arrive before WM_NCCREATE; they get the default handling.
  auto* dialog = reinterpret_cast<HotkeyDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!dialog) return DefWindowProcW(window, message, wParam, lParam);
  // Cut before the final message is handled, so nothing later can reach a dialog object that is
  // about to leave the stack.
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  return GuardMessage([&] { return dialog->HandleMessage(message, wParam, lParam); },
                      [&] { return DefWindowProcW(window, message, wParam, lParam); });
}
}  // namespace

bool OpenHotkeyDialog(Control& button) {
  static bool changed = false;
  static bool open = false;
  if (open) return changed;  // the owner is disabled while a dialog runs; a second one never opens
  open = true;
  // The window stores a pointer to this local object, which holds because Run destroys the window
  // before it returns.
  HotkeyDialog dialog(button);
  dialog.Run(changed);
  open = false;
  return changed;
}
