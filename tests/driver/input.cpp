// The driver's input commands: clicks, keys, sliders, lists and messages posted or sent to a window.
#include "driver.h"

#include <shlobj.h>

#include <cstring>

namespace driver {
namespace {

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

// Posts `down` (with `downKeys`) and then `up` (when not 0) at the centre of the control a[1].
std::string PostAtCentre(const Args& a, UINT down, WPARAM downKeys, UINT up) {
  HWND h = FindControl(Arg(a, 1, "control"));
  LPARAM at = CentreOf(h);
  PostOrFail(h, down, downKeys, at);
  if (up) PostOrFail(h, up, 0, at);
  return Ok();
}

struct Message { HWND target; UINT msg; WPARAM w; LPARAM l; };

Message MessageArgs(const Args& a) {
  HWND h = FindAny(Arg(a, 1, "window"));
  UINT msg = static_cast<UINT>(Number(Arg(a, 2, "message")));
  WPARAM w = a.size() > 3 ? static_cast<WPARAM>(Number(a[3])) : 0;
  LPARAM l = a.size() > 4 ? static_cast<LPARAM>(Number(a[4])) : 0;
  return {h, msg, w, l};
}

}  // namespace

const std::vector<Command>& InputCommands() {
  static const std::vector<Command> commands = {
    {"click", "CTRL",
     "PostMessage BM_CLICK",
     [](const Args& a) -> std::string {
       PostOrFail(FindControl(Arg(a, 1, "control")), BM_CLICK, 0, 0);
       return Ok();
     }},
    {"rdown", "CTRL",
     "post WM_RBUTTONDOWN at the centre of the control",
     [](const Args& a) -> std::string { return PostAtCentre(a, WM_RBUTTONDOWN, MK_RBUTTON, 0); }},
    {"rup", "CTRL",
     "post WM_RBUTTONUP at the centre of the control",
     [](const Args& a) -> std::string { return PostAtCentre(a, WM_RBUTTONUP, 0, 0); }},
    {"rclick", "CTRL",
     "post WM_RBUTTONDOWN and WM_RBUTTONUP at the centre of the control",
     [](const Args& a) -> std::string { return PostAtCentre(a, WM_RBUTTONDOWN, MK_RBUTTON, WM_RBUTTONUP); }},
    {"ldown", "CTRL",
     "post WM_LBUTTONDOWN at the centre of the control (picture boxes)",
     [](const Args& a) -> std::string { return PostAtCentre(a, WM_LBUTTONDOWN, MK_LBUTTON, 0); }},
    {"lup", "CTRL",
     "post WM_LBUTTONUP at the centre of the control (picture boxes)",
     [](const Args& a) -> std::string { return PostAtCentre(a, WM_LBUTTONUP, 0, 0); }},
    {"trackbar", "CTRL POS [CODES]",
     "TBM_SETPOS, then WM_HSCROLL to the parent for each code of the comma list (thumbtrack, "
     "thumbposition, endtrack, none; default thumbtrack,endtrack)",
     [](const Args& a) -> std::string {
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
     }},
    {"trackbar-get", "CTRL",
     "position and range",
     [](const Args& a) -> std::string {
       HWND h = FindControl(Arg(a, 1, "control"));
       return Json().Int("position", SendOrFail(h, TBM_GETPOS, 0, 0)).Int("min", SendOrFail(h, TBM_GETRANGEMIN, 0, 0))
           .Int("max", SendOrFail(h, TBM_GETRANGEMAX, 0, 0)).Text();
     }},
    {"combo-items", "CTRL",
     "items, item data and the selection",
     [](const Args& a) -> std::string {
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
     }},
    {"combo-select", "CTRL INDEX",
     "CB_SETCURSEL, then post WM_COMMAND CBN_SELCHANGE to the parent",
     [](const Args& a) -> std::string {
       HWND h = FindControl(Arg(a, 1, "control"));
       WPARAM index = static_cast<WPARAM>(Number(Arg(a, 2, "index")));
       SendOrFail(h, CB_SETCURSEL, index, 0);
       PostOrFail(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), CBN_SELCHANGE), reinterpret_cast<LPARAM>(h));
       return Ok();
     }},
    {"keys", "COMBO...",
     "SendInput, e.g. ctrl+shift+a alt+f1 esc",
     [](const Args& a) -> std::string {
       for (size_t i = 1; i < a.size(); ++i) {
         SendCombo(ParseCombo(a[i]));
         if (i + 1 < a.size()) Sleep(30);
       }
       return Ok();
     }},
    {"esc", "[CTRL|WIN]",
     "post WM_KEYDOWN/WM_KEYUP VK_ESCAPE (default: the focused window of Marabel's GUI thread)",
     [](const Args& a) -> std::string {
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
     }},
    {"drop", "WIN X Y PATH",
     "a file dropped at the client point X,Y of the window, as the shell hands it over: a DROPFILES block "
     "written into the window's process and WM_DROPFILES posted with it",
     [](const Args& a) -> std::string {
       HWND h = FindAny(Arg(a, 1, "window"));
       const std::wstring& path = Arg(a, 4, "path");
       std::vector<char> block(sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t), 0);
       auto* drop = reinterpret_cast<DROPFILES*>(block.data());
       drop->pFiles = sizeof(DROPFILES);
       drop->pt = {static_cast<LONG>(Number(Arg(a, 2, "x"))), static_cast<LONG>(Number(Arg(a, 3, "y")))};
       drop->fWide = TRUE;
       std::memcpy(block.data() + sizeof(DROPFILES), path.c_str(), path.size() * sizeof(wchar_t));
       DWORD pid = 0;
       GetWindowThreadProcessId(h, &pid);
       HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
       if (!process) throw Failure("cannot open the window's process");
       void* remote = VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
       const bool written = remote && WriteProcessMemory(process, remote, block.data(), block.size(), nullptr);
       CloseHandle(process);
       if (!written) throw Failure("cannot write the drop into the window's process");
       PostOrFail(h, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0);
       return Ok();
     }},
    {"post", "WIN MSG WPARAM LPARAM",
     "PostMessage (numbers decimal or 0x..)",
     [](const Args& a) -> std::string {
        Message m = MessageArgs(a);
        PostOrFail(m.target, m.msg, m.w, m.l);
        return Ok();
     }},
    {"send", "WIN MSG WPARAM LPARAM",
     "SendMessageTimeout; answers the result",
     [](const Args& a) -> std::string {
        Message m = MessageArgs(a);
        return Json().Bool("ok", true).Int("result", SendOrFail(m.target, m.msg, m.w, m.l)).Text();
     }},
    {"syscommand", "WIN close|minimize|restore|maximize",
     "post WM_SYSCOMMAND",
     [](const Args& a) -> std::string {
       HWND h = FindAny(Arg(a, 1, "window"));
       std::wstring what = Lower(Arg(a, 2, "close|minimize|restore|maximize"));
       WPARAM sc = what == L"close" ? SC_CLOSE : what == L"minimize" ? SC_MINIMIZE : what == L"restore" ? SC_RESTORE
                 : what == L"maximize" ? SC_MAXIMIZE : static_cast<WPARAM>(Number(what));
       PostOrFail(h, WM_SYSCOMMAND, sc, 0);
       return Ok();
     }},
    {"press", "WIN TEXT|id=N",
     "post BM_CLICK to the button of that text or id in the window",
     [](const Args& a) -> std::string {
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
     }},
    {"cursor", "[X,Y]",
     "move the cursor (and answer its position)",
     [](const Args& a) -> std::string {
       if (a.size() > 1) MoveCursor(Point(a[1]));
       POINT p;
       GetCursorPos(&p);
       return Json().Int("x", p.x).Int("y", p.y).Text();
     }},
    {"click-at", "X,Y [right]",
     "SendInput mouse click at a screen point",
     [](const Args& a) -> std::string {
       MouseClickAt(Point(Arg(a, 1, "X,Y")), a.size() > 2 && a[2] == L"right");
       return Ok();
     }},
    {"hotkey-free", "COMBO",
     "whether RegisterHotKey succeeds for it here (released again)",
     [](const Args& a) -> std::string {
       KeyCombo combo = ParseCombo(Arg(a, 1, "key combination"));
       constexpr int kProbeId = 0xB00;
       bool free = RegisterHotKey(nullptr, kProbeId, HotkeyModifiers(combo), combo.key) != FALSE;
       DWORD error = free ? 0 : GetLastError();
       if (free) UnregisterHotKey(nullptr, kProbeId);
       return Json().Bool("free", free).Int("last_error", error).Int("vk", combo.key).Int("modifiers", HotkeyModifiers(combo))
           .Text();
     }},
  };
  return commands;
}

}  // namespace driver
