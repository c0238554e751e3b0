// The main window's controls as one table, and their creation.
#include "app/layout.h"

#include <commctrl.h>

#include <string>

#include "app/picture_box.h"
#include "board/catalogue.h"
#include "common/text.h"

namespace {
using K = ControlKind;
using F = ControlFont;
constexpr const char* kEffectGroup = "分组框10";
constexpr const char* kCustomGroup = "分组框1";

// Window-level controls, then the effect grid and the custom grid are spliced in after their boxes.
const ControlSpec kTopControls[] = {
    {"超文本浏览框1", K::Browser, nullptr, -2, -1, 475, 90, "", F::Default, true},
    {"标签4", K::Label, nullptr, 9, 98, 80, 14, "输出通道选择：", F::Default, true},
    {"组合框1", K::ComboBox, nullptr, 100, 96, 218, 20, "", F::Default, true},
    {"按钮_停止播放", K::Button, nullptr, 335, 95, 121, 32, "停止播放", F::SongBold, true},
    {"标签12", K::Label, nullptr, 9, 114, 78, 16, "输出音量大小：", F::Default, true},
    {"滑块条1", K::Trackbar, nullptr, 95, 119, 223, 16, "", F::Default, true},
    {"标签_热键", K::Label, nullptr, 312, 80, 32, 24, "", F::Default, false},
    {kEffectGroup, K::GroupBox, nullptr, 4, 138, 276, 265, "内置音效(右键设置快捷键)", F::Default, true},
};

// Effect buttons by number: column x and row of each cell of the grid.
struct GridCell { int number; int column; int row; };
const GridCell kEffectGrid[] = {
    {1, 0, 1}, {2, 1, 1}, {4, 2, 2}, {5, 2, 1}, {6, 0, 2}, {7, 1, 2}, {8, 2, 3}, {9, 1, 8},
    {10, 2, 5}, {11, 0, 3}, {12, 1, 3}, {13, 2, 4}, {14, 2, 6}, {15, 1, 6}, {16, 0, 4}, {17, 1, 4},
    {18, 1, 7}, {19, 0, 7}, {20, 0, 6}, {21, 0, 5}, {22, 1, 5}, {23, 2, 7}, {24, 0, 8}, {25, 2, 8},
};
const int kEffectColumns[] = {8, 97, 187};

const ControlSpec kCustomGroupSpec = {kCustomGroup, K::GroupBox, nullptr, 284, 138, 180, 265, "", F::Default, true};
const ControlSpec kHintSpec = {"标签16", K::Label, kCustomGroup, 9, 16, 163, 38,
                               "左键点击按钮播放声音，右键点击按钮设置音乐路径并修改按钮的名称。", F::Song, true};
const GridCell kCustomGrid[] = {{1, 0, 1}, {2, 1, 1}, {3, 1, 2}, {4, 0, 2}, {5, 1, 3}, {6, 0, 3}, {7, 1, 4}, {8, 0, 4}};
const int kCustomColumns[] = {8, 95};
const int kCustomRows[] = {60, 111, 162, 215};

const ControlSpec kBottomControls[] = {
    {"按钮3", K::Button, nullptr, 8, 412, 50, 25, "<-换肤", F::Default, true},
    {"按钮2", K::Button, nullptr, 60, 412, 50, 25, "换肤->", F::Default, true},
    {"图片框_淘宝", K::PictureBox, nullptr, 281, 414, 77, 20, "", F::Default, true},
    {"图片框_QQ", K::PictureBox, nullptr, 377, 413, 77, 22, "", F::Default, true},
};

// Names and captions of generated controls must outlive the table walk.
std::vector<std::string>& Names() {
  static std::vector<std::string> names;
  return names;
}

std::vector<ControlSpec> BuildTable() {
  std::vector<ControlSpec> table(std::begin(kTopControls), std::end(kTopControls));
  auto& names = Names();
  names.reserve(64);
  for (const GridCell& cell : kEffectGrid) {
    names.push_back("按钮_音效" + std::to_string(cell.number));
    table.push_back({names.back().c_str(), K::Button, kEffectGroup, kEffectColumns[cell.column],
                     21 + 30 * (cell.row - 1), 80, 25, EffectCaption(cell.number), F::Default, true});
  }
  table.push_back(kCustomGroupSpec);
  table.push_back(kHintSpec);
  for (const GridCell& cell : kCustomGrid) {
    names.push_back("按钮_自定义音效_" + std::to_string(cell.number));
    table.push_back({names.back().c_str(), K::Button, kCustomGroup, kCustomColumns[cell.column],
                     kCustomRows[cell.row - 1], 77, 40, "自定义", F::Default, true});
  }
  table.insert(table.end(), std::begin(kBottomControls), std::end(kBottomControls));
  return table;
}

struct WindowClassOf { const wchar_t* className; DWORD style; };

WindowClassOf ClassOf(ControlKind kind) {
  switch (kind) {
    case K::Browser: return {L"AtlAxWin", WS_CLIPCHILDREN};
    case K::Label: return {L"Static", SS_LEFTNOWORDWRAP};
    case K::ComboBox: return {L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP};
    case K::Button: return {L"Button", BS_PUSHBUTTON | WS_TABSTOP};
    case K::Trackbar: return {TRACKBAR_CLASSW, TBS_HORZ | TBS_NOTICKS | WS_TABSTOP};
    case K::GroupBox: return {L"Button", BS_GROUPBOX};
    case K::PictureBox: return {kPictureBoxClass, 0};
  }
  return {L"Static", 0};
}

// A group box paints only its frame and caption; under a parent with WS_CLIPCHILDREN nothing else paints
// its inside, so it fills its background with the parent's colour for static controls.
WNDPROC g_groupBoxProc = nullptr;
LRESULT CALLBACK GroupBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ERASEBKGND) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    HBRUSH brush = reinterpret_cast<HBRUSH>(
        SendMessageW(GetParent(box), WM_CTLCOLORSTATIC, wParam, reinterpret_cast<LPARAM>(box)));
    RECT client;
    GetClientRect(box, &client);
    FillRect(dc, &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
    return 1;
  }
  return CallWindowProcW(g_groupBoxProc, box, message, wParam, lParam);
}

HFONT FontFor(ControlFont font) {
  static HFONT songBold = nullptr, song = nullptr;
  switch (font) {
    case F::SongBold:
      if (!songBold) songBold = CreateFontW(-12, 0, 0, 0, FW_BOLD, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, L"宋体");
      return songBold;
    case F::Song:
      if (!song) song = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, L"宋体");
      return song;
    case F::Default: break;
  }
  return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}
}  // namespace

const std::vector<ControlSpec>& LayoutTable() {
  static const std::vector<ControlSpec> table = BuildTable();
  return table;
}

void CreateControls(HWND window, HINSTANCE instance) {
  auto& controls = Controls();
  const auto& table = LayoutTable();
  controls.clear();
  controls.reserve(table.size());
  for (const ControlSpec& entry : table) {
    int x = entry.x, y = entry.y;
    if (entry.parent) {
      for (const ControlSpec& box : table) {
        if (std::string(box.name) == entry.parent) { x += box.x; y += box.y; break; }
      }
    }
    WindowClassOf cls = ClassOf(entry.kind);
    int height = entry.kind == K::ComboBox ? entry.height + 180 : entry.height;  // the list drops 180 pixels
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | cls.style | (entry.visible ? WS_VISIBLE : 0);
    if (entry.kind == K::Label && entry.height >= 30) style = (style & ~SS_LEFTNOWORDWRAP) | SS_LEFT;  // wraps
    std::wstring text = entry.kind == K::Browser ? std::wstring(L"Shell.Explorer.2") : WideFromGbk(entry.caption);
    Control control;
    control.layout = &entry;
    control.name = entry.name;
    control.hwnd = CreateWindowExW(0, cls.className, text.c_str(), style, x, y, entry.width, height, window,
                                   nullptr, instance, nullptr);
    if (control.hwnd) SendMessageW(control.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(entry.font)), FALSE);
    controls.push_back(std::move(control));
  }
  for (Control& control : controls) {
    control.route = &control;
    // Group boxes go below the controls they frame: a child window created earlier stays above those
    // created after it, and a box above its buttons would paint over them.
    if (control.hwnd && control.layout->kind == K::GroupBox) {
      SetWindowPos(control.hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      g_groupBoxProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(control.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GroupBoxProc)));
    }
  }
  if (Control* slider = FindControl("滑块条1")) {
    SendMessageW(slider->hwnd, TBM_SETRANGE, FALSE, MAKELPARAM(0, 100));
  }
}
