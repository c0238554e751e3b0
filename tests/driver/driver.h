// The test driver's shared pieces: errors, JSON answers, argument parsing, finding windows, input,
// and the command table each area of commands fills.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/window_classes.h"

namespace driver {

// What "main" and an empty selector look for in FindTop.
constexpr const wchar_t* kMainClass = window_class::kMainWindow;

// The code is the exit status of a command-line run: 1 when a well-formed command could not be
// carried out, 2 when the request itself is malformed. Serve mode passes on only the message.
struct Failure : std::runtime_error {
  int code;
  Failure(const std::string& message, int exitCode = 1) : std::runtime_error(message), code(exitCode) {}
};

// A pid of 0 means windows of every process are considered. The timeout is in milliseconds and
// bounds WaitFor and SendOrFail; WindowText has a fixed limit of its own.
struct Options {
  DWORD pid = 0;
  DWORD timeout = 5000;
};
// Inline gives all source files that include this header one shared object. TakeOptions replaces
// it as a whole before a command runs.
inline Options g_options;

// ---------------------------------------------------------------- text and JSON

inline std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  // The first call only measures. Passing the length instead of -1 keeps embedded nulls and leaves
  // the terminator out of n, so the string comes out exactly as long as its text.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The reverse of Utf8, measured and filled in the same two steps. With no flags set, malformed
// UTF-8 does not make the conversion fail.
inline std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Works on UTF-8 bytes. They must be read as unsigned: bytes from 0x80 up would be negative in a
// signed char and be taken for control characters below. Escaping line breaks is also what keeps
// an answer on one line.
inline std::string Quote(const std::string& s) {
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
inline std::string Quote(const std::wstring& w) { return Quote(Utf8(w)); }

// A JSON object built field by field.
class Json {
 public:
  // The value goes in as it stands, so it must already be valid JSON; only the key is quoted. All
  // the other setters end here, and returning the object lets calls be chained.
  Json& Raw(const char* key, const std::string& raw) {
    if (!body_.empty()) body_ += ",";
    body_ += Quote(std::string(key)) + ":" + raw;
    return *this;
  }
  Json& Str(const char* key, const std::wstring& v) { return Raw(key, Quote(v)); }
  Json& Str(const char* key, const std::string& v) { return Raw(key, Quote(v)); }
  Json& Int(const char* key, long long v) { return Raw(key, std::to_string(v)); }
  Json& Bool(const char* key, bool v) { return Raw(key, v ? "true" : "false"); }
  // Written as a decimal number, while selectors take handles in hexadecimal: an answer of 4660
  // goes back in as "0x1234".
  Json& Hwnd(const char* key, HWND h) { return Raw(key, std::to_string(reinterpret_cast<uintptr_t>(h))); }
  // Gives the four edges, left, top, right, bottom, and not a width and height.
  Json& Rect(const char* key, const RECT& r) {
    return Raw(key, "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                        std::to_string(r.bottom) + "]");
  }
  std::string Text() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

inline std::string Ok() { return "{\"ok\":true}"; }

// The items must be finished JSON values, such as the Text() of a Json; nothing is quoted here.
inline std::string Array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

// ---------------------------------------------------------------- parsing

inline long long Number(const std::wstring& text) {
  // Needs its own test: for an empty text the conversion below stops at the terminator at once and
  // would pass as 0.
  if (text.empty()) throw Failure("expected a number, got nothing", 2);
  wchar_t* end = nullptr;
  // Base 0 lets the prefix choose: "0x1F" is 31, "31" is 31, and a leading zero means octal, so
  // "010" is 8. Values beyond the range are clamped without an error.
  long long v = std::wcstoll(text.c_str(), &end, 0);
  // Anything left after the digits is refused, as in "12px".
  if (!end || *end) throw Failure("not a number: " + Utf8(text), 2);
  return v;
}

// Splits at the first comma, so "1,2,3" fails when Number meets "2,3". Negative coordinates are
// accepted.
inline POINT Point(const std::wstring& text) {
  size_t comma = text.find(L',');
  if (comma == std::wstring::npos) throw Failure("expected X,Y: " + Utf8(text), 2);
  return POINT{static_cast<LONG>(Number(text.substr(0, comma))), static_cast<LONG>(Number(text.substr(comma + 1)))};
}

inline std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// compare() clips to the length of s, so a text shorter than the prefix simply does not match.
inline bool StartsWith(const std::wstring& s, const std::wstring& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// "a=1;b=2" → pairs. A text without "=" is returned under the key "".
inline std::vector<std::pair<std::wstring, std::wstring>> Pairs(const std::wstring& selector) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  size_t start = 0;
  // Running while start equals the size makes an empty text yield one empty pair. A trailing ";"
  // likewise adds a pair with an empty key, which FindTop and FindControl refuse.
  while (start <= selector.size()) {
    size_t end = selector.find(L';', start);
    if (end == std::wstring::npos) end = selector.size();
    std::wstring part = selector.substr(start, end - start);
    // Only the first "=" separates, so a value may contain more of them: "in=class=#32770" gives
    // the key "in" and the value "class=#32770". A ";" cannot be part of a value.
    size_t eq = part.find(L'=');
    if (eq == std::wstring::npos)
      out.emplace_back(L"", part);
    else
      out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

// ---------------------------------------------------------------- windows

inline std::wstring ClassName(HWND h) {
  wchar_t buf[256] = {};
  GetClassNameW(h, buf, 256);
  return buf;
}

// The text of a window of any process: WM_GETTEXT is marshalled across processes.
inline std::wstring WindowText(HWND h) {
  DWORD_PTR length = 0;
  // The time limit keeps a hung window from blocking the driver. A window that does not answer
  // looks the same to callers as one without text.
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
  std::wstring buf(length + 2, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG, 2000,
                           &got))
    return {};
  // Cuts at the first null, since the text may have become shorter between the two messages or the
  // announced length may have been too large.
  buf.resize(wcsnlen(buf.c_str(), buf.size()));
  return buf;
}

// Gives 0 for a handle that is no longer a window.
inline DWORD WindowPid(HWND h) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return pid;
}

// Shared callback of the two enumerations below. The list is the caller's local vector, which is
// valid because the enumeration finishes before the caller returns; TRUE asks for the next window.
inline BOOL CALLBACK CollectWindow(HWND h, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
  return TRUE;
}

inline std::vector<HWND> TopWindows() {
  std::vector<HWND> all;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&all));
  return all;
}

// EnumChildWindows also visits children of children, so positions in this list count nested
// controls too. "#N" selectors rely on that numbering, which shifts when controls are created or
// destroyed.
inline std::vector<HWND> Descendants(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(parent, CollectWindow, reinterpret_cast<LPARAM>(&all));
  return all;
}

// Drops each "&", doubled ones included, so both sides of a comparison have to go through it.
inline std::wstring StripAmp(const std::wstring& s) {
  std::wstring out;
  for (wchar_t c : s)
    if (c != L'&') out += c;
  return out;
}

// Does not report bad digits; the callers test the result with IsWindow.
inline HWND ParseHandle(const std::wstring& s) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::wcstoull(s.c_str(), nullptr, 16)));
}

inline bool InPid(HWND h) { return !g_options.pid || WindowPid(h) == g_options.pid; }

// Finds a top-level window; null when none matches.
inline HWND FindTop(const std::wstring& selector) {
  // A handle is taken as given, without regard to --pid.
  if (StartsWith(selector, L"0x")) {
    HWND h = ParseHandle(selector);
    return IsWindow(h) ? h : nullptr;
  }
  std::wstring cls, title;
  bool visibleOnly = false;
  if (selector.empty() || selector == L"main") {
    cls = kMainClass;
  } else {
    // A part without "=" arrives with an empty key and ends in the failure below.
    for (auto& [k, v] : Pairs(selector)) {
      if (k == L"class")
        cls = v;
      else if (k == L"title")
        title = v;
      else if (k == L"visible")
        visibleOnly = v != L"0";
      else
        throw Failure("bad window: " + Utf8(selector), 2);
    }
  }
  for (HWND h : TopWindows()) {
    // The text comparison comes after the process and class tests because WindowText sends
    // messages that can wait on a hung window. The class must match in case here, unlike in
    // FindControl.
    if (!InPid(h)) continue;
    if (!cls.empty() && ClassName(h) != cls) continue;
    if (!title.empty() && WindowText(h) != title) continue;
    if (visibleOnly && !IsWindowVisible(h)) continue;
    return h;
  }
  return nullptr;
}

// For callers that cannot go on without the window: never returns null.
inline HWND RequireTop(const std::wstring& selector) {
  HWND h = FindTop(selector);
  if (!h) throw Failure("no window " + Utf8(selector.empty() ? L"main" : selector));
  return h;
}

// Turns a handle, "#N" or a list of criteria into one control, and throws instead of returning
// null. With several criteria all must hold, and the first match in Descendants order wins.
inline HWND FindControl(const std::wstring& selector) {
  if (StartsWith(selector, L"0x")) {
    HWND h = ParseHandle(selector);
    if (!IsWindow(h)) throw Failure("no window " + Utf8(selector));
    return h;
  }
  std::wstring cls, text, in;
  // -1 stands for "not given", as 0 is a usable index and a usable id.
  long long index = -1, id = -1;
  if (StartsWith(selector, L"#")) {
    index = Number(selector.substr(1));
  } else {
    for (auto& [k, v] : Pairs(selector)) {
      if (k == L"class")
        cls = v;
      else if (k == L"text")
        text = v;
      else if (k == L"id")
        id = Number(v);
      else if (k == L"in")
        in = v;
      else if (k == L"index")
        index = Number(v);
      else
        throw Failure("bad control: " + Utf8(selector), 2);
    }
  }
  // The value of "in" is itself a window selector: "in=class=#32770;text=OK" looks for OK within
  // the first window of class #32770.
  HWND root = RequireTop(in.empty() ? L"main" : in);
  std::vector<HWND> all = Descendants(root);
  // An index decides alone; class, text and id are not compared then.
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
inline HWND FindAny(const std::wstring& selector) {
  if (StartsWith(selector, L"0x") || selector == L"main" || StartsWith(selector, L"class=") ||
      StartsWith(selector, L"title=")) {
    // A class that no top-level window has may still be that of a control, so the search goes on
    // in FindControl, which throws if that fails too.
    HWND h = FindTop(selector);
    if (h) return h;
  }
  return FindControl(selector);
}

// Polls about every 20 ms. The condition is tested before the clock, so it runs at least once even
// with a timeout of 0. The unsigned subtraction survives the tick counter wrapping: from
// 0xFFFFFFF0 to 0x10 is 32 ms.
template <typename F>
inline bool WaitFor(F&& condition) {
  DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    if (GetTickCount() - start > g_options.timeout) return false;
    Sleep(20);
  }
}

// Does not throw for a window that has gone: the rectangles start as zeros and "exists" tells the
// caller.
inline Json WindowInfo(HWND h) {
  Json j;
  RECT outer = {}, client = {};
  GetWindowRect(h, &outer);
  GetClientRect(h, &client);
  POINT origin = {0, 0};
  // Moves the client origin to screen coordinates. A client rectangle starts at 0,0, so its right
  // and bottom are the width and height: "client" is x, y, width, height, while "rect" holds
  // edges.
  ClientToScreen(h, &origin);
  j.Hwnd("hwnd", h).Int("pid", WindowPid(h)).Str("class", ClassName(h)).Str("title", WindowText(h));
  j.Rect("rect", outer)
      .Raw("client", "[" + std::to_string(origin.x) + "," + std::to_string(origin.y) + "," +
                         std::to_string(client.right) + "," + std::to_string(client.bottom) + "]");
  LONG style = GetWindowLongW(h, GWL_STYLE), exstyle = GetWindowLongW(h, GWL_EXSTYLE);
  j.Bool("exists", IsWindow(h)).Bool("visible", IsWindowVisible(h)).Bool("minimised", IsIconic(h));
  j.Bool("maximised", IsZoomed(h)).Bool("enabled", IsWindowEnabled(h));
  // Through DWORD, as a style with the top bit set, such as WS_POPUP, would otherwise be printed
  // as a negative number.
  j.Int("style", static_cast<DWORD>(style)).Int("exstyle", static_cast<DWORD>(exstyle));
  j.Hwnd("owner", GetWindow(h, GW_OWNER)).Bool("foreground", GetForegroundWindow() == h);
  return j;
}

inline Json ControlInfo(HWND h, HWND root, int index) {
  RECT r = {};
  GetWindowRect(h, &r);
  // Converts both corners from screen coordinates to the client area of root, treating the
  // rectangle as two points. The answer then gives position and size.
  MapWindowPoints(nullptr, root, reinterpret_cast<POINT*>(&r), 2);
  Json j;
  j.Int("index", index).Hwnd("hwnd", h).Str("class", ClassName(h)).Str("text", WindowText(h));
  j.Raw("rect", "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right - r.left) +
                    "," + std::to_string(r.bottom - r.top) + "]");
  LONG style = GetWindowLongW(h, GWL_STYLE);
  // "visible" needs all the ancestors shown as well, "ws_visible" is the control's own style bit.
  // A control on a hidden page has the second without the first.
  j.Bool("visible", IsWindowVisible(h)).Bool("ws_visible", (style & WS_VISIBLE) != 0);
  j.Bool("enabled", IsWindowEnabled(h)).Int("id", GetDlgCtrlID(h)).Hwnd("parent", GetParent(h));
  j.Int("style", static_cast<DWORD>(style));
  return j;
}

// Numbers the controls in the same Descendants order that FindControl uses for "#N".
inline std::string ChildrenArray(HWND root) {
  std::vector<std::string> items;
  int i = 0;
  for (HWND h : Descendants(root)) items.push_back(ControlInfo(h, root, i++).Text());
  return Array(items);
}

inline HWND MainWindow() { return RequireTop(L"main"); }

// ---------------------------------------------------------------- input

inline void PostOrFail(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // Success means that the message is queued, not that the window has handled it.
  if (!PostMessageW(h, msg, w, l)) throw Failure("PostMessage failed: " + std::to_string(GetLastError()));
}

// Waits until the window has handled the message. The call's own return value tells whether it was
// answered, the message's result comes back separately, so a result of 0 is no failure.
inline LRESULT SendOrFail(HWND h, UINT msg, WPARAM w, LPARAM l) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(h, msg, w, l, SMTO_ABORTIFHUNG, g_options.timeout, &result))
    throw Failure("SendMessage timed out or failed: " + std::to_string(GetLastError()));
  return static_cast<LRESULT>(result);
}

// In client coordinates, as mouse messages carry them: a control of 101 by 21 gives 50,10.
inline LPARAM CentreOf(HWND h) {
  RECT r = {};
  GetClientRect(h, &r);
  return MAKELPARAM(r.right / 2, r.bottom / 2);
}

// Modifiers stay in the order written, which is the order SendCombo presses them in.
struct KeyCombo {
  std::vector<WORD> modifiers;
  WORD key = 0;
};

inline WORD KeyCode(const std::wstring& name) {
  struct Named {
    const wchar_t* name;
    WORD vk;
  };
  static const Named named[] = {
      {L"esc", VK_ESCAPE},   {L"escape", VK_ESCAPE},   {L"enter", VK_RETURN},   {L"return", VK_RETURN},
      {L"space", VK_SPACE},  {L"tab", VK_TAB},         {L"backspace", VK_BACK}, {L"delete", VK_DELETE},
      {L"del", VK_DELETE},   {L"insert", VK_INSERT},   {L"ins", VK_INSERT},     {L"home", VK_HOME},
      {L"end", VK_END},      {L"pgup", VK_PRIOR},      {L"pgdn", VK_NEXT},      {L"up", VK_UP},
      {L"down", VK_DOWN},    {L"left", VK_LEFT},       {L"right", VK_RIGHT},    {L"pause", VK_PAUSE},
      {L"ctrl", VK_CONTROL}, {L"control", VK_CONTROL}, {L"shift", VK_SHIFT},    {L"alt", VK_MENU},
      {L"win", VK_LWIN}};
  // Tried in turn: the named keys, a single letter or digit, f1 to f24, numpad0 to numpad9, then a
  // raw "vk" number. Case does not matter.
  std::wstring n = Lower(name);
  for (const Named& k : named)
    if (n == k.name) return k.vk;
  // The virtual-key codes of letters and digits equal their upper-case character codes: "a" gives
  // 0x41.
  if (n.size() == 1 && std::iswalnum(n[0])) return static_cast<WORD>(std::towupper(n[0]));
  if (n.size() >= 2 && n[0] == L'f' && std::iswdigit(n[1])) {
    long long f = Number(n.substr(1));
    // "f12" gives VK_F1 + 11; "f25" falls through to the failure at the end.
    if (f >= 1 && f <= 24) return static_cast<WORD>(VK_F1 + f - 1);
  }
  if (StartsWith(n, L"numpad") && n.size() == 7 && std::iswdigit(n[6]))
    return static_cast<WORD>(VK_NUMPAD0 + n[6] - L'0');
  // Reaches keys without a name here, for example "vk0xBB" for the plus key, as "+" itself
  // separates the parts of a combination.
  if (StartsWith(n, L"vk")) return static_cast<WORD>(Number(n.substr(2)));
  throw Failure("unknown key: " + Utf8(name), 2);
}

// "ctrl+shift+a" becomes the modifiers Ctrl and Shift and the key A. All parts but the last must
// be modifiers; the last may be one too, so "ctrl" alone presses Ctrl.
inline KeyCombo ParseCombo(const std::wstring& text) {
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

inline INPUT KeyInput(WORD vk, bool up) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  // These keys share their scan codes with the numeric pad, and the extended flag tells the two
  // apart.
  bool extended = vk == VK_DELETE || vk == VK_INSERT || vk == VK_HOME || vk == VK_END || vk == VK_PRIOR ||
                  vk == VK_NEXT || vk == VK_UP || vk == VK_DOWN || vk == VK_LEFT || vk == VK_RIGHT;
  in.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
  return in;
}

// Presses the modifiers, then the key, and releases in reverse order. Handing over everything in
// one call keeps other input from slipping in between.
inline void SendCombo(const KeyCombo& combo) {
  std::vector<INPUT> inputs;
  for (WORD m : combo.modifiers) inputs.push_back(KeyInput(m, false));
  inputs.push_back(KeyInput(combo.key, false));
  inputs.push_back(KeyInput(combo.key, true));
  for (auto it = combo.modifiers.rbegin(); it != combo.modifiers.rend(); ++it) inputs.push_back(KeyInput(*it, true));
  UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  if (sent != inputs.size())
    throw Failure("SendInput sent " + std::to_string(sent) + " of " + std::to_string(inputs.size()));
}

// RegisterHotKey has its own modifier bits, which differ from the virtual-key codes stored in the
// combination.
inline UINT HotkeyModifiers(const KeyCombo& combo) {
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
inline void MoveCursor(POINT p) {
  SetCursorPos(p.x, p.y);
  INPUT in = {};
  in.type = INPUT_MOUSE;
  // Absolute movement spans the primary screen with 65536 steps; adding half the width rounds to
  // nearest. On a screen 1920 wide, x = 960 gives 32768.
  in.mi.dx = static_cast<LONG>((p.x * 65536LL + GetSystemMetrics(SM_CXSCREEN) / 2) / GetSystemMetrics(SM_CXSCREEN));
  in.mi.dy = static_cast<LONG>((p.y * 65536LL + GetSystemMetrics(SM_CYSCREEN) / 2) / GetSystemMetrics(SM_CYSCREEN));
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof in);
  // Waits up to about half a second for the cursor to arrive, then returns without an error. A
  // caller that must know has to read the position.
  for (int i = 0; i < 50; ++i) {
    POINT now;
    GetCursorPos(&now);
    if (now.x == p.x && now.y == p.y) return;
    Sleep(10);
  }
}

inline void MouseClickAt(POINT p, bool right) {
  // The button events below carry no position and act where the cursor is, so the move has to come
  // first.
  MoveCursor(p);
  INPUT in[3] = {};
  for (auto& i : in) i.type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE;  // a relative move of 0 makes the position known to the input path
  in[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  SendInput(3, in, sizeof(INPUT));
}

using Args = std::vector<std::wstring>;

// The reference points into the list, which must outlive it. The last parameter only names the
// argument in the error.
inline const std::wstring& Arg(const Args& a, size_t i, const char* what) {
  if (i >= a.size()) throw Failure(std::string("missing argument: ") + what, 2);
  return a[i];
}

// The explicit argument wins, then --pid, then the process of the main window, which must exist in
// that case.
inline DWORD PidArg(const Args& a, size_t i) {
  if (i < a.size()) return static_cast<DWORD>(Number(a[i]));
  if (g_options.pid) return g_options.pid;
  return WindowPid(MainWindow());
}

// One command: its name, its arguments and what it does (both for the usage text), and its handler,
// which answers one JSON object or throws Failure.
struct Command {
  const char* name;
  const char* args;
  const char* help;
  // A plain function pointer: the lambdas in the tables cannot capture, so state kept between
  // commands has to live in statics.
  std::string (*run)(const Args& a);
};

// The commands of each area, in the order the usage text lists them.
const std::vector<Command>& WindowCommands();
const std::vector<Command>& InputCommands();
const std::vector<Command>& TrayMenuCommands();
const std::vector<Command>& ProcessCommands();

}  // namespace driver
