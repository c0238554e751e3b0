// marabel-driver: drives Marabel from outside, the way a user and the system would.
//
// Usage:   marabel-driver.exe [--pid N] [--timeout MS] COMMAND ARGS...
//          marabel-driver.exe serve        (one command per stdin line, arguments separated by TABs)
//
// Every command prints exactly one JSON object on one line (UTF-8) on stdout. On failure the CLI
// prints the message on stderr and exits with 1 (2 for bad usage); in serve mode the answer line is
// {"error": "..."} and the driver goes on with the next line. "--pid N" restricts window searches to
// Marabel's process N; "--timeout MS" bounds every wait (default 5000). In serve mode both options
// may lead any line.
//
// Window (WIN): "main" (class MarabelMainWindow), a handle "0x1A2B", or "class=NAME" and/or
// "title=TEXT" joined by ";" (for example "class=#32770;title=信息：").
// Control (CTRL), searched among all descendants of the main window (or of "in=WIN;..."):
// a handle "0x1A2B", "#N" (index in the "controls" listing), "text=TEXT" (caption, "&" ignored),
// "id=N", optionally "class=NAME;text=TEXT" and "in=WIN-HANDLE".
//
// Commands (see tests/e2e/README.md for the answers):
//   wait-window [WIN] [visible]        wait until the window exists (and is visible); its info
//   wait-gone WIN                      wait until the window no longer exists
//   window WIN                         caption, outer rect, client rect, visible, minimised, styles
//   controls [WIN]                     every descendant: class, text, rect in the main window's client
//                                      coordinates, visible, enabled, hwnd, id, parent
//   windows [all]                      top-level windows of the process with their children's texts
//   click CTRL                         PostMessage BM_CLICK
//   rdown CTRL / rup CTRL / rclick CTRL   post WM_RBUTTONDOWN / WM_RBUTTONUP / both
//   ldown CTRL / lup CTRL              post WM_LBUTTONDOWN / WM_LBUTTONUP (picture boxes)
//   trackbar CTRL POS [CODES]          TBM_SETPOS, then WM_HSCROLL to the parent for each code of the
//                                      comma list (thumbtrack, thumbposition, endtrack, none; default
//                                      thumbtrack,endtrack)
//   trackbar-get CTRL                  position and range
//   combo-items CTRL                   items, item data and the selection
//   combo-select CTRL INDEX            CB_SETCURSEL, then post WM_COMMAND CBN_SELCHANGE to the parent
//   tray MOUSEMSG [X,Y]                post WM_TRAY_NOTIFY (0x8064, wParam 100) to the main window;
//                                      MOUSEMSG: dblclk, lup, ldown, rup, rdown, contextmenu or a
//                                      number; X,Y first moves the cursor there
//   keys COMBO...                      SendInput, e.g. ctrl+shift+a alt+f1 esc
//   focus WIN                          SetForegroundWindow
//   esc [CTRL|WIN]                     post WM_KEYDOWN/WM_KEYUP VK_ESCAPE (default: the focused window
//                                      of Marabel's GUI thread)
//   post WIN MSG WPARAM LPARAM         PostMessage (numbers decimal or 0x..)
//   send WIN MSG WPARAM LPARAM         SendMessageTimeout; answers the result
//   syscommand WIN close|minimize|restore|maximize   post WM_SYSCOMMAND
//   press WIN TEXT|id=N                post BM_CLICK to the button of that text or id in the window
//   set-text WIN|CTRL TEXT             WM_SETTEXT
//   get-text WIN|CTRL                  WM_GETTEXT
//   menu                               the open popup menu ("#32768") of the process: its window, its
//                                      item count and, when readable from here, its items
//   menu-choose INDEX|TEXT             choose an item of the open popup menu (keyboard)
//   menu-dismiss [X,Y]                 click outside the menu (default 2,2 of the screen)
//   tooltip CTRL                       text of the control's tool in the process's tooltip windows
//   tooltips [PID]                     every tool of every tooltip window of a process
//   hover CTRL                         move the cursor over the control; the text of the tooltip
//                                      that shows
//   tray-icons                         icons of the notification area (tools of the shell's tray)
//   pixels WIN X,Y...                  colours "#rrggbb" at client points of the window (screen)
//   window-at WIN X,Y...               the window a click at these client points of WIN would reach
//                                      (WindowFromPoint): hwnd, class, text for each point
//   process [PID]                      handle count, working set, peak working set, exit state
//   wait-exit PID                      wait for the process to end; its exit code
//   hotkey-free COMBO                  whether RegisterHotKey succeeds for it here (released again)
//   watch-shutdown WIN COMBO...        puts a child window of the driver's into WIN; when WIN is being
//                                      destroyed (after the program's own shutdown steps, while its
//                                      process still runs and the window still exists), records the
//                                      tray's tools and whether each COMBO is free
//   watch-shutdown-result              what the watcher recorded: {"seen", "tools", "free": {COMBO: bool}}
//   tray-delete WIN ID                 Shell_NotifyIcon NIM_DELETE of icon ID of WIN (as a shell that
//                                      restarts loses every icon)
//   broadcast NAME                     RegisterWindowMessage(NAME) posted to every top-level window, as
//                                      a restarted shell does with "TaskbarCreated"; answers the number
//   gui-resources PID                  GetGuiResources: GDI and USER objects of the process
//   gdi-objects PID                    GDI objects in use in the process, counted in its GDI handle
//                                      table (the PEB's GdiSharedHandleTable, as Wine keeps it), and
//                                      its windows (top-level and child, shown or not)
//   cursor [X,Y]                       move the cursor (and answer its position)
//   click-at X,Y [right]               SendInput mouse click at a screen point
//   launch EXE [NAME=VALUE...]         start a program with these environment variables changed (for
//                                      example TEMP=C:\\t\\1 TMP=C:\\t\\1); answers its pid. The driver keeps
//                                      the process handle, so wait-exit works after the process ended
//   kill PID                           TerminateProcess (exit code 9)
//   file-attrs PATH                    GetFileAttributesW of a Windows path (exists, hidden, readonly)
//   set-file-attrs PATH N              SetFileAttributesW
//   sleep MS
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr UINT kTrayNotify = 0x8064;
constexpr UINT kTrayIconId = 100;
constexpr wchar_t kMainClass[] = L"MarabelMainWindow";

struct Failure : std::runtime_error {
  int code;
  Failure(const std::string& message, int exitCode = 1) : std::runtime_error(message), code(exitCode) {}
};

struct Options {
  DWORD pid = 0;
  DWORD timeout = 5000;
};
Options g_options;

// ---------------------------------------------------------------- text and JSON

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}
std::string Quote(const std::wstring& w) { return Quote(Utf8(w)); }

// A JSON object built field by field.
class Json {
 public:
  Json& Raw(const char* key, const std::string& raw) {
    if (!body_.empty()) body_ += ",";
    body_ += Quote(std::string(key)) + ":" + raw;
    return *this;
  }
  Json& Str(const char* key, const std::wstring& v) { return Raw(key, Quote(v)); }
  Json& Str(const char* key, const std::string& v) { return Raw(key, Quote(v)); }
  Json& Int(const char* key, long long v) { return Raw(key, std::to_string(v)); }
  Json& Bool(const char* key, bool v) { return Raw(key, v ? "true" : "false"); }
  Json& Hwnd(const char* key, HWND h) { return Raw(key, std::to_string(reinterpret_cast<uintptr_t>(h))); }
  Json& Rect(const char* key, const RECT& r) {
    return Raw(key, "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
                        "," + std::to_string(r.bottom) + "]");
  }
  std::string Text() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

std::string Array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

// ---------------------------------------------------------------- parsing

long long Number(const std::wstring& text) {
  if (text.empty()) throw Failure("expected a number, got nothing", 2);
  wchar_t* end = nullptr;
  long long v = std::wcstoll(text.c_str(), &end, 0);
  if (!end || *end) throw Failure("not a number: " + Utf8(text), 2);
  return v;
}

POINT Point(const std::wstring& text) {
  size_t comma = text.find(L',');
  if (comma == std::wstring::npos) throw Failure("expected X,Y: " + Utf8(text), 2);
  return POINT{static_cast<LONG>(Number(text.substr(0, comma))), static_cast<LONG>(Number(text.substr(comma + 1)))};
}

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

bool StartsWith(const std::wstring& s, const std::wstring& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// "a=1;b=2" → pairs. A text without "=" is returned under the key "".
std::vector<std::pair<std::wstring, std::wstring>> Pairs(const std::wstring& selector) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  size_t start = 0;
  while (start <= selector.size()) {
    size_t end = selector.find(L';', start);
    if (end == std::wstring::npos) end = selector.size();
    std::wstring part = selector.substr(start, end - start);
    size_t eq = part.find(L'=');
    if (eq == std::wstring::npos) out.emplace_back(L"", part);
    else out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

// ---------------------------------------------------------------- windows

std::wstring ClassName(HWND h) {
  wchar_t buf[256] = {};
  GetClassNameW(h, buf, 256);
  return buf;
}

// The text of a window of any process: WM_GETTEXT is marshalled across processes.
std::wstring WindowText(HWND h) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
  std::wstring buf(length + 2, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG, 2000,
                           &got))
    return {};
  buf.resize(wcsnlen(buf.c_str(), buf.size()));
  return buf;
}

DWORD WindowPid(HWND h) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return pid;
}

BOOL CALLBACK CollectWindow(HWND h, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
  return TRUE;
}

std::vector<HWND> TopWindows() {
  std::vector<HWND> all;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&all));
  return all;
}

std::vector<HWND> Descendants(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(parent, CollectWindow, reinterpret_cast<LPARAM>(&all));
  return all;
}

std::wstring StripAmp(const std::wstring& s) {
  std::wstring out;
  for (wchar_t c : s) if (c != L'&') out += c;
  return out;
}

HWND ParseHandle(const std::wstring& s) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::wcstoull(s.c_str(), nullptr, 16)));
}

bool InPid(HWND h) { return !g_options.pid || WindowPid(h) == g_options.pid; }

// Finds a top-level window; null when none matches.
HWND FindTop(const std::wstring& selector) {
  if (StartsWith(selector, L"0x")) {
    HWND h = ParseHandle(selector);
    return IsWindow(h) ? h : nullptr;
  }
  std::wstring cls, title;
  bool visibleOnly = false;
  if (selector.empty() || selector == L"main") {
    cls = kMainClass;
  } else {
    for (auto& [k, v] : Pairs(selector)) {
      if (k == L"class") cls = v;
      else if (k == L"title") title = v;
      else if (k == L"visible") visibleOnly = v != L"0";
      else throw Failure("bad window: " + Utf8(selector), 2);
    }
  }
  for (HWND h : TopWindows()) {
    if (!InPid(h)) continue;
    if (!cls.empty() && ClassName(h) != cls) continue;
    if (!title.empty() && WindowText(h) != title) continue;
    if (visibleOnly && !IsWindowVisible(h)) continue;
    return h;
  }
  return nullptr;
}

HWND RequireTop(const std::wstring& selector) {
  HWND h = FindTop(selector);
  if (!h) throw Failure("no window " + Utf8(selector.empty() ? L"main" : selector));
  return h;
}

HWND FindControl(const std::wstring& selector) {
  if (StartsWith(selector, L"0x")) {
    HWND h = ParseHandle(selector);
    if (!IsWindow(h)) throw Failure("no window " + Utf8(selector));
    return h;
  }
  std::wstring cls, text, in;
  long long index = -1, id = -1;
  if (StartsWith(selector, L"#")) {
    index = Number(selector.substr(1));
  } else {
    for (auto& [k, v] : Pairs(selector)) {
      if (k == L"class") cls = v;
      else if (k == L"text") text = v;
      else if (k == L"id") id = Number(v);
      else if (k == L"in") in = v;
      else if (k == L"index") index = Number(v);
      else throw Failure("bad control: " + Utf8(selector), 2);
    }
  }
  HWND root = RequireTop(in.empty() ? L"main" : in);
  std::vector<HWND> all = Descendants(root);
  if (index >= 0) {
    if (index >= static_cast<long long>(all.size())) throw Failure("no control " + Utf8(selector));
    return all[index];
  }
  for (HWND h : all) {
    if (!cls.empty() && Lower(ClassName(h)) != Lower(cls)) continue;
    if (id >= 0 && GetDlgCtrlID(h) != id) continue;
    if (!text.empty() && StripAmp(WindowText(h)) != StripAmp(text)) continue;
    return h;
  }
  throw Failure("no control " + Utf8(selector));
}

// A window or a control: handles and "main"/"class=" go to windows, the rest to controls.
HWND FindAny(const std::wstring& selector) {
  if (StartsWith(selector, L"0x") || selector == L"main" || StartsWith(selector, L"class=") || StartsWith(selector, L"title=")) {
    HWND h = FindTop(selector);
    if (h) return h;
  }
  return FindControl(selector);
}

template <typename F>
bool WaitFor(F&& condition) {
  DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    if (GetTickCount() - start > g_options.timeout) return false;
    Sleep(20);
  }
}

Json WindowInfo(HWND h) {
  Json j;
  RECT outer = {}, client = {};
  GetWindowRect(h, &outer);
  GetClientRect(h, &client);
  POINT origin = {0, 0};
  ClientToScreen(h, &origin);
  j.Hwnd("hwnd", h).Int("pid", WindowPid(h)).Str("class", ClassName(h)).Str("title", WindowText(h));
  j.Rect("rect", outer).Raw("client", "[" + std::to_string(origin.x) + "," + std::to_string(origin.y) + "," +
                                          std::to_string(client.right) + "," + std::to_string(client.bottom) + "]");
  LONG style = GetWindowLongW(h, GWL_STYLE), exstyle = GetWindowLongW(h, GWL_EXSTYLE);
  j.Bool("exists", IsWindow(h)).Bool("visible", IsWindowVisible(h)).Bool("minimised", IsIconic(h));
  j.Bool("maximised", IsZoomed(h)).Bool("enabled", IsWindowEnabled(h));
  j.Int("style", static_cast<DWORD>(style)).Int("exstyle", static_cast<DWORD>(exstyle));
  j.Hwnd("owner", GetWindow(h, GW_OWNER)).Bool("foreground", GetForegroundWindow() == h);
  return j;
}

Json ControlInfo(HWND h, HWND root, int index) {
  RECT r = {};
  GetWindowRect(h, &r);
  MapWindowPoints(nullptr, root, reinterpret_cast<POINT*>(&r), 2);
  Json j;
  j.Int("index", index).Hwnd("hwnd", h).Str("class", ClassName(h)).Str("text", WindowText(h));
  j.Raw("rect", "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right - r.left) +
                    "," + std::to_string(r.bottom - r.top) + "]");
  LONG style = GetWindowLongW(h, GWL_STYLE);
  j.Bool("visible", IsWindowVisible(h)).Bool("ws_visible", (style & WS_VISIBLE) != 0);
  j.Bool("enabled", IsWindowEnabled(h)).Int("id", GetDlgCtrlID(h)).Hwnd("parent", GetParent(h));
  j.Int("style", static_cast<DWORD>(style));
  return j;
}

std::string ChildrenArray(HWND root) {
  std::vector<std::string> items;
  int i = 0;
  for (HWND h : Descendants(root)) items.push_back(ControlInfo(h, root, i++).Text());
  return Array(items);
}

HWND MainWindow() { return RequireTop(L"main"); }

// ---------------------------------------------------------------- input

void PostOrFail(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (!PostMessageW(h, msg, w, l)) throw Failure("PostMessage failed: " + std::to_string(GetLastError()));
}

LRESULT SendOrFail(HWND h, UINT msg, WPARAM w, LPARAM l) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(h, msg, w, l, SMTO_ABORTIFHUNG, g_options.timeout, &result))
    throw Failure("SendMessage timed out or failed: " + std::to_string(GetLastError()));
  return static_cast<LRESULT>(result);
}

LPARAM CentreOf(HWND h) {
  RECT r = {};
  GetClientRect(h, &r);
  return MAKELPARAM(r.right / 2, r.bottom / 2);
}

struct KeyCombo { std::vector<WORD> modifiers; WORD key = 0; };

WORD KeyCode(const std::wstring& name) {
  struct Named { const wchar_t* name; WORD vk; };
  static const Named named[] = {
      {L"esc", VK_ESCAPE}, {L"escape", VK_ESCAPE}, {L"enter", VK_RETURN}, {L"return", VK_RETURN},
      {L"space", VK_SPACE}, {L"tab", VK_TAB}, {L"backspace", VK_BACK}, {L"delete", VK_DELETE}, {L"del", VK_DELETE},
      {L"insert", VK_INSERT}, {L"ins", VK_INSERT}, {L"home", VK_HOME}, {L"end", VK_END}, {L"pgup", VK_PRIOR},
      {L"pgdn", VK_NEXT}, {L"up", VK_UP}, {L"down", VK_DOWN}, {L"left", VK_LEFT}, {L"right", VK_RIGHT},
      {L"pause", VK_PAUSE}, {L"ctrl", VK_CONTROL}, {L"control", VK_CONTROL}, {L"shift", VK_SHIFT},
      {L"alt", VK_MENU}, {L"win", VK_LWIN}};
  std::wstring n = Lower(name);
  for (const Named& k : named) if (n == k.name) return k.vk;
  if (n.size() == 1 && std::iswalnum(n[0])) return static_cast<WORD>(std::towupper(n[0]));
  if (n.size() >= 2 && n[0] == L'f' && std::iswdigit(n[1])) {
    long long f = Number(n.substr(1));
    if (f >= 1 && f <= 24) return static_cast<WORD>(VK_F1 + f - 1);
  }
  if (StartsWith(n, L"numpad") && n.size() == 7 && std::iswdigit(n[6])) return static_cast<WORD>(VK_NUMPAD0 + n[6] - L'0');
  if (StartsWith(n, L"vk")) return static_cast<WORD>(Number(n.substr(2)));
  throw Failure("unknown key: " + Utf8(name), 2);
}

KeyCombo ParseCombo(const std::wstring& text) {
  KeyCombo combo;
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    size_t plus = text.find(L'+', start);
    parts.push_back(text.substr(start, plus == std::wstring::npos ? std::wstring::npos : plus - start));
    if (plus == std::wstring::npos) break;
    start = plus + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    WORD vk = KeyCode(parts[i]);
    bool modifier = vk == VK_CONTROL || vk == VK_SHIFT || vk == VK_MENU || vk == VK_LWIN;
    if (i + 1 < parts.size()) {
      if (!modifier) throw Failure("not a modifier: " + Utf8(parts[i]), 2);
      combo.modifiers.push_back(vk);
    } else {
      combo.key = vk;
    }
  }
  return combo;
}

INPUT KeyInput(WORD vk, bool up) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  bool extended = vk == VK_DELETE || vk == VK_INSERT || vk == VK_HOME || vk == VK_END || vk == VK_PRIOR ||
                  vk == VK_NEXT || vk == VK_UP || vk == VK_DOWN || vk == VK_LEFT || vk == VK_RIGHT;
  in.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
  return in;
}

void SendCombo(const KeyCombo& combo) {
  std::vector<INPUT> inputs;
  for (WORD m : combo.modifiers) inputs.push_back(KeyInput(m, false));
  inputs.push_back(KeyInput(combo.key, false));
  inputs.push_back(KeyInput(combo.key, true));
  for (auto it = combo.modifiers.rbegin(); it != combo.modifiers.rend(); ++it) inputs.push_back(KeyInput(*it, true));
  UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  if (sent != inputs.size()) throw Failure("SendInput sent " + std::to_string(sent) + " of " + std::to_string(inputs.size()));
}

UINT HotkeyModifiers(const KeyCombo& combo) {
  UINT mods = 0;
  for (WORD m : combo.modifiers) {
    if (m == VK_CONTROL) mods |= MOD_CONTROL;
    if (m == VK_SHIFT) mods |= MOD_SHIFT;
    if (m == VK_MENU) mods |= MOD_ALT;
    if (m == VK_LWIN) mods |= MOD_WIN;
  }
  return mods;
}

// Moves the cursor through the input path (SetCursorPos alone does not always take under Wine).
void MoveCursor(POINT p) {
  SetCursorPos(p.x, p.y);
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dx = static_cast<LONG>((p.x * 65536LL + GetSystemMetrics(SM_CXSCREEN) / 2) / GetSystemMetrics(SM_CXSCREEN));
  in.mi.dy = static_cast<LONG>((p.y * 65536LL + GetSystemMetrics(SM_CYSCREEN) / 2) / GetSystemMetrics(SM_CYSCREEN));
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof in);
  for (int i = 0; i < 50; ++i) {
    POINT now;
    GetCursorPos(&now);
    if (now.x == p.x && now.y == p.y) return;
    Sleep(10);
  }
}

void MouseClickAt(POINT p, bool right) {
  MoveCursor(p);
  INPUT in[3] = {};
  for (auto& i : in) i.type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE;  // a relative move of 0 makes the position known to the input path
  in[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  SendInput(3, in, sizeof(INPUT));
}

// ---------------------------------------------------------------- remote memory (tooltips)

// A block of memory inside another process, for messages whose pointers are not marshalled.
class RemoteBlock {
 public:
  RemoteBlock(DWORD pid, size_t size) : size_(size) {
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION,
                           FALSE, pid);
    if (!process_) throw Failure("cannot open process " + std::to_string(pid));
    base_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    if (!base_) {
      CloseHandle(process_);
      throw Failure("cannot allocate in process " + std::to_string(pid));
    }
  }
  ~RemoteBlock() {
    VirtualFreeEx(process_, base_, 0, MEM_RELEASE);
    CloseHandle(process_);
  }
  RemoteBlock(const RemoteBlock&) = delete;
  RemoteBlock& operator=(const RemoteBlock&) = delete;
  char* At(size_t offset) const { return base_ + offset; }
  void Write(size_t offset, const void* data, size_t n) { WriteProcessMemory(process_, base_ + offset, data, n, nullptr); }
  void Read(size_t offset, void* data, size_t n) const { ReadProcessMemory(process_, base_ + offset, data, n, nullptr); }

 private:
  HANDLE process_ = nullptr;
  char* base_ = nullptr;
  size_t size_;
};

struct Tool { HWND tooltip; HWND hwnd; UINT_PTR id; UINT flags; RECT rect; std::wstring text; };

std::vector<Tool> ToolsOf(HWND tooltip) {
  std::vector<Tool> tools;
  DWORD_PTR count = 0;
  if (!SendMessageTimeoutW(tooltip, TTM_GETTOOLCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count)) return tools;
  constexpr size_t kTextChars = 1024;
  RemoteBlock block(WindowPid(tooltip), sizeof(TTTOOLINFOW) + kTextChars * sizeof(wchar_t));
  for (DWORD_PTR i = 0; i < count; ++i) {
    TTTOOLINFOW info = {};
    info.cbSize = sizeof info;
    block.Write(0, &info, sizeof info);
    DWORD_PTR ok = 0;
    if (!SendMessageTimeoutW(tooltip, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(block.At(0)), SMTO_ABORTIFHUNG, 2000,
                             &ok) || !ok)
      continue;
    block.Read(0, &info, sizeof info);
    Tool tool{tooltip, info.hwnd, info.uId, info.uFlags, info.rect, {}};
    // Ask for the text into our own buffer in the process.
    TTTOOLINFOW query = {};
    query.cbSize = sizeof query;
    query.hwnd = info.hwnd;
    query.uId = info.uId;
    query.lpszText = reinterpret_cast<LPWSTR>(block.At(sizeof(TTTOOLINFOW)));
    wchar_t zero = 0;
    block.Write(sizeof(TTTOOLINFOW), &zero, sizeof zero);
    block.Write(0, &query, sizeof query);
    SendMessageTimeoutW(tooltip, TTM_GETTEXTW, kTextChars, reinterpret_cast<LPARAM>(block.At(0)), SMTO_ABORTIFHUNG, 2000,
                        &ok);
    std::wstring text(kTextChars, L'\0');
    block.Read(sizeof(TTTOOLINFOW), text.data(), kTextChars * sizeof(wchar_t));
    text.resize(wcsnlen(text.c_str(), kTextChars));
    tool.text = text;
    tools.push_back(tool);
  }
  return tools;
}

std::vector<HWND> TooltipWindows(DWORD pid) {
  std::vector<HWND> out;
  for (HWND h : TopWindows()) {
    if (pid && WindowPid(h) != pid) continue;
    if (Lower(ClassName(h)) == L"tooltips_class32") out.push_back(h);
  }
  return out;
}

std::string ToolJson(const Tool& t) {
  Json j;
  j.Hwnd("tooltip", t.tooltip).Hwnd("hwnd", t.hwnd).Raw("id", std::to_string(t.id)).Int("flags", t.flags);
  j.Rect("rect", t.rect).Str("text", t.text);
  return j.Text();
}

// ---------------------------------------------------------------- popup menus

HWND OpenMenuWindow() {
  for (HWND h : TopWindows()) {
    if (ClassName(h) == L"#32768" && IsWindowVisible(h) && InPid(h)) return h;
  }
  return nullptr;
}

struct MenuItem { std::wstring text; UINT id; UINT state; UINT type; };

// Items of a menu; a menu of another process may not be readable here, then the list is empty.
std::vector<MenuItem> MenuItems(HMENU menu) {
  std::vector<MenuItem> items;
  int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[512] = {};
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE | MIIM_FTYPE;
    info.dwTypeData = text;
    info.cch = 511;
    if (!GetMenuItemInfoW(menu, i, TRUE, &info)) continue;
    items.push_back({text, info.wID, info.fState, info.fType});
  }
  return items;
}

// The item count of a menu of another process. Menus are not readable across processes under Wine,
// so GetMenuItemCount runs in the owner as a thread (user32 sits at the same address in processes of
// the same bitness); -1 when that is not possible.
int RemoteMenuItemCount(DWORD pid, HMENU menu) {
  int local = GetMenuItemCount(menu);
  if (local >= 0) return local;
  HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                   PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pid);
  if (!process) return -1;
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetMenuItemCount")));
  HANDLE thread = CreateRemoteThread(process, nullptr, 0, routine, menu, 0, nullptr);
  DWORD code = static_cast<DWORD>(-1);
  if (thread) {
    if (WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0) GetExitCodeThread(thread, &code);
    CloseHandle(thread);
  }
  CloseHandle(process);
  return static_cast<int>(code);
}

// ---------------------------------------------------------------- commands

using Args = std::vector<std::wstring>;

const std::wstring& Arg(const Args& a, size_t i, const char* what) {
  if (i >= a.size()) throw Failure(std::string("missing argument: ") + what, 2);
  return a[i];
}

UINT TrayMouseMessage(const std::wstring& name) {
  std::wstring n = Lower(name);
  if (n == L"dblclk" || n == L"ldblclk") return WM_LBUTTONDBLCLK;
  if (n == L"lup") return WM_LBUTTONUP;
  if (n == L"ldown") return WM_LBUTTONDOWN;
  if (n == L"rup") return WM_RBUTTONUP;
  if (n == L"rdown") return WM_RBUTTONDOWN;
  if (n == L"contextmenu") return WM_CONTEXTMENU;
  if (n == L"move") return WM_MOUSEMOVE;
  return static_cast<UINT>(Number(n));
}

WPARAM ScrollCode(const std::wstring& name) {
  std::wstring n = Lower(name);
  if (n == L"thumbtrack") return SB_THUMBTRACK;
  if (n == L"thumbposition") return SB_THUMBPOSITION;
  if (n == L"endtrack") return TB_ENDTRACK;
  if (n == L"lineup") return TB_LINEUP;
  if (n == L"linedown") return TB_LINEDOWN;
  if (n == L"pageup") return TB_PAGEUP;
  if (n == L"pagedown") return TB_PAGEDOWN;
  return static_cast<WPARAM>(Number(n));
}

HANDLE OpenPid(DWORD pid, DWORD access);

std::string ProcessInfo(DWORD pid) {
  HANDLE p = OpenPid(pid, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE);
  Json j;
  j.Int("pid", pid);
  DWORD handles = 0;
  if (GetProcessHandleCount(p, &handles)) j.Int("handles", handles);
  PROCESS_MEMORY_COUNTERS mem = {};
  mem.cb = sizeof mem;
  if (GetProcessMemoryInfo(p, &mem, sizeof mem)) {
    j.Int("working_set", static_cast<long long>(mem.WorkingSetSize));
    j.Int("peak_working_set", static_cast<long long>(mem.PeakWorkingSetSize));
    j.Int("pagefile", static_cast<long long>(mem.PagefileUsage));
  }
  DWORD code = 0;
  GetExitCodeProcess(p, &code);
  j.Bool("running", code == STILL_ACTIVE);
  if (code != STILL_ACTIVE) j.Int("exit_code", code);
  CloseHandle(p);
  return j.Text();
}

// Handles of the processes started by "launch", so that their exit codes stay readable.
std::map<DWORD, HANDLE>& Launched() {
  static std::map<DWORD, HANDLE> launched;
  return launched;
}

HANDLE OpenPid(DWORD pid, DWORD access) {
  auto it = Launched().find(pid);
  if (it != Launched().end()) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), it->second, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    if (copy) return copy;
  }
  HANDLE p = OpenProcess(access, FALSE, pid);
  if (!p) throw Failure("cannot open process " + std::to_string(pid));
  return p;
}

// The current environment with NAME=VALUE pairs replaced or added (names compared without case).
std::wstring EnvironmentWith(const Args& a, size_t first) {
  std::vector<std::wstring> vars;
  wchar_t* block = GetEnvironmentStringsW();
  for (wchar_t* p = block; *p; p += wcslen(p) + 1) vars.emplace_back(p);
  FreeEnvironmentStringsW(block);
  for (size_t i = first; i < a.size(); ++i) {
    size_t eq = a[i].find(L'=');
    if (eq == std::wstring::npos || eq == 0) throw Failure("expected NAME=VALUE: " + Utf8(a[i]), 2);
    std::wstring name = Lower(a[i].substr(0, eq + 1));
    bool replaced = false;
    for (auto& v : vars) {
      if (Lower(v.substr(0, name.size())) == name) { v = a[i]; replaced = true; }
    }
    if (!replaced) vars.push_back(a[i]);
  }
  std::wstring out;
  for (auto& v : vars) { out += v; out.push_back(L'\0'); }
  out.push_back(L'\0');
  return out;
}

DWORD PidArg(const Args& a, size_t i) {
  if (i < a.size()) return static_cast<DWORD>(Number(a[i]));
  if (g_options.pid) return g_options.pid;
  return WindowPid(MainWindow());
}

// The notification area's tools (one per icon, text = the icon's tip) as a JSON array.
std::string TrayToolsArray() {
  std::vector<std::string> items;
  for (HWND tray : TopWindows()) {
    if (ClassName(tray) != L"Shell_TrayWnd") continue;
    for (HWND tip : TooltipWindows(WindowPid(tray))) for (const Tool& t : ToolsOf(tip)) items.push_back(ToolJson(t));
  }
  return Array(items);
}

bool HotkeyFree(const KeyCombo& combo) {
  constexpr int kProbeId = 0xB01;
  bool free = RegisterHotKey(nullptr, kProbeId, HotkeyModifiers(combo), combo.key) != FALSE;
  if (free) UnregisterHotKey(nullptr, kProbeId);
  return free;
}

// The shutdown watcher: a child window of the driver's inside the program's window. The program's
// DestroyWindow sends it WM_DESTROY and waits for the answer, so what the watcher sees is the state
// after the program's own shutdown steps and before the window and the process are gone.
struct ShutdownWatch {
  HWND target = nullptr;
  std::vector<std::wstring> combos;
  std::string result;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool created = false;
};
ShutdownWatch* g_watch = nullptr;

LRESULT CALLBACK WatchProc(HWND h, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY && g_watch && WaitForSingleObject(g_watch->seen, 0) != WAIT_OBJECT_0) {
    std::vector<std::string> free;
    for (const std::wstring& c : g_watch->combos) free.push_back("\"" + Utf8(c) + "\": " + (HotkeyFree(ParseCombo(c)) ? "true" : "false"));
    std::string object = "{";
    for (size_t i = 0; i < free.size(); ++i) object += (i ? ", " : "") + free[i];
    object += "}";
    g_watch->result = Json().Bool("seen", true).Bool("target_exists", IsWindow(g_watch->target) != FALSE)
                          .Raw("tools", TrayToolsArray()).Raw("free", object).Text();
    SetEvent(g_watch->seen);
  }
  return DefWindowProcW(h, message, w, l);
}

DWORD WINAPI WatchThread(void*) {
  WNDCLASSW cls = {};
  cls.lpfnWndProc = WatchProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"MarabelDriverShutdownWatch";
  RegisterClassW(&cls);
  HWND child = CreateWindowExW(0, cls.lpszClassName, L"", WS_CHILD, 0, 0, 1, 1, g_watch->target, nullptr,
                               cls.hInstance, nullptr);
  g_watch->created = child != nullptr;
  SetEvent(g_watch->ready);
  if (!child) return 0;
  MSG msg;
  while (WaitForSingleObject(g_watch->seen, 0) != WAIT_OBJECT_0 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
  }
  return 0;
}

// The process's GDI handle table holds 0x10000 entries of 24 bytes (Object, Owner, Unique, Type,
// Flags, UserPointer); an entry in use has a non-zero Type. Wine fills it per process.
int CountGdiObjects(DWORD pid) {
  using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  HANDLE p = OpenPid(pid, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  struct {
    void* reserved1;
    unsigned char* peb;
    void* reserved2[4];
  } basic = {};
  int count = -1;
  unsigned char* table = nullptr;
  // GdiSharedHandleTable lies at 0xF8 in the 64-bit PEB and at 0x94 in the 32-bit one.
  const size_t at = sizeof(void*) == 8 ? 0xF8 : 0x94;
  if (query && query(p, 0, &basic, sizeof basic, nullptr) == 0 &&
      ReadProcessMemory(p, basic.peb + at, &table, sizeof table, nullptr) && table) {
    constexpr size_t kEntries = 0x10000, kEntrySize = 24;
    std::vector<unsigned char> entries(kEntries * kEntrySize);
    if (ReadProcessMemory(p, table, entries.data(), entries.size(), nullptr)) {
      count = 0;
      for (size_t i = 0; i < kEntries; ++i) count += entries[i * kEntrySize + 14] != 0;
    }
  }
  CloseHandle(p);
  return count;
}

int CountWindows(DWORD pid) {
  int count = 0;
  for (HWND h : TopWindows()) {
    if (WindowPid(h) != pid) continue;
    count += 1 + static_cast<int>(Descendants(h).size());
  }
  return count;
}

std::string Run(const Args& a) {
  const std::wstring& cmd = Arg(a, 0, "command");
  Json ok;
  ok.Bool("ok", true);

  if (cmd == L"wait-window") {
    std::wstring selector = a.size() > 1 ? a[1] : L"main";
    bool visible = a.size() > 2 && a[2] == L"visible";
    HWND found = nullptr;
    if (!WaitFor([&] { found = FindTop(selector); return found && (!visible || IsWindowVisible(found)); }))
      throw Failure("timed out waiting for window " + Utf8(selector));
    return WindowInfo(found).Text();
  }
  if (cmd == L"wait-gone") {
    std::wstring selector = Arg(a, 1, "window");
    if (!WaitFor([&] { return FindTop(selector) == nullptr; })) throw Failure("window still there: " + Utf8(selector));
    return ok.Text();
  }
  if (cmd == L"window") {
    std::wstring selector = a.size() > 1 ? a[1] : L"main";
    HWND h = FindTop(selector);
    if (!h) return Json().Bool("exists", false).Text();
    return WindowInfo(h).Text();
  }
  if (cmd == L"controls") {
    HWND root = RequireTop(a.size() > 1 ? a[1] : L"main");
    return Json().Hwnd("hwnd", root).Raw("controls", ChildrenArray(root)).Text();
  }
  if (cmd == L"windows") {
    bool all = a.size() > 1 && a[1] == L"all";
    std::vector<std::string> items;
    for (HWND h : TopWindows()) {
      if (!InPid(h)) continue;
      std::wstring cls = ClassName(h);
      if (!all && !IsWindowVisible(h) && cls != kMainClass) continue;
      Json j = WindowInfo(h);
      if (cls != kMainClass || all) j.Raw("children", ChildrenArray(h));
      items.push_back(j.Text());
    }
    return Json().Raw("windows", Array(items)).Text();
  }
  if (cmd == L"click") {
    PostOrFail(FindControl(Arg(a, 1, "control")), BM_CLICK, 0, 0);
    return ok.Text();
  }
  if (cmd == L"rdown" || cmd == L"rup" || cmd == L"rclick" || cmd == L"ldown" || cmd == L"lup") {
    HWND h = FindControl(Arg(a, 1, "control"));
    LPARAM at = CentreOf(h);
    if (cmd == L"rdown" || cmd == L"rclick") PostOrFail(h, WM_RBUTTONDOWN, MK_RBUTTON, at);
    if (cmd == L"rup" || cmd == L"rclick") PostOrFail(h, WM_RBUTTONUP, 0, at);
    if (cmd == L"ldown") PostOrFail(h, WM_LBUTTONDOWN, MK_LBUTTON, at);
    if (cmd == L"lup") PostOrFail(h, WM_LBUTTONUP, 0, at);
    return ok.Text();
  }
  if (cmd == L"trackbar") {
    HWND h = FindControl(Arg(a, 1, "control"));
    LPARAM pos = static_cast<LPARAM>(Number(Arg(a, 2, "position")));
    std::wstring codes = a.size() > 3 ? a[3] : L"thumbtrack,endtrack";
    SendOrFail(h, TBM_SETPOS, TRUE, pos);
    LPARAM now = SendOrFail(h, TBM_GETPOS, 0, 0);
    size_t start = 0;
    while (start <= codes.size()) {
      size_t comma = codes.find(L',', start);
      if (comma == std::wstring::npos) comma = codes.size();
      std::wstring code = codes.substr(start, comma - start);
      start = comma + 1;
      if (code.empty() || code == L"none") continue;
      WPARAM c = ScrollCode(code);
      WPARAM w = (c == SB_THUMBTRACK || c == SB_THUMBPOSITION) ? MAKEWPARAM(c, now) : MAKEWPARAM(c, 0);
      SendOrFail(GetParent(h), WM_HSCROLL, w, reinterpret_cast<LPARAM>(h));
    }
    return Json().Bool("ok", true).Int("position", now).Text();
  }
  if (cmd == L"trackbar-get") {
    HWND h = FindControl(Arg(a, 1, "control"));
    return Json().Int("position", SendOrFail(h, TBM_GETPOS, 0, 0)).Int("min", SendOrFail(h, TBM_GETRANGEMIN, 0, 0))
        .Int("max", SendOrFail(h, TBM_GETRANGEMAX, 0, 0)).Text();
  }
  if (cmd == L"combo-items") {
    HWND h = FindControl(Arg(a, 1, "control"));
    LRESULT count = SendOrFail(h, CB_GETCOUNT, 0, 0);
    std::vector<std::string> items;
    for (LRESULT i = 0; i < count; ++i) {
      LRESULT len = SendOrFail(h, CB_GETLBTEXTLEN, i, 0);
      std::wstring text(len > 0 ? len + 1 : 1, L'\0');
      if (len > 0) SendOrFail(h, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
      text.resize(wcsnlen(text.c_str(), text.size()));
      items.push_back(Json().Str("text", text).Int("data", SendOrFail(h, CB_GETITEMDATA, i, 0)).Text());
    }
    return Json().Raw("items", Array(items)).Int("selected", SendOrFail(h, CB_GETCURSEL, 0, 0)).Text();
  }
  if (cmd == L"combo-select") {
    HWND h = FindControl(Arg(a, 1, "control"));
    WPARAM index = static_cast<WPARAM>(Number(Arg(a, 2, "index")));
    SendOrFail(h, CB_SETCURSEL, index, 0);
    PostOrFail(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), CBN_SELCHANGE), reinterpret_cast<LPARAM>(h));
    return ok.Text();
  }
  if (cmd == L"tray") {
    UINT msg = TrayMouseMessage(Arg(a, 1, "mouse message"));
    if (a.size() > 2) {
      MoveCursor(Point(a[2]));
    }
    PostOrFail(MainWindow(), kTrayNotify, kTrayIconId, msg);
    return ok.Text();
  }
  if (cmd == L"keys") {
    for (size_t i = 1; i < a.size(); ++i) {
      SendCombo(ParseCombo(a[i]));
      if (i + 1 < a.size()) Sleep(30);
    }
    return ok.Text();
  }
  if (cmd == L"focus") {
    HWND h = FindAny(a.size() > 1 ? a[1] : L"main");
    HWND top = GetAncestor(h, GA_ROOT);
    SetForegroundWindow(top);
    if (!WaitFor([&] { return GetForegroundWindow() == top; })) throw Failure("window did not come to the foreground");
    return WindowInfo(top).Text();
  }
  if (cmd == L"esc") {
    HWND target = nullptr;
    if (a.size() > 1) {
      target = FindAny(a[1]);
    } else {
      HWND main = MainWindow();
      GUITHREADINFO info = {};
      info.cbSize = sizeof info;
      if (GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info) && info.hwndFocus) target = info.hwndFocus;
      else target = main;
    }
    LPARAM down = 1 | (MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC) << 16);
    PostOrFail(target, WM_KEYDOWN, VK_ESCAPE, down);
    PostOrFail(target, WM_KEYUP, VK_ESCAPE, down | 0xC0000000);
    return Json().Bool("ok", true).Hwnd("target", target).Str("class", ClassName(target)).Text();
  }
  if (cmd == L"post" || cmd == L"send") {
    HWND h = FindAny(Arg(a, 1, "window"));
    UINT msg = static_cast<UINT>(Number(Arg(a, 2, "message")));
    WPARAM w = a.size() > 3 ? static_cast<WPARAM>(Number(a[3])) : 0;
    LPARAM l = a.size() > 4 ? static_cast<LPARAM>(Number(a[4])) : 0;
    if (cmd == L"post") {
      PostOrFail(h, msg, w, l);
      return ok.Text();
    }
    return Json().Bool("ok", true).Int("result", SendOrFail(h, msg, w, l)).Text();
  }
  if (cmd == L"syscommand") {
    HWND h = FindAny(Arg(a, 1, "window"));
    std::wstring what = Lower(Arg(a, 2, "close|minimize|restore|maximize"));
    WPARAM sc = what == L"close" ? SC_CLOSE : what == L"minimize" ? SC_MINIMIZE : what == L"restore" ? SC_RESTORE
              : what == L"maximize" ? SC_MAXIMIZE : static_cast<WPARAM>(Number(what));
    PostOrFail(h, WM_SYSCOMMAND, sc, 0);
    return ok.Text();
  }
  if (cmd == L"press") {
    HWND root = RequireTop(Arg(a, 1, "window"));
    std::wstring which = Arg(a, 2, "button text or id=N");
    for (HWND h : Descendants(root)) {
      bool match = StartsWith(which, L"id=") ? GetDlgCtrlID(h) == Number(which.substr(3))
                                             : StripAmp(WindowText(h)) == StripAmp(which);
      if (match && Lower(ClassName(h)) == L"button") {
        PostOrFail(h, BM_CLICK, 0, 0);
        return Json().Bool("ok", true).Hwnd("hwnd", h).Text();
      }
    }
    throw Failure("no button " + Utf8(which) + " in " + Utf8(a[1]));
  }
  if (cmd == L"set-text") {
    HWND h = FindAny(Arg(a, 1, "window or control"));
    std::wstring text = Arg(a, 2, "text");
    SendOrFail(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return Json().Bool("ok", true).Str("text", WindowText(h)).Text();
  }
  if (cmd == L"get-text") {
    return Json().Str("text", WindowText(FindAny(Arg(a, 1, "window or control")))).Text();
  }
  if (cmd == L"menu") {
    HWND menuWindow = nullptr;
    if (!WaitFor([&] { return (menuWindow = OpenMenuWindow()) != nullptr; })) throw Failure("no popup menu is open");
    DWORD_PTR menu = 0;
    SendMessageTimeoutW(menuWindow, 0x01E1 /* MN_GETHMENU */, 0, 0, SMTO_ABORTIFHUNG, 2000, &menu);
    std::vector<std::string> items;
    for (const MenuItem& m : MenuItems(reinterpret_cast<HMENU>(menu)))
      items.push_back(Json().Str("text", m.text).Int("id", m.id).Int("state", m.state).Int("type", m.type).Text());
    Json j = WindowInfo(menuWindow);
    j.Raw("hmenu", std::to_string(menu))
        .Int("count", RemoteMenuItemCount(WindowPid(menuWindow), reinterpret_cast<HMENU>(menu)));
    j.Raw("items", Array(items));
    POINT cursor;
    GetCursorPos(&cursor);
    j.Raw("cursor", "[" + std::to_string(cursor.x) + "," + std::to_string(cursor.y) + "]");
    return j.Text();
  }
  if (cmd == L"menu-choose") {
    HWND menuWindow = nullptr;
    if (!WaitFor([&] { return (menuWindow = OpenMenuWindow()) != nullptr; })) throw Failure("no popup menu is open");
    std::wstring which = Arg(a, 1, "index or text");
    long long index = -1;
    if (!which.empty() && std::iswdigit(which[0])) {
      index = Number(which);
    } else {
      DWORD_PTR menu = 0;
      SendMessageTimeoutW(menuWindow, 0x01E1, 0, 0, SMTO_ABORTIFHUNG, 2000, &menu);
      auto items = MenuItems(reinterpret_cast<HMENU>(menu));
      for (size_t i = 0; i < items.size(); ++i) if (StripAmp(items[i].text) == StripAmp(which)) index = static_cast<long long>(i);
      if (index < 0) throw Failure("no menu item " + Utf8(which));
    }
    // Keys posted to the menu window reach the menu's tracking loop in the owner's thread.
    for (long long i = 0; i <= index; ++i) PostOrFail(menuWindow, WM_KEYDOWN, VK_DOWN, 1);
    PostOrFail(menuWindow, WM_KEYDOWN, VK_RETURN, 1);
    return Json().Bool("ok", true).Int("index", index).Text();
  }
  if (cmd == L"menu-dismiss") {
    HWND menuWindow = OpenMenuWindow();
    if (!menuWindow) throw Failure("no popup menu is open");
    POINT p = a.size() > 1 ? Point(a[1]) : POINT{2, 2};
    MouseClickAt(p, false);
    return ok.Text();
  }
  if (cmd == L"tooltip") {
    HWND control = FindControl(Arg(a, 1, "control"));
    for (HWND tip : TooltipWindows(WindowPid(control))) {
      for (const Tool& t : ToolsOf(tip)) {
        if (t.hwnd == control || ((t.flags & TTF_IDISHWND) && reinterpret_cast<HWND>(t.id) == control))
          return Json().Bool("found", true).Str("text", t.text).Hwnd("tooltip", tip).Text();
      }
    }
    return Json().Bool("found", false).Text();
  }
  if (cmd == L"tooltips") {
    DWORD pid = PidArg(a, 1);
    std::vector<std::string> items;
    for (HWND tip : TooltipWindows(pid)) for (const Tool& t : ToolsOf(tip)) items.push_back(ToolJson(t));
    return Json().Raw("tools", Array(items)).Text();
  }
  if (cmd == L"hover") {
    HWND control = FindControl(Arg(a, 1, "control"));
    RECT r;
    GetWindowRect(control, &r);
    POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // Start outside the control so that the tooltip sees the cursor enter it.
    MoveCursor(POINT{centre.x, r.top - 40});
    Sleep(100);
    MoveCursor(centre);
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_MOVE;
    std::wstring text;
    HWND shown = nullptr;
    bool seen = WaitFor([&] {
      in.mi.dx = 0;
      SendInput(1, &in, sizeof in);
      for (HWND tip : TooltipWindows(WindowPid(control))) {
        if (IsWindowVisible(tip)) {
          text = WindowText(tip);
          shown = tip;
          if (!text.empty()) return true;
        }
      }
      return false;
    });
    return Json().Bool("shown", seen).Str("text", text).Hwnd("tooltip", shown).Text();
  }
  if (cmd == L"tray-icons") {
    for (HWND tray : TopWindows()) {
      if (ClassName(tray) != L"Shell_TrayWnd") continue;
      const std::string items = TrayToolsArray();
      std::vector<std::string> children;
      int i = 0;
      for (HWND c : Descendants(tray)) children.push_back(ControlInfo(c, tray, i++).Text());
      return Json().Bool("shell", true).Hwnd("tray", tray).Raw("tools", items).Raw("children", Array(children))
          .Text();
    }
    return Json().Bool("shell", false).Raw("tools", "[]").Text();
  }
  if (cmd == L"pixels") {
    HWND h = FindAny(Arg(a, 1, "window"));
    HDC screen = GetDC(nullptr);
    std::vector<std::string> colours;
    for (size_t i = 2; i < a.size(); ++i) {
      POINT p = Point(a[i]);
      ClientToScreen(h, &p);
      COLORREF c = GetPixel(screen, p.x, p.y);
      char buf[16];
      std::snprintf(buf, sizeof buf, "\"#%02x%02x%02x\"", GetRValue(c), GetGValue(c), GetBValue(c));
      colours.push_back(c == CLR_INVALID ? "null" : buf);
    }
    ReleaseDC(nullptr, screen);
    return Json().Raw("colours", Array(colours)).Text();
  }
  if (cmd == L"window-at") {
    HWND h = FindAny(Arg(a, 1, "window"));
    std::vector<std::string> hits;
    for (size_t i = 2; i < a.size(); ++i) {
      POINT p = Point(a[i]);
      ClientToScreen(h, &p);
      HWND hit = WindowFromPoint(p);
      hits.push_back(Json().Hwnd("hwnd", hit).Str("class", ClassName(hit)).Str("text", WindowText(hit)).Text());
    }
    return Json().Raw("windows", Array(hits)).Text();
  }
  if (cmd == L"process") return ProcessInfo(PidArg(a, 1));
  if (cmd == L"wait-exit") {
    DWORD pid = PidArg(a, 1);
    HANDLE p = OpenPid(pid, SYNCHRONIZE | PROCESS_QUERY_INFORMATION);
    DWORD wait = WaitForSingleObject(p, g_options.timeout);
    DWORD code = 0;
    GetExitCodeProcess(p, &code);
    CloseHandle(p);
    if (wait != WAIT_OBJECT_0) throw Failure("process " + std::to_string(pid) + " still running");
    return Json().Int("exit_code", code).Text();
  }
  if (cmd == L"watch-shutdown") {
    if (g_watch && WaitForSingleObject(g_watch->seen, 0) != WAIT_OBJECT_0) throw Failure("a shutdown watch is already set");
    g_watch = new ShutdownWatch;  // a finished one is left to the end of the driver: its thread may still read it
    g_watch->target = FindAny(Arg(a, 1, "window"));
    for (size_t i = 2; i < a.size(); ++i) g_watch->combos.push_back(a[i]);
    HANDLE thread = CreateThread(nullptr, 0, WatchThread, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
    WaitForSingleObject(g_watch->ready, g_options.timeout);
    if (!g_watch->created) throw Failure("cannot put a watcher into the window");
    return ok.Text();
  }
  if (cmd == L"watch-shutdown-result") {
    if (!g_watch) throw Failure("no shutdown watch set");
    if (WaitForSingleObject(g_watch->seen, g_options.timeout) != WAIT_OBJECT_0) return Json().Bool("seen", false).Text();
    return g_watch->result;
  }
  if (cmd == L"tray-delete") {
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof data;
    data.hWnd = FindAny(Arg(a, 1, "window"));
    data.uID = static_cast<UINT>(Number(Arg(a, 2, "icon id")));
    return Json().Bool("ok", Shell_NotifyIconW(NIM_DELETE, &data) != FALSE).Text();
  }
  if (cmd == L"broadcast") {
    UINT message = RegisterWindowMessageW(Arg(a, 1, "message name").c_str());
    PostMessageW(HWND_BROADCAST, message, 0, 0);
    return Json().Int("message", message).Text();
  }
  if (cmd == L"gdi-objects") {
    DWORD pid = PidArg(a, 1);
    return Json().Int("gdi", CountGdiObjects(pid)).Int("windows", CountWindows(pid)).Text();
  }
  if (cmd == L"gui-resources") {
    HANDLE p = OpenPid(PidArg(a, 1), PROCESS_QUERY_INFORMATION);
    DWORD gdi = GetGuiResources(p, GR_GDIOBJECTS), user = GetGuiResources(p, GR_USEROBJECTS);
    CloseHandle(p);
    return Json().Int("gdi", gdi).Int("user", user).Text();
  }
  if (cmd == L"hotkey-free") {
    KeyCombo combo = ParseCombo(Arg(a, 1, "key combination"));
    constexpr int kProbeId = 0xB00;
    bool free = RegisterHotKey(nullptr, kProbeId, HotkeyModifiers(combo), combo.key) != FALSE;
    DWORD error = free ? 0 : GetLastError();
    if (free) UnregisterHotKey(nullptr, kProbeId);
    return Json().Bool("free", free).Int("last_error", error).Int("vk", combo.key).Int("modifiers", HotkeyModifiers(combo))
        .Text();
  }
  if (cmd == L"cursor") {
    if (a.size() > 1) MoveCursor(Point(a[1]));
    POINT p;
    GetCursorPos(&p);
    return Json().Int("x", p.x).Int("y", p.y).Text();
  }
  if (cmd == L"click-at") {
    MouseClickAt(Point(Arg(a, 1, "X,Y")), a.size() > 2 && a[2] == L"right");
    return ok.Text();
  }
  if (cmd == L"launch") {
    std::wstring exe = Arg(a, 1, "program");
    std::wstring env = EnvironmentWith(a, 2);
    std::wstring commandLine = L"\"" + exe + L"\"";
    std::wstring folder = exe.substr(0, exe.find_last_of(L"\\/") == std::wstring::npos ? 0 : exe.find_last_of(L"\\/"));
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        env.data(), folder.empty() ? nullptr : folder.c_str(), &si, &pi))
      throw Failure("cannot start " + Utf8(exe) + ": error " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    Launched()[pi.dwProcessId] = pi.hProcess;
    return Json().Bool("ok", true).Int("pid", pi.dwProcessId).Text();
  }
  if (cmd == L"kill") {
    DWORD pid = static_cast<DWORD>(Number(Arg(a, 1, "pid")));
    HANDLE p = OpenPid(pid, PROCESS_TERMINATE | SYNCHRONIZE);
    BOOL done = TerminateProcess(p, 9);
    WaitForSingleObject(p, g_options.timeout);
    CloseHandle(p);
    return Json().Bool("ok", done != FALSE).Text();
  }
  if (cmd == L"file-attrs") {
    DWORD attrs = GetFileAttributesW(Arg(a, 1, "path").c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return Json().Bool("exists", false).Text();
    return Json().Bool("exists", true).Int("attributes", attrs).Bool("hidden", attrs & FILE_ATTRIBUTE_HIDDEN)
        .Bool("readonly", attrs & FILE_ATTRIBUTE_READONLY).Bool("directory", attrs & FILE_ATTRIBUTE_DIRECTORY).Text();
  }
  if (cmd == L"set-file-attrs") {
    BOOL done = SetFileAttributesW(Arg(a, 1, "path").c_str(), static_cast<DWORD>(Number(Arg(a, 2, "attributes"))));
    if (!done) throw Failure("SetFileAttributes failed: " + std::to_string(GetLastError()));
    return Json().Bool("ok", true).Text();
  }
  if (cmd == L"sleep") {
    Sleep(static_cast<DWORD>(Number(Arg(a, 1, "milliseconds"))));
    return ok.Text();
  }
  throw Failure("unknown command: " + Utf8(cmd), 2);
}

// Leading "--pid N" / "--timeout MS" options; the rest is the command.
Args TakeOptions(Args args) {
  Options opts;
  size_t i = 0;
  while (i < args.size() && StartsWith(args[i], L"--")) {
    if (args[i] == L"--pid") opts.pid = static_cast<DWORD>(Number(Arg(args, i + 1, "pid")));
    else if (args[i] == L"--timeout") opts.timeout = static_cast<DWORD>(Number(Arg(args, i + 1, "timeout")));
    else throw Failure("unknown option " + Utf8(args[i]), 2);
    i += 2;
  }
  g_options = opts;
  return Args(args.begin() + static_cast<long>(i), args.end());
}

void WriteLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Serve() {
  std::string line;
  int c;
  for (;;) {
    line.clear();
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) return 0;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Args args;
    std::wstring all = Wide(line);
    size_t start = 0;
    for (;;) {
      size_t tab = all.find(L'\t', start);
      args.push_back(all.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
      if (tab == std::wstring::npos) break;
      start = tab + 1;
    }
    try {
      args = TakeOptions(args);
      if (!args.empty() && args[0] == L"quit") return 0;
      WriteLine(Run(args));
    } catch (const std::exception& e) {
      WriteLine(Json().Str("error", std::string(e.what())).Text());
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Args args(argv + 1, argv + argc);
  try {
    if (!args.empty() && args[0] == L"serve") return Serve();
    args = TakeOptions(args);
    WriteLine(Run(args));
    return 0;
  } catch (const Failure& e) {
    std::fprintf(stderr, "marabel-driver: %s\n", e.what());
    return e.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "marabel-driver: %s\n", e.what());
    return 1;
  }
}
