// The driver's input commands: clicks, keys, sliders, lists and messages posted or sent to a window.
#include "driver.h"

#include <shlobj.h>

#include <cstring>

namespace driver {
namespace {

// The trackbar codes share their numbers with the scroll bar codes, which is why both families can
// be mixed here. A name not listed must be a number.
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

// Posts `down` (with `downKeys`) and then `up` (when not 0) at the centre of the control a[1]; with a[2]
// "shift" both say that Shift is held, as the system does for a click with Shift down.
std::string PostAtCentre(const Args& a, UINT down, WPARAM downKeys, UINT up) {
  HWND h = FindControl(Arg(a, 1, "control"));
  LPARAM at = CentreOf(h);
  // Only the exact word "shift", in any case, sets the flag; other values are ignored.
  const WPARAM shift = a.size() > 2 && Lower(a[2]) == L"shift" ? MK_SHIFT : 0;
  PostOrFail(h, down, downKeys | shift, at);
  // The release carries no button flag, since the button is no longer down at that moment. Nothing
  // here moves the real cursor.
  if (up) PostOrFail(h, up, shift, at);
  return Ok();
}

// The hotkeys this driver holds for a test, as another program would: combination → id.
std::vector<std::pair<std::wstring, int>>& HeldByDriver() {
  // Lives as long as the process. Holding a hotkey across commands therefore needs serve mode;
  // after a single command-line run the system releases it.
  static std::vector<std::pair<std::wstring, int>> held;
  return held;
}

struct Message {
  HWND target;
  UINT msg;
  WPARAM w;
  LPARAM l;
};

// Shared by "post" and "send". WPARAM and LPARAM default to 0 when left out, and negative numbers
// are accepted: -1 sets all bits.
Message MessageArgs(const Args& a) {
  HWND h = FindAny(Arg(a, 1, "window"));
  UINT msg = static_cast<UINT>(Number(Arg(a, 2, "message")));
  WPARAM w = a.size() > 3 ? static_cast<WPARAM>(Number(a[3])) : 0;
  LPARAM l = a.size() > 4 ? static_cast<LPARAM>(Number(a[4])) : 0;
  return {h, msg, w, l};
}

}  // namespace

// Built on the first call and kept, so the pointers FindCommand returns stay valid. In each
// handler a[0] is the command's own name.
const std::vector<Command>& InputCommands() {
  static const std::vector<Command> commands = {
      {"click", "CTRL", "PostMessage BM_CLICK",
       [](const Args& a) -> std::string {
         // Posted and not sent, so the command returns even when the click opens a modal dialog.
         PostOrFail(FindControl(Arg(a, 1, "control")), BM_CLICK, 0, 0);
         return Ok();
       }},
      {"rdown", "CTRL [shift]", "post WM_RBUTTONDOWN at the centre of the control",
       [](const Args& a) -> std::string { return PostAtCentre(a, WM_RBUTTONDOWN, MK_RBUTTON, 0); }},
      {"rup", "CTRL [shift]", "post WM_RBUTTONUP at the centre of the control",
       [](const Args& a) -> std::string { return PostAtCentre(a, WM_RBUTTONUP, 0, 0); }},
      {"rclick", "CTRL [shift]",
       "post WM_RBUTTONDOWN and WM_RBUTTONUP at the centre of the control (with MK_SHIFT: Shift held)",
       [](const Args& a) -> std::string { return PostAtCentre(a, WM_RBUTTONDOWN, MK_RBUTTON, WM_RBUTTONUP); }},
      {"ldown", "CTRL", "post WM_LBUTTONDOWN at the centre of the control (picture boxes)",
       [](const Args& a) -> std::string { return PostAtCentre(a, WM_LBUTTONDOWN, MK_LBUTTON, 0); }},
      {"lup", "CTRL", "post WM_LBUTTONUP at the centre of the control (picture boxes)",
       [](const Args& a) -> std::string { return PostAtCentre(a, WM_LBUTTONUP, 0, 0); }},
      {"trackbar", "CTRL POS [CODES]",
       "TBM_SETPOS, then WM_HSCROLL to the parent for each code of the comma list (thumbtrack, "
       "thumbposition, endtrack, none; default thumbtrack,endtrack)",
       [](const Args& a) -> std::string {
         HWND h = FindControl(Arg(a, 1, "control"));
         LPARAM pos = static_cast<LPARAM>(Number(Arg(a, 2, "position")));
         std::wstring codes = a.size() > 3 ? a[3] : L"thumbtrack,endtrack";
         // Setting the position by message moves the thumb but does not notify the parent; the
         // WM_HSCROLL messages below do that.
         SendOrFail(h, TBM_SETPOS, TRUE, pos);
         // Read back because the control clamps to its range: with a range of 0 to 100, asking for
         // 150 notifies and reports 100.
         LPARAM now = SendOrFail(h, TBM_GETPOS, 0, 0);
         size_t start = 0;
         while (start <= codes.size()) {
           size_t comma = codes.find(L',', start);
           if (comma == std::wstring::npos) comma = codes.size();
           std::wstring code = codes.substr(start, comma - start);
           start = comma + 1;
           // With "none" the slider moves and the parent hears nothing.
           if (code.empty() || code == L"none") continue;
           WPARAM c = ScrollCode(code);
           // Only the two thumb codes carry a position, in the high word; for the others it stays
           // 0.
           WPARAM w = (c == SB_THUMBTRACK || c == SB_THUMBPOSITION) ? MAKEWPARAM(c, now) : MAKEWPARAM(c, 0);
           // The trackbar's handle goes along because one parent may own several sliders and tells
           // them apart by it.
           SendOrFail(GetParent(h), WM_HSCROLL, w, reinterpret_cast<LPARAM>(h));
         }
         return Json().Bool("ok", true).Int("position", now).Text();
       }},
      {"trackbar-get", "CTRL", "position and range",
       [](const Args& a) -> std::string {
         HWND h = FindControl(Arg(a, 1, "control"));
         return Json()
             .Int("position", SendOrFail(h, TBM_GETPOS, 0, 0))
             .Int("min", SendOrFail(h, TBM_GETRANGEMIN, 0, 0))
             .Int("max", SendOrFail(h, TBM_GETRANGEMAX, 0, 0))
             .Text();
       }},
      {"combo-items", "CTRL", "items, item data and the selection",
       [](const Args& a) -> std::string {
         HWND h = FindControl(Arg(a, 1, "control"));
         LRESULT count = SendOrFail(h, CB_GETCOUNT, 0, 0);
         std::vector<std::string> items;
         for (LRESULT i = 0; i < count; ++i) {
           LRESULT len = SendOrFail(h, CB_GETLBTEXTLEN, i, 0);
           // The reported length leaves out the terminator, hence one more. CB_GETLBTEXT is given
           // no buffer size, so the buffer must be large enough beforehand; an error or an empty
           // item skips the read.
           std::wstring text(len > 0 ? len + 1 : 1, L'\0');
           if (len > 0) SendOrFail(h, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
           text.resize(wcsnlen(text.c_str(), text.size()));
           items.push_back(Json().Str("text", text).Int("data", SendOrFail(h, CB_GETITEMDATA, i, 0)).Text());
         }
         // "selected" is -1 when nothing is selected.
         return Json().Raw("items", Array(items)).Int("selected", SendOrFail(h, CB_GETCURSEL, 0, 0)).Text();
       }},
      {"combo-select", "CTRL INDEX", "CB_SETCURSEL, then post WM_COMMAND CBN_SELCHANGE to the parent",
       [](const Args& a) -> std::string {
         HWND h = FindControl(Arg(a, 1, "control"));
         WPARAM index = static_cast<WPARAM>(Number(Arg(a, 2, "index")));
         // Like the trackbar, a combo box does not report a selection set by message, so the
         // notification is posted by hand. An index of -1 clears the selection and is announced in
         // the same way.
         SendOrFail(h, CB_SETCURSEL, index, 0);
         PostOrFail(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), CBN_SELCHANGE), reinterpret_cast<LPARAM>(h));
         return Ok();
       }},
      {"keys", "COMBO...", "SendInput, e.g. ctrl+shift+a alt+f1 esc",
       [](const Args& a) -> std::string {
         for (size_t i = 1; i < a.size(); ++i) {
           SendCombo(ParseCombo(a[i]));
           // A short pause between combinations, not after the last one. The keys go to whichever
           // window has the input focus.
           if (i + 1 < a.size()) Sleep(30);
         }
         return Ok();
       }},
      {"key-hold", "COMBO REPEATS [GAP_MS]",
       "SendInput: the modifiers and the key down, REPEATS further key-downs of the key GAP_MS apart (default "
       "33) as the keyboard repeats a held key, the key up GAP_MS later, then the modifiers up",
       [](const Args& a) -> std::string {
         KeyCombo combo = ParseCombo(Arg(a, 1, "key combination"));
         long long repeats = Number(Arg(a, 2, "repeats"));
         DWORD gap = a.size() > 3 ? static_cast<DWORD>(Number(a[3])) : 33;
         std::vector<INPUT> down;
         for (WORD m : combo.modifiers) down.push_back(KeyInput(m, false));
         down.push_back(KeyInput(combo.key, false));
         auto send = [](std::vector<INPUT> inputs) {
           if (SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size())
             throw Failure("SendInput failed");
         };
         send(down);
         // A further key-down without a key-up between is what a held key produces. "ctrl+a 3 50"
         // presses at 0, repeats at about 50, 100 and 150 and releases at about 200 ms. With 0
         // repeats the key is held for one gap.
         for (long long i = 0; i < repeats; ++i) {
           Sleep(gap);
           send({KeyInput(combo.key, false)});
         }
         Sleep(gap);
         std::vector<INPUT> up{KeyInput(combo.key, true)};
         // The key goes up before the modifiers, and these in reverse order, as in SendCombo.
         for (auto it = combo.modifiers.rbegin(); it != combo.modifiers.rend(); ++it) up.push_back(KeyInput(*it, true));
         send(up);
         return Ok();
       }},
      {"hotkey-hold", "COMBO",
       "registers the hotkey in the driver's own process and keeps it, as another program holding it would",
       [](const Args& a) -> std::string {
         const std::wstring& text = Arg(a, 1, "key combination");
         KeyCombo combo = ParseCombo(text);
         // Each attempt takes a new id, 0xC01 first, which keeps clear of the id that
         // "hotkey-free" probes with.
         static int nextId = 0xC00;
         const int id = ++nextId;
         // Without a window the hotkey belongs to the calling thread, and only that thread can
         // unregister it. Serve runs its commands on one thread, so "hotkey-let-go" can.
         if (!RegisterHotKey(nullptr, id, HotkeyModifiers(combo), combo.key))
           throw Failure("cannot hold " + Utf8(text) + ": error " + std::to_string(GetLastError()));
         HeldByDriver().emplace_back(text, id);
         return Json().Bool("ok", true).Int("id", id).Text();
       }},
      {"hotkey-let-go", "[COMBO]", "unregisters a hotkey the driver holds (every one without an argument)",
       [](const Args& a) -> std::string {
         auto& held = HeldByDriver();
         int released = 0;
         for (auto it = held.begin(); it != held.end();) {
           // Compares the text as it was typed when taken: a hotkey held as "Ctrl+A" is not
           // released by "ctrl+a".
           if (a.size() > 1 && it->first != a[1]) {
             ++it;
             continue;
           }
           if (UnregisterHotKey(nullptr, it->second)) ++released;
           // The entry goes even if unregistering failed, while "released" counts only the
           // successes. erase() returns the next entry, so the loop must not advance again.
           it = held.erase(it);
         }
         return Json().Bool("ok", true).Int("released", released).Text();
       }},
      {"esc", "[CTRL|WIN]", "post WM_KEYDOWN/WM_KEYUP VK_ESCAPE (default: the focused window of Marabel's GUI thread)",
       [](const Args& a) -> std::string {
         HWND target = nullptr;
         if (a.size() > 1) {
           target = FindAny(a[1]);
         } else {
           HWND main = MainWindow();
           GUITHREADINFO info = {};
           // The call fails unless the structure states its size.
           info.cbSize = sizeof info;
           // Asks the thread that owns the main window, because GetFocus would see only the
           // driver's own thread. If nothing there has the focus, the main window gets the key.
           if (GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info) && info.hwndFocus)
             target = info.hwndFocus;
           else
             target = main;
         }
         // The low word is a repeat count of 1 and the scan code starts at bit 16: for Escape,
         // scan code 1, this gives 0x00010001.
         LPARAM down = 1 | (MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC) << 16);
         PostOrFail(target, WM_KEYDOWN, VK_ESCAPE, down);
         // The two top bits say that the key was down before and is now being released.
         PostOrFail(target, WM_KEYUP, VK_ESCAPE, down | 0xC0000000);
         return Json().Bool("ok", true).Hwnd("target", target).Str("class", ClassName(target)).Text();
       }},
      {"drop", "WIN X Y PATH",
       "a file dropped at the client point X,Y of the window, as the shell hands it over: a DROPFILES block "
       "written into the window's process and WM_DROPFILES posted with it",
       [](const Args& a) -> std::string {
         HWND h = FindAny(Arg(a, 1, "window"));
         const std::wstring& path = Arg(a, 4, "path");
         // Room for the header, the path and two null characters: one ends the path, the other the
         // list of files. An 8-character path takes 20 + 10 * 2 = 40 bytes.
         std::vector<char> block(sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t), 0);
         auto* drop = reinterpret_cast<DROPFILES*>(block.data());
         // The offset from the start of the block to the file list.
         drop->pFiles = sizeof(DROPFILES);
         drop->pt = {static_cast<LONG>(Number(Arg(a, 2, "x"))), static_cast<LONG>(Number(Arg(a, 3, "y")))};
         drop->fWide = TRUE;
         std::memcpy(block.data() + sizeof(DROPFILES), path.c_str(), path.size() * sizeof(wchar_t));
         DWORD pid = 0;
         GetWindowThreadProcessId(h, &pid);
         HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
         if (!process) throw Failure("cannot open the window's process");
         // The receiver reads the block through the address in the message, so it must lie in that
         // process's memory and not in the driver's.
         void* remote = VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
         const bool written = remote && WriteProcessMemory(process, remote, block.data(), block.size(), nullptr);
         // Closes only the driver's handle. The pages stay in the other process, which reads them
         // later, when it takes the posted message from its queue.
         CloseHandle(process);
         if (!written) throw Failure("cannot write the drop into the window's process");
         PostOrFail(h, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0);
         return Ok();
       }},
      {"post", "WIN MSG WPARAM LPARAM", "PostMessage (numbers decimal or 0x..)",
       [](const Args& a) -> std::string {
         Message m = MessageArgs(a);
         PostOrFail(m.target, m.msg, m.w, m.l);
         return Ok();
       }},
      {"send", "WIN MSG WPARAM LPARAM", "SendMessageTimeout; answers the result",
       [](const Args& a) -> std::string {
         Message m = MessageArgs(a);
         // Answers only once the window has handled the message; a timeout becomes a Failure.
         return Json().Bool("ok", true).Int("result", SendOrFail(m.target, m.msg, m.w, m.l)).Text();
       }},
      {"syscommand", "WIN close|minimize|restore|maximize", "post WM_SYSCOMMAND",
       [](const Args& a) -> std::string {
         HWND h = FindAny(Arg(a, 1, "window"));
         std::wstring what = Lower(Arg(a, 2, "close|minimize|restore|maximize"));
         // Any other word has to be a number, so "0xF060" works like "close", and a misspelt word
         // is refused by Number.
         WPARAM sc = what == L"close"      ? SC_CLOSE
                     : what == L"minimize" ? SC_MINIMIZE
                     : what == L"restore"  ? SC_RESTORE
                     : what == L"maximize" ? SC_MAXIMIZE
                                           : static_cast<WPARAM>(Number(what));
         PostOrFail(h, WM_SYSCOMMAND, sc, 0);
         return Ok();
       }},
      {"press", "WIN TEXT|id=N", "post BM_CLICK to the button of that text or id in the window",
       [](const Args& a) -> std::string {
         HWND root = RequireTop(Arg(a, 1, "window"));
         std::wstring which = Arg(a, 2, "button text or id=N");
         for (HWND h : Descendants(root)) {
           // The caption must match as a whole, apart from "&".
           bool match = StartsWith(which, L"id=") ? GetDlgCtrlID(h) == Number(which.substr(3))
                                                  : StripAmp(WindowText(h)) == StripAmp(which);
           // A label or another control may have the same text or id, so the search goes on until
           // the match is a button.
           if (match && Lower(ClassName(h)) == L"button") {
             PostOrFail(h, BM_CLICK, 0, 0);
             return Json().Bool("ok", true).Hwnd("hwnd", h).Text();
           }
         }
         throw Failure("no button " + Utf8(which) + " in " + Utf8(a[1]));
       }},
      {"cursor", "[X,Y]", "move the cursor (and answer its position)",
       [](const Args& a) -> std::string {
         if (a.size() > 1) MoveCursor(Point(a[1]));
         POINT p;
         // Reads the real position back, so the answer shows where the cursor ended up even if the
         // move did not take.
         GetCursorPos(&p);
         return Json().Int("x", p.x).Int("y", p.y).Text();
       }},
      {"click-at", "X,Y [right]", "SendInput mouse click at a screen point",
       [](const Args& a) -> std::string {
         MouseClickAt(Point(Arg(a, 1, "X,Y")), a.size() > 2 && a[2] == L"right");
         return Ok();
       }},
      {"hotkey-free", "COMBO", "whether RegisterHotKey succeeds for it here (released again)",
       [](const Args& a) -> std::string {
         KeyCombo combo = ParseCombo(Arg(a, 1, "key combination"));
         constexpr int kProbeId = 0xB00;
         // Tests by actually registering, so a combination held through "hotkey-hold" also counts
         // as taken.
         bool free = RegisterHotKey(nullptr, kProbeId, HotkeyModifiers(combo), combo.key) != FALSE;
         // Read straight away, before another system call can overwrite it.
         DWORD error = free ? 0 : GetLastError();
         if (free) UnregisterHotKey(nullptr, kProbeId);
         return Json()
             .Bool("free", free)
             .Int("last_error", error)
             .Int("vk", combo.key)
             .Int("modifiers", HotkeyModifiers(combo))
             .Text();
       }},
  };
  return commands;
}

}  // namespace driver
