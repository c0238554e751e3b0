// SkinH_EL.dll on live windows: skins reach the pixels, later windows are skinned too, bad skins
// change nothing, and the controls keep their behaviour.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/layout_table.h"
#include "common/text.h"

namespace {

using AttachRes = int(WINAPI*)(const unsigned char*, int, const char*, int, int, int);

// The colours that probe.she paints, one for each part of the look. They all differ, so a wrong
// pixel tells which part was painted in its place. A change to the probe skin has to be repeated
// here.
constexpr COLORREF kProbeWindow = RGB(0x20, 0x40, 0x60);
constexpr COLORREF kProbeGroup = RGB(0x30, 0x60, 0x90);
constexpr COLORREF kProbeButton = RGB(0xc0, 0x30, 0x20);
constexpr COLORREF kProbeDisabled = RGB(0x70, 0x70, 0x70);
constexpr COLORREF kProbeCombo = RGB(0x20, 0xa0, 0x40);
constexpr COLORREF kProbeChannel = RGB(0xa0, 0x20, 0xa0);
constexpr COLORREF kProbeThumb = RGB(0xe0, 0xe0, 0x20);
constexpr COLORREF kProbeEdit = RGB(0xe0, 0xf0, 0xff);
constexpr COLORREF kProbeTip = RGB(0xff, 0xff, 0xe0);

// Counts up from 101, away from the 0 that MakeBoard gives to controls nobody looks up.
enum : int {
  kButtonId = 101,
  kGroupId,
  kLabelId,
  kTrackId,
  kComboId,
  kDisabledId,
  kEditId,
  kHotkeyId,
  kOverGroupLabelId
};

std::wstring ExeDir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring s(path, n);
  return s.substr(0, s.find_last_of(L"\\/"));
}

// The build tree keeps the engine in skinengine/ and the compiled skins in skins/, two levels up.
std::wstring BuildDir() { return ExeDir() + L"\\..\\.."; }

// Gives an empty vector when the file can't be opened or read in full.
std::vector<unsigned char> ReadBytes(const std::wstring& path) {
  std::vector<unsigned char> bytes;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return bytes;
  const DWORD size = GetFileSize(f, nullptr);
  bytes.resize(size);
  DWORD got = 0;
  if (!ReadFile(f, bytes.data(), size, &got, nullptr) || got != size) bytes.clear();
  CloseHandle(f);
  return bytes;
}

// Drains the queue three times with a pause after each, so that messages which arrive as a result
// of the first ones are handled too. It takes at least about 60 ms.
void Pump() {
  for (int round = 0; round < 3; ++round) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(20);
  }
}

// Counts of what the controls reported to their parent. HostProc adds to them and SetUp sets them
// back to zero.
struct Events {
  int clicks = 0;
  int hscrolls = 0;
  int selChanges = 0;
};
Events g_events;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      // The low word carries the control's id and the high word the notification, so other
      // messages of the same control aren't counted.
      if (LOWORD(wp) == kButtonId && HIWORD(wp) == BN_CLICKED) ++g_events.clicks;
      if (LOWORD(wp) == kComboId && HIWORD(wp) == CBN_SELCHANGE) ++g_events.selChanges;
      return 0;
    // A trackbar reports its moves to the parent by this message and not by WM_COMMAND.
    case WM_HSCROLL: ++g_events.hscrolls; return 0;
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
  // For a child window the menu parameter carries the control id, which GetDlgItem later searches
  // for.
  HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  return c;
}

// A host window with one of each control the program uses, at known places.
HWND MakeHost(int x, int y) {
  // The client area is to be 400 by 260, so the frame is added around it. The pixel positions in
  // the tests are client positions and rely on this size.
  RECT rc = {0, 0, 400, 260};
  AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
  HWND w =
      CreateWindowExW(0, L"SkinTestHost", L"skin test", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, x, y, rc.right - rc.left,
                      rc.bottom - rc.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  Child(w, WC_BUTTONW, L"Play", BS_PUSHBUTTON | WS_TABSTOP, 20, 20, 100, 30, kButtonId);
  HWND group = Child(w, WC_BUTTONW, L"Group", BS_GROUPBOX, 150, 10, 220, 130, kGroupId);
  // A child of the group box, not of the host: its place counts from the box, and it has to be
  // looked up through the box as well.
  Child(group, WC_BUTTONW, L"Off", BS_PUSHBUTTON | WS_DISABLED, 20, 30, 80, 25, kDisabledId);
  // A label over the group box but not inside it, as a window laid out flat places it.
  Child(w, WC_STATICW, L"G", SS_LEFT, 270, 50, 90, 16, kOverGroupLabelId);
  Child(w, WC_STATICW, L"L", SS_LEFT, 20, 70, 100, 16, kLabelId);
  HWND track = Child(w, TRACKBAR_CLASSW, L"", TBS_HORZ | WS_TABSTOP, 20, 100, 120, 24, kTrackId);
  SendMessageW(track, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
  // ControlsKeepTheirBehaviour starts from this position and expects 51 after one key press.
  SendMessageW(track, TBM_SETPOS, TRUE, 50);
  // The height of 200 includes the list that drops down; the closed box is much lower.
  HWND combo = Child(w, WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 20, 150, 150, 200, kComboId);
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"One"));
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Two"));
  // Setting the selection by message sends no CBN_SELCHANGE, so the counter stays at zero.
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  Child(w, WC_EDITW, L"", WS_BORDER, 200, 150, 80, 22, kEditId);
  Child(w, HOTKEY_CLASSW, L"", WS_BORDER, 200, 190, 120, 22, kHotkeyId);
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  // Lets the first painting finish before a test reads pixels.
  Pump();
  return w;
}

// The tip is never shown, so tests ask for its colour by message. The caller destroys it.
HWND MakeTooltip(HWND owner) {
  return CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, GetModuleHandleW(nullptr),
                         nullptr);
}

// A window laid out as the program's main window (its layout table), for the per-skin pictures, with a
// hotkey box as the hotkey dialog shows it and the last effect button disabled to show that look too.
HWND MakeBoard() {
  // The width and height are those of the whole window, frame included, so no AdjustWindowRect is
  // applied as in MakeHost.
  HWND w =
      CreateWindowExW(0, L"SkinTestHost", L"Marabel", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, 300,
                      20, kMainWindow.width, kMainWindow.height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  for (const ControlRow& c : LayoutTable()) {
    // Turns the place in the table into a client position, which is what a child window needs.
    const ClientPoint at = ClientPlace(c);
    const std::wstring text = WideFromGbk(c.caption);
    switch (c.kind) {
      case ControlKind::Label:
        if (c.visible) Child(w, WC_STATICW, text.c_str(), SS_LEFT, at.x, at.y, c.width, c.height, 0);
        break;
      case ControlKind::Button: {
        HWND button = Child(w, WC_BUTTONW, text.c_str(), BS_PUSHBUTTON, at.x, at.y, c.width, c.height, 0);
        if (std::string(c.name) == "按钮_音效25") EnableWindow(button, FALSE);
        break;
      }
      case ControlKind::GroupBox: {
        // Below the controls it frames, as the program puts it.
        HWND box = Child(w, WC_BUTTONW, text.c_str(), BS_GROUPBOX, at.x, at.y, c.width, c.height, 0);
        SetWindowPos(box, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        break;
      }
      case ControlKind::ComboBox: {
        // The table's height isn't used, since the height given here has to leave room for the
        // list.
        HWND combo = Child(w, WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL, at.x, at.y, c.width, 200, 0);
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Speakers (Test Sink A)"));
        SendMessageW(combo, CB_SETCURSEL, 0, 0);
        break;
      }
      case ControlKind::Trackbar: {
        HWND track = Child(w, TRACKBAR_CLASSW, L"", TBS_HORZ | TBS_NOTICKS, at.x, at.y, c.width, c.height, 0);
        SendMessageW(track, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
        SendMessageW(track, TBM_SETPOS, TRUE, 70);
        break;
      }
      case ControlKind::Browser:
      case ControlKind::PictureBox: break;  // web content, not skinned
    }
  }
  HWND hotkey = Child(w, HOTKEY_CLASSW, L"", WS_BORDER, 120, 413, 140, 22, 0);
  // The key goes into the low byte and the modifiers into the high byte: Ctrl+Shift+A.
  SendMessageW(hotkey, HKM_SETHOTKEY, MAKEWORD('A', HOTKEYF_CONTROL | HOTKEYF_SHIFT), 0);
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  Pump();
  return w;
}

// Reads a pixel of `hwnd`'s client area after bringing its picture up to date.
COLORREF PixelAt(HWND hwnd, int x, int y) {
  // Paints what is already marked as out of date and marks nothing itself. After a change of skin
  // the engine must therefore have invalidated the window, or the old pixel is read.
  RedrawWindow(hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  HDC dc = GetDC(hwnd);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(hwnd, dc);
  return c;
}

// COLORREF keeps red in the lowest byte, so printing the number itself would reverse the colours.
// RGB(0x20, 0x40, 0x60) reads as "#204060" here.
std::string Hex(COLORREF c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
  return buf;
}
#define EXPECT_PIXEL(hwnd, x, y, colour) EXPECT_EQ(Hex(PixelAt(hwnd, x, y)), Hex(colour)) << "pixel " << x << "," << y

// The engine is loaded once and stays for all tests of the suite, while the host window is made
// anew for each. The skin is thus state that outlives a test, and TearDown has to take it off.
class SkinEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Looked up at run time: the test links only what the program links.
    using InitControls = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    // The bar classes include the trackbar and the tooltip.
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    if (auto init = reinterpret_cast<InitControls>(
            reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"comctl32.dll"), "InitCommonControlsEx"))))
      init(&icc);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = HostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // A system colour plus one serves as a brush. It makes the bare host show COLOR_BTNFACE, the
    // colour that tests compare with when no skin is on.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"SkinTestHost";
    RegisterClassW(&wc);
    engine_ = LoadLibraryW((BuildDir() + L"\\skinengine\\SkinH_EL.dll").c_str());
    // Falls back to the usual search path for DLLs when the build tree has none.
    if (!engine_) engine_ = LoadLibraryW(L"SkinH_EL.dll");
    if (engine_)
      attach_ = reinterpret_cast<AttachRes>(reinterpret_cast<void*>(GetProcAddress(engine_, "SkinH_AttachRes")));
    probe_ = ReadBytes(BuildDir() + L"\\skins\\probe.she");
  }

  void SetUp() override {
    // A failed assertion here skips the test body, but TearDown still runs and so has to cope with
    // null members.
    ASSERT_NE(engine_, nullptr) << "SkinH_EL.dll not found beside the build tree";
    ASSERT_NE(attach_, nullptr) << "SkinH_AttachRes is not exported under its plain name";
    ASSERT_GT(probe_.size(), 16u) << "skins/probe.she missing from the build tree";
    ASSERT_NE(GetDesktopWindow(), nullptr) << "no display";
    g_events = Events();
    host_ = MakeHost(40, 40);
    ASSERT_NE(host_, nullptr);
  }

  void TearDown() override {
    // Null data brings the system look back, so the next test doesn't start with this one's skin.
    if (attach_) attach_(nullptr, 0, "", 0, 0, 0);
    // Most tests never make the second window, and a failed SetUp may leave out the first.
    for (HWND w : {host_, second_})
      if (w) DestroyWindow(w);
    Pump();
  }

  // An empty vector becomes a null pointer, which asks for the system look. The result is nonzero
  // on success and 0 when a skin is refused; the pumping lets the repainting finish before pixels
  // are read.
  int Attach(const std::vector<unsigned char>& bytes, int hue = 0, int sat = 0, int bri = 0) {
    const int r = attach_(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()), "", hue, sat, bri);
    Pump();
    return r;
  }

  // Finds direct children of the host, so the disabled button inside the group box isn't among
  // them.
  HWND Item(int id) const { return GetDlgItem(host_, id); }

  // Pixels that show the probe skin on every kind of control of the host.
  void ExpectProbeLook(HWND host) {
    // Bare host area: the lowest control ends at 212 and the client area at 260.
    EXPECT_PIXEL(host, 5, 250, kProbeWindow);
    // Two opposite corners of the 100 by 30 button, inside the border and clear of the caption.
    EXPECT_PIXEL(GetDlgItem(host, kButtonId), 4, 4, kProbeButton);
    EXPECT_PIXEL(GetDlgItem(host, kButtonId), 95, 25, kProbeButton);
    HWND group = GetDlgItem(host, kGroupId);
    EXPECT_PIXEL(group, 200, 110, kProbeGroup);
    EXPECT_PIXEL(GetDlgItem(group, kDisabledId), 4, 4, kProbeDisabled);
    // Right of the single letter, where the label shows its background.
    EXPECT_PIXEL(GetDlgItem(host, kLabelId), 90, 8, kProbeWindow);
    // This label is a child of the host but lies over the group box. It has to take the colour of
    // what is behind it and not that of its parent.
    EXPECT_PIXEL(GetDlgItem(host, kOverGroupLabelId), 80, 8, kProbeGroup);
    EXPECT_PIXEL(GetDlgItem(host, kComboId), 4, 4, kProbeCombo);
    EXPECT_PIXEL(GetDlgItem(host, kEditId), 60, 10, kProbeEdit);
    EXPECT_PIXEL(GetDlgItem(host, kHotkeyId), 100, 10, kProbeEdit);
  }

  // Static because SetUpTestSuite fills them once, before the first test object exists.
  static HMODULE engine_;
  static AttachRes attach_;
  static std::vector<unsigned char> probe_;
  HWND host_ = nullptr;
  HWND second_ = nullptr;
};
HMODULE SkinEngine::engine_ = nullptr;
AttachRes SkinEngine::attach_ = nullptr;
std::vector<unsigned char> SkinEngine::probe_;

TEST_F(SkinEngine, SkinReachesEveryControlAndNullDataRestoresTheSystemLook) {
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // Shows that the system look was there beforehand, so the colours after Attach come from the
  // skin.
  EXPECT_PIXEL(host_, 5, 250, face);
  ASSERT_NE(Attach(probe_), 0);
  ExpectProbeLook(host_);

  HWND track = Item(kTrackId);
  RECT channel, thumb;
  // The control is asked for both places, because they depend on its size and on the system.
  SendMessageW(track, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
  SendMessageW(track, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  EXPECT_PIXEL(track, channel.left + 3, (channel.top + channel.bottom) / 2, kProbeChannel);
  EXPECT_PIXEL(track, (thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2, kProbeThumb);
  // A corner outside channel and thumb shows the window's colour.
  EXPECT_PIXEL(track, 1, 1, kProbeWindow);

  EXPECT_NE(Attach({}), 0);
  EXPECT_PIXEL(host_, 5, 250, face);
  EXPECT_PIXEL(Item(kButtonId), 4, 4, face);
  EXPECT_PIXEL(Item(kLabelId), 90, 8, face);
  // The system look of a combo box varies with the theme, so the check is just that the probe
  // colour has gone.
  EXPECT_NE(Hex(PixelAt(Item(kComboId), 4, 4)), Hex(kProbeCombo));
}

TEST_F(SkinEngine, TooltipsTakeTheSkinColoursAndGiveThemBack) {
  // One tip made before the skin and one after it, since the engine meets them in different ways:
  // as an existing window and as a new one.
  HWND before = MakeTooltip(host_);
  ASSERT_NE(Attach(probe_), 0);
  HWND after = MakeTooltip(host_);
  for (HWND tip : {before, after})
    EXPECT_EQ(Hex(static_cast<COLORREF>(SendMessageW(tip, TTM_GETTIPBKCOLOR, 0, 0))), Hex(kProbeTip));
  Attach({});
  EXPECT_EQ(Hex(static_cast<COLORREF>(SendMessageW(before, TTM_GETTIPBKCOLOR, 0, 0))), Hex(GetSysColor(COLOR_INFOBK)));
  DestroyWindow(before);
  DestroyWindow(after);
}

TEST_F(SkinEngine, WindowsCreatedLaterAreSkinned) {
  ASSERT_NE(Attach(probe_), 0);
  // Placed to the right of the first host, so that neither covers pixels the other is asked for.
  second_ = MakeHost(460, 40);
  ExpectProbeLook(second_);
}

TEST_F(SkinEngine, MalformedSkinIsRefusedAndChangesNothing) {
  // With the probe skin on first, a refusal that fell back to the system look would be noticed as
  // well.
  ASSERT_NE(Attach(probe_), 0);
  std::vector<unsigned char> bad = probe_;
  bad[0] = 'X';
  EXPECT_EQ(Attach(bad), 0) << "wrong magic";
  bad = probe_;
  // One flipped bit in the middle leaves the length and the start of the file intact, so the
  // engine has to check the contents to refuse it.
  bad[bad.size() / 2] ^= 0x40;
  EXPECT_EQ(Attach(bad), 0) << "flipped byte";
  bad.assign(probe_.begin(), probe_.begin() + static_cast<long>(probe_.size() - 1));
  EXPECT_EQ(Attach(bad), 0) << "truncated";
  // The bytes ff ff ff 7f are 0x7FFFFFFF in little-endian order, a size far beyond the 16 bytes
  // passed. It must be refused without reading or reserving that much.
  const unsigned char hugeClaim[16] = {'.', 'S', 'H', 'E', 1, 0, 1, 0, 0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0};
  EXPECT_EQ(attach_(hugeClaim, sizeof hugeClaim, "", 0, 0, 0), 0);
  EXPECT_EQ(attach_(probe_.data(), -5, "", 0, 0, 0), 0) << "negative size";
  // Forces a full repaint. Without it the old pixels could still be on screen and hide a damaged
  // skin state.
  RedrawWindow(host_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  ExpectProbeLook(host_);
}

TEST_F(SkinEngine, HueShiftRecoloursTheSkin) {
  ASSERT_NE(Attach(probe_, 180, 0, 0), 0);
  const COLORREF shifted = PixelAt(host_, 5, 250);
  EXPECT_NE(Hex(shifted), Hex(kProbeWindow));
  // The probe colour has more blue than red. Half a turn takes its hue from 210 to 30 degrees,
  // which reverses that.
  EXPECT_GT(GetRValue(shifted), GetBValue(shifted)) << "blue-grey turned towards orange";
}

TEST_F(SkinEngine, ControlsKeepTheirBehaviour) {
  ASSERT_NE(Attach(probe_), 0);
  HWND button = Item(kButtonId);
  // The button goes down and up at the same point inside it, which makes a click. The messages are
  // sent, so they don't depend on where the real pointer is.
  SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  SendMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  Pump();
  EXPECT_EQ(g_events.clicks, 1) << "mouse click";
  SetFocus(button);
  SendMessageW(button, WM_KEYDOWN, VK_SPACE, 0);
  SendMessageW(button, WM_KEYUP, VK_SPACE, 0);
  Pump();
  // The counter runs on from the mouse click, so 2 means one more.
  EXPECT_EQ(g_events.clicks, 2) << "space bar";
  EXPECT_EQ(GetFocus(), button);

  SendMessageW(button, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  EXPECT_PIXEL(button, 4, 4, RGB(0xd0, 0x50, 0x40)) << "hot";
  SendMessageW(button, WM_MOUSELEAVE, 0, 0);
  EXPECT_PIXEL(button, 4, 4, kProbeButton);
  // Shows the pressed look without causing a click.
  SendMessageW(button, BM_SETSTATE, TRUE, 0);
  EXPECT_PIXEL(button, 4, 4, RGB(0x80, 0x18, 0x10));
  SendMessageW(button, BM_SETSTATE, FALSE, 0);
  EXPECT_PIXEL(button, 4, 4, kProbeButton);

  HWND track = Item(kTrackId);
  SetFocus(track);
  SendMessageW(track, WM_KEYDOWN, VK_RIGHT, 0);
  SendMessageW(track, WM_KEYUP, VK_RIGHT, 0);
  Pump();
  // A lower bound, because a trackbar may report both the move and its end.
  EXPECT_GE(g_events.hscrolls, 1);
  EXPECT_EQ(SendMessageW(track, TBM_GETPOS, 0, 0), 51);

  HWND combo = Item(kComboId);
  SetFocus(combo);
  SendMessageW(combo, WM_KEYDOWN, VK_DOWN, 0);
  Pump();
  // With the list closed, the arrow key moves the selection from the first item to the second and
  // reports it once.
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(g_events.selChanges, 1);
  EXPECT_PIXEL(combo, 4, 4, kProbeCombo);

  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  Pump();
  // The size must be filled in before the call. The drop-down list is a window of its own, and
  // this is how its handle is found.
  COMBOBOXINFO info = {sizeof info};
  ASSERT_TRUE(GetComboBoxInfo(combo, &info));
  RECT list;
  GetClientRect(info.hwndList, &list);
  // The second item is selected by now, so the first row shows the unselected colour. The point
  // lies near the right edge, away from the text.
  EXPECT_PIXEL(info.hwndList, list.right - 3, 3, RGB(0xf0, 0xf0, 0xd0)) << "unselected item of the drop-down list";
  SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
}

// A timer callback has no parameter for the test's own data, so the results travel through
// globals.
COLORREF g_boxPixel = CLR_INVALID;
bool g_boxFound = false;

void CALLBACK ReadMessageBox(HWND, UINT, UINT_PTR id, DWORD) {
  // A timer goes on firing until it is killed, and one reading is enough.
  KillTimer(nullptr, id);
  // #32770 is the window class of system dialogs, message boxes included.
  HWND box = FindWindowW(L"#32770", L"skin box");
  if (!box) return;
  g_boxFound = true;
  RECT rc;
  GetClientRect(box, &rc);
  // Bottom left corner of the box, away from its text and its button.
  g_boxPixel = PixelAt(box, 2, rc.bottom - 2);
  // Ends the box as its OK button would, so that MessageBoxW returns to the test.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

// A message box is created by the system inside MessageBoxW; the hook must skin it as well.
TEST_F(SkinEngine, MessageBoxIsSkinned) {
  ASSERT_NE(Attach(probe_), 0);
  g_boxFound = false;
  // Has to be started before MessageBoxW, which blocks. The message loop inside the box then
  // delivers the timer.
  SetTimer(nullptr, 0, 300, ReadMessageBox);
  MessageBoxW(nullptr, L"hello", L"skin box", MB_OK | MB_TASKMODAL);
  ASSERT_TRUE(g_boxFound) << "message box not found";
  EXPECT_EQ(Hex(g_boxPixel), Hex(kProbeWindow));
}

// Applies each built-in skin; with SKIN_PREVIEW_DIR set, saves a picture of the host per skin.
TEST_F(SkinEngine, EveryBuiltInSkinAttachesAndDiffers) {
  WIN32_FIND_DATAW fd;
  // The literal is split because two question marks and a hyphen in a row form a trigraph. The
  // pattern takes names with two characters before the hyphen, which leaves probe.she out.
  HANDLE find = FindFirstFileW((BuildDir() + L"\\skins\\?"
                                             L"?-*.she")
                                   .c_str(),
                               &fd);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << "no compiled skins in the build tree";
  std::vector<std::wstring> names;
  // The first name is already in fd when the search opens, so it is stored before the next is
  // fetched.
  do names.push_back(fd.cFileName);
  while (FindNextFileW(find, &fd));
  FindClose(find);
  EXPECT_EQ(names.size(), 33u);
  char dir[MAX_PATH] = "";
  const bool save = GetEnvironmentVariableA("SKIN_PREVIEW_DIR", dir, MAX_PATH) > 0;
  // One window serves for all pictures: each Attach gives it the next skin.
  if (save) second_ = MakeBoard();
  // No real colour has this value, so the first skin passes the comparison.
  COLORREF previous = CLR_INVALID;
  for (const std::wstring& name : names) {
    ASSERT_NE(Attach(ReadBytes(BuildDir() + L"\\skins\\" + name)), 0) << "refused";
    const COLORREF button = PixelAt(Item(kButtonId), 50, 3);
    // Compares neighbours in the listing, so two equal skins further apart aren't noticed.
    EXPECT_NE(button, previous) << "skin looks like the one before it";
    previous = button;
    if (!save) continue;
    RedrawWindow(second_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT rc;
    GetClientRect(second_, &rc);
    HDC wdc = GetDC(second_);
    HDC mem = CreateCompatibleDC(wdc);
    BITMAPINFO bi = {};
    // A positive height means rows from bottom to top, the order a BMP file has, so the bits can
    // be written out unchanged.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), rc.right, rc.bottom, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(wdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, rc.right, rc.bottom, wdc, 0, 0, SRCCOPY);
    // GDI may still be holding drawing calls back, and the bits are read directly from memory
    // below.
    GdiFlush();
    // Rows are padded to a multiple of four bytes: 401 pixels take 1203 bytes and are stored in
    // 1204.
    const DWORD stride = ((rc.right * 3 + 3) & ~3u), size = stride * rc.bottom;
    // 0x4D42 puts the letters BM at the start of the file. The last field is where the pixels
    // begin, right after the two headers.
    BITMAPFILEHEADER fh = {0x4D42, static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader + size), 0, 0,
                           static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader)};
    // Drops the four characters of ".she". The name is narrowed character by character, which
    // suits plain ASCII names.
    const std::string path = std::string(dir) + "\\" + std::string(name.begin(), name.end() - 4) + ".bmp";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(&fh, sizeof fh, 1, f);
      std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
      std::fwrite(bits, size, 1, f);
      std::fclose(f);
    }
    // The bitmap has to leave the device context before it can be deleted.
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(second_, wdc);
  }
}

}  // namespace
