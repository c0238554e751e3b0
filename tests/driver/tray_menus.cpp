// The driver's commands on the tray, popup menus, tooltips and the program's shutdown.
#include "driver.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "app/tray.h"
#include "tests/driver/menu_reader.h"

namespace driver {
namespace {

// ---------------------------------------------------------------- remote memory (tooltips)

// A block of memory inside another process, for messages whose pointers are not marshalled.
class RemoteBlock {
 public:
  // Throws Failure when the process cannot be opened or the memory not allocated. The destructor
  // does not run for a constructor that throws, so the second case closes the process handle
  // itself.
  RemoteBlock(DWORD pid, size_t size) : size_(size) {
    process_ =
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process_) throw Failure("cannot open process " + std::to_string(pid));
    base_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    if (!base_) {
      CloseHandle(process_);
      throw Failure("cannot allocate in process " + std::to_string(pid));
    }
  }
  ~RemoteBlock() {
    // MEM_RELEASE requires a size of 0 and frees the whole allocation. Addresses obtained from
    // At() are valid in the other process only until this point.
    VirtualFreeEx(process_, base_, 0, MEM_RELEASE);
    CloseHandle(process_);
  }
  // A copy would free the same memory and close the same handle a second time.
  RemoteBlock(const RemoteBlock&) = delete;
  RemoteBlock& operator=(const RemoteBlock&) = delete;
  // The result is an address in the other process: it can go into a message or a structure sent
  // there, but must not be dereferenced here.
  char* At(size_t offset) const { return base_ + offset; }
  // `offset` plus `n` must stay within the size given to the constructor; the same holds for Read.
  void Write(size_t offset, const void* data, size_t n) {
    WriteProcessMemory(process_, base_ + offset, data, n, nullptr);
  }
  void Read(size_t offset, void* data, size_t n) const {
    ReadProcessMemory(process_, base_ + offset, data, n, nullptr);
  }

 private:
  HANDLE process_ = nullptr;
  char* base_ = nullptr;
  size_t size_;
};

struct Tool {
  HWND tooltip;
  HWND hwnd;
  // Holds a window handle instead of a plain number when `flags` contains TTF_IDISHWND.
  UINT_PTR id;
  UINT flags;
  RECT rect;
  std::wstring text;
};

// Asks a tooltip window for its tools one by one. The messages carry pointers the tooltip follows
// in its own process, so one RemoteBlock there serves all the tools: the TTTOOLINFOW at offset 0
// and the text buffer right behind it. A tooltip that does not answer the count within 2 seconds
// gives an empty list.
std::vector<Tool> ToolsOf(HWND tooltip) {
  std::vector<Tool> tools;
  DWORD_PTR count = 0;
  if (!SendMessageTimeoutW(tooltip, TTM_GETTOOLCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count)) return tools;
  constexpr size_t kTextChars = 1024;
  RemoteBlock block(WindowPid(tooltip), sizeof(TTTOOLINFOW) + kTextChars * sizeof(wchar_t));
  for (DWORD_PTR i = 0; i < count; ++i) {
    TTTOOLINFOW info = {};
    // The tooltip checks cbSize in the copy it receives, so the structure is initialised and
    // written again for every index.
    info.cbSize = sizeof info;
    block.Write(0, &info, sizeof info);
    DWORD_PTR ok = 0;
    // Two cases skip the tool: the message timed out, or the tooltip answered that it could not
    // fill the structure.
    if (!SendMessageTimeoutW(tooltip, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(block.At(0)), SMTO_ABORTIFHUNG, 2000,
                             &ok) ||
        !ok)
      continue;
    block.Read(0, &info, sizeof info);
    Tool tool{tooltip, info.hwnd, info.uId, info.uFlags, info.rect, {}};
    // Ask for the text into our own buffer in the process.
    TTTOOLINFOW query = {};
    query.cbSize = sizeof query;
    // The window and the id together identify a tool, so both are taken from the enumeration's
    // answer.
    query.hwnd = info.hwnd;
    query.uId = info.uId;
    // An address in the tooltip's process, since the tooltip writes the text through it.
    query.lpszText = reinterpret_cast<LPWSTR>(block.At(sizeof(TTTOOLINFOW)));
    wchar_t zero = 0;
    // The buffer still holds the previous tool's text. Ending it at its first character makes the
    // text read back empty if the tooltip writes nothing.
    block.Write(sizeof(TTTOOLINFOW), &zero, sizeof zero);
    block.Write(0, &query, sizeof query);
    SendMessageTimeoutW(tooltip, TTM_GETTEXTW, kTextChars, reinterpret_cast<LPARAM>(block.At(0)), SMTO_ABORTIFHUNG,
                        2000, &ok);
    std::wstring text(kTextChars, L'\0');
    block.Read(sizeof(TTTOOLINFOW), text.data(), kTextChars * sizeof(wchar_t));
    // The whole buffer was read, so the string is cut at its first null: "Open" followed by a null
    // becomes 4 characters. The limit covers a buffer without a null.
    text.resize(wcsnlen(text.c_str(), kTextChars));
    tool.text = text;
    tools.push_back(tool);
  }
  return tools;
}

std::vector<HWND> TooltipWindows(DWORD pid) {
  std::vector<HWND> out;
  for (HWND h : TopWindows()) {
    // A pid of 0 takes the tooltips of all processes.
    if (pid && WindowPid(h) != pid) continue;
    if (Lower(ClassName(h)) == L"tooltips_class32") out.push_back(h);
  }
  return out;
}

std::string ToolJson(const Tool& t) {
  Json j;
  // The id is pointer-sized and may be a window handle, so its digits go in as raw JSON.
  j.Hwnd("tooltip", t.tooltip).Hwnd("hwnd", t.hwnd).Raw("id", std::to_string(t.id)).Int("flags", t.flags);
  j.Rect("rect", t.rect).Str("text", t.text);
  return j.Text();
}

// ---------------------------------------------------------------- popup menus

HWND OpenMenuWindow() {
  for (HWND h : TopWindows()) {
    // "#32768" is the system's window class for popup menus. The first visible one that InPid
    // accepts is taken; with none, the result is null.
    if (ClassName(h) == L"#32768" && IsWindowVisible(h) && InPid(h)) return h;
  }
  return nullptr;
}

// One item of a menu and its submenus: PATH is its index, and ".j" for the items of its submenu.
struct MenuItem {
  std::wstring path;
  UINT id;
  UINT state;
  UINT type;
  std::wstring text;
};

std::wstring DriverFolder() {
  wchar_t path[MAX_PATH] = {};
  // A null module means the driver's own executable; the returned folder has no trailing slash.
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L"\\/"));
}

// Runs `routine`(`argument`) as a thread of process `pid`; its exit code.
DWORD RunRemote(DWORD pid, const void* routine, void* argument) {
  HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                   PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                               FALSE, pid);
  if (!process) throw Failure("cannot open process " + std::to_string(pid));
  // Both `routine` and `argument` must be addresses that are valid in the target process, because
  // the new thread uses them there.
  HANDLE thread = CreateRemoteThread(
      process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(const_cast<void*>(routine)), argument, 0, nullptr);
  DWORD code = 0;
  // The thread must have been created, have ended within 5 seconds and have given its exit code.
  // Both handles are closed before a failure is thrown.
  bool done = thread && WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0 && GetExitCodeThread(thread, &code);
  if (thread) CloseHandle(thread);
  CloseHandle(process);
  if (!done) throw Failure("no answer from a thread in process " + std::to_string(pid));
  return code;
}

// Null means that the module list could not be read or that no module has this name; case is
// ignored.
BYTE* RemoteModuleBase(DWORD pid, const std::wstring& name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  BYTE* base = nullptr;
  MODULEENTRY32W module = {};
  // Module32FirstW fails unless dwSize is set beforehand.
  module.dwSize = sizeof module;
  for (BOOL more = Module32FirstW(snapshot, &module); more && !base; more = Module32NextW(snapshot, &module)) {
    if (Lower(module.szModule) == Lower(name)) base = module.modBaseAddr;
  }
  CloseHandle(snapshot);
  return base;
}

// Turns the lines written by ReadMenuTree back into items, in the same order, so an item is
// directly followed by the items of its submenu.
std::vector<MenuItem> ParseMenuTree(const wchar_t* text) {
  std::vector<MenuItem> items;
  std::wstring all = text;
  for (size_t at = 0, end; at < all.size(); at = end + 1) {
    end = all.find(L'\n', at);
    if (end == std::wstring::npos) end = all.size();
    std::vector<std::wstring> fields;
    // Only the first four tabs separate fields; the rest of the line is the text, which may
    // contain a tab before a shortcut. "0\t100\t0\t0\tOpen\tCtrl+O" gives path "0", id 100, state
    // 0, type 0 and the text "Open\tCtrl+O".
    for (size_t f = at, tab; fields.size() < 4; f = tab + 1) {
      tab = all.find(L'\t', f);
      // A tab beyond `end` belongs to a later line.
      if (tab == std::wstring::npos || tab > end) break;
      fields.push_back(all.substr(f, tab - f));
      if (fields.size() == 4) fields.push_back(all.substr(tab + 1, end - tab - 1));
    }
    // Drops a line that ends before its fourth tab, as the last one can when the reader's buffer
    // was full.
    if (fields.size() != 5) continue;
    items.push_back({fields[0], static_cast<UINT>(Number(fields[1])), static_cast<UINT>(Number(fields[2])),
                     static_cast<UINT>(Number(fields[3])), fields[4]});
  }
  return items;
}

// Every item of `menu` and of its submenus. Menus of another process are not readable here under Wine,
// so marabel-menu-reader.dll (beside the driver) is loaded into the owner and reads them as a thread there
// (kernel32 sits at the same address in processes of the same bitness).
std::vector<MenuItem> MenuTree(DWORD pid, HMENU menu);

// Runs the reader's export `name` on `handle` inside process `pid` (in this process when the handle is
// readable here) and returns its text.
std::wstring RunReader(DWORD pid, const char* name, UINT_PTR handle, bool readableHere) {
  const std::wstring library = DriverFolder() + L"\\marabel-menu-reader.dll";
  // The library is loaded into the driver as well, both to call the export directly and to learn
  // how far it lies from the module's base.
  HMODULE local = LoadLibraryW(library.c_str());
  if (!local) throw Failure("cannot load " + Utf8(library));
  auto read = reinterpret_cast<DWORD(WINAPI*)(void*)>(reinterpret_cast<void*>(GetProcAddress(local, name)));
  if (!read) throw Failure(std::string("no ") + name + " in " + Utf8(library));
  // The text alone takes 32768 * 2 = 65536 bytes, so the block goes on the heap. make_unique
  // zeroes it, which leaves an empty string if the reader writes nothing.
  auto block = std::make_unique<MenuReaderBlock>();
  block->menu = handle;
  if (readableHere) {
    read(block.get());
    return block->text;
  }
  // The name is copied with its terminating null, since LoadLibraryW reads it in the target
  // process.
  RemoteBlock libraryName(pid, (library.size() + 1) * sizeof(wchar_t));
  libraryName.Write(0, library.c_str(), (library.size() + 1) * sizeof(wchar_t));
  // LoadLibraryW takes one pointer-sized argument and so can serve as a thread routine. Its result
  // is not used: a thread's exit code has 32 bits and cannot hold a 64-bit module handle, so the
  // module list is searched for the base instead.
  RunRemote(pid, reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")),
            libraryName.At(0));
  BYTE* base = RemoteModuleBase(pid, L"marabel-menu-reader.dll");
  if (!base) throw Failure("the menu reader did not load in process " + std::to_string(pid));
  // The library may sit at different addresses in the two processes, but an export's distance from
  // the base is the same. With a local base of 0x10000000, an export at 0x10001500 and a remote
  // base of 0x20000000, the thread starts at 0x20001500.
  const BYTE* remoteRead =
      base + (reinterpret_cast<const BYTE*>(reinterpret_cast<void*>(read)) - reinterpret_cast<const BYTE*>(local));
  RemoteBlock data(pid, sizeof(MenuReaderBlock));
  // Only the handle is sent; the text field is the reader's output and is fetched after its thread
  // has ended.
  data.Write(0, &block->menu, sizeof block->menu);
  // The reader's exports return 1 on success and 0 when they caught an exception.
  if (RunRemote(pid, remoteRead, data.At(0)) != 1) throw Failure("the menu reader failed");
  data.Read(offsetof(MenuReaderBlock, text), block->text, sizeof block->text);
  return block->text;
}

std::vector<MenuItem> MenuTree(DWORD pid, HMENU menu) {
  // GetMenuItemCount gives -1 for a menu this process cannot read, and that decides whether the
  // reader runs here or in the owner.
  return ParseMenuTree(
      RunReader(pid, "ReadMenuTree", reinterpret_cast<UINT_PTR>(menu), GetMenuItemCount(menu) >= 0).c_str());
}

// Every captioned control of a top-level window with its client size and its caption's size in its own
// font (fonts are not usable from another process), as a JSON array.
std::string CaptionsArray(HWND window) {
  // A window handle is valid in any process but its font is not, so here the owner's pid decides
  // where the measuring runs.
  const std::wstring text = RunReader(WindowPid(window), "MeasureCaptions", reinterpret_cast<UINT_PTR>(window),
                                      WindowPid(window) == GetCurrentProcessId());
  std::vector<std::string> out;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find(L'\n', at);
    if (end == std::wstring::npos) end = text.size();
    std::vector<long long> f;
    // Splits one line into its six numbers. The last has no tab after it, so the search is held
    // back to the line's end, and `p` then passes `end` and stops the loop.
    for (size_t p = at; p < end && f.size() < 6;) {
      size_t tab = text.find(L'\t', p);
      if (tab == std::wstring::npos || tab > end) tab = end;
      f.push_back(Number(text.substr(p, tab - p)));
      p = tab + 1;
    }
    // An incomplete line is left out, because the fields are told apart by position alone.
    if (f.size() != 6) continue;
    out.push_back(Json()
                      .Hwnd("hwnd", reinterpret_cast<HWND>(static_cast<UINT_PTR>(f[0])))
                      .Int("width", f[1])
                      .Int("height", f[2])
                      .Int("text_width", f[3])
                      .Int("text_height", f[4])
                      .Bool("wraps", f[5] != 0)
                      .Text());
  }
  return Array(out);
}

// The items whose path is `prefix` followed by one index, each with its own submenu items.
std::string MenuItemsArray(const std::vector<MenuItem>& tree, const std::wstring& prefix) {
  std::vector<std::string> out;
  for (const MenuItem& m : tree) {
    // An item belongs to this level when nothing after the prefix contains a dot. With the prefix
    // "2.", "2.0" is taken, while "2.0.1" lies deeper and "12.0" does not match. An empty prefix
    // selects the top level.
    if (m.path.compare(0, prefix.size(), prefix) != 0 || m.path.find(L'.', prefix.size()) != std::wstring::npos)
      continue;
    Json j;
    j.Str("text", m.text).Int("id", m.id).Int("state", m.state).Int("type", m.type);
    // The recursion ends at an item without a submenu: no path starts with its prefix, so its
    // array is empty.
    j.Bool("checked", (m.state & MFS_CHECKED) != 0).Raw("submenu", MenuItemsArray(tree, m.path + L"."));
    out.push_back(j.Text());
  }
  return Array(out);
}

// The index among the items under `prefix` of a number or an item's text ("&" ignored).
long long MenuIndex(const std::vector<MenuItem>& tree, const std::wstring& prefix, const std::wstring& which) {
  // A leading digit makes the argument an index, which is not looked up in the tree; callers may
  // then pass an empty tree. An item whose text starts with a digit has to be chosen by its index.
  if (!which.empty() && std::iswdigit(which[0])) return Number(which);
  long long index = 0;
  for (const MenuItem& m : tree) {
    if (m.path.compare(0, prefix.size(), prefix) != 0 || m.path.find(L'.', prefix.size()) != std::wstring::npos)
      continue;
    // When several items have the same text, the first one is taken.
    if (StripAmp(m.text) == StripAmp(which)) return index;
    ++index;
  }
  throw Failure("no menu item " + Utf8(which));
}

// The item count of a menu of another process. Menus are not readable across processes under Wine,
// so GetMenuItemCount runs in the owner as a thread (user32 sits at the same address in processes of
// the same bitness); -1 when that is not possible.
int RemoteMenuItemCount(DWORD pid, HMENU menu) {
  int local = GetMenuItemCount(menu);
  if (local >= 0) return local;
  HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                   PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                               FALSE, pid);
  if (!process) return -1;
  // GetMenuItemCount takes one pointer-sized argument and returns a 32-bit number, so it fits a
  // thread routine: the menu is the thread's parameter and the count its exit code.
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetMenuItemCount")));
  HANDLE thread = CreateRemoteThread(process, nullptr, 0, routine, menu, 0, nullptr);
  // Remains -1 when the thread cannot be created or does not end within 5 seconds. As a DWORD this
  // is 0xFFFFFFFF, which the cast at the end turns back into -1.
  DWORD code = static_cast<DWORD>(-1);
  if (thread) {
    if (WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0) GetExitCodeThread(thread, &code);
    CloseHandle(thread);
  }
  CloseHandle(process);
  return static_cast<int>(code);
}

// Names are compared without case; other words are read as a message number, so "512" means the
// same as "move" (WM_MOUSEMOVE, 0x0200).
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

// The notification area's tools (one per icon, text = the icon's tip) as a JSON array.
std::string TrayToolsArray() {
  std::vector<std::string> items;
  for (HWND tray : TopWindows()) {
    // The icons' tips are tools of tooltip windows in the process that owns the tray window.
    // Without a tray window the array is empty.
    if (ClassName(tray) != L"Shell_TrayWnd") continue;
    for (HWND tip : TooltipWindows(WindowPid(tray)))
      for (const Tool& t : ToolsOf(tip)) items.push_back(ToolJson(t));
  }
  return Array(items);
}

// Windows refuses a key combination that is already registered, so trying to register it shows
// whether it is free. A successful try is undone at once, or the driver itself would hold the
// combination.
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
  // The command fills `target` and `combos` before it starts the thread, which reads them without
  // a lock.
  HWND target = nullptr;
  std::vector<std::wstring> combos;
  // Written by the watcher's thread before it sets `seen`; other threads may read it only after
  // that event.
  std::string result;
  // Set once the thread has tried to create its window, whether or not it succeeded; `created` is
  // meaningful from then on.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A manual-reset event stays set, so the window procedure, the message loop and later commands
  // can all test it without using it up.
  HANDLE seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool created = false;
};
// Shared between the command thread and the watcher's thread. It is replaced only after the
// current watch has set `seen`.
ShutdownWatch* g_watch = nullptr;

LRESULT CALLBACK WatchProc(HWND h, UINT message, WPARAM w, LPARAM l) {
  // The test of `seen` limits the recording to the first WM_DESTROY, so a result that may already
  // be in use is not overwritten.
  if (message == WM_DESTROY && g_watch && WaitForSingleObject(g_watch->seen, 0) != WAIT_OBJECT_0) {
    std::vector<std::string> free;
    // A combination the program still holds at this moment is reported as false. The pairs are
    // joined into an object such as {"Ctrl+K": true}.
    for (const std::wstring& c : g_watch->combos)
      free.push_back("\"" + Utf8(c) + "\": " + (HotkeyFree(ParseCombo(c)) ? "true" : "false"));
    std::string object = "{";
    for (size_t i = 0; i < free.size(); ++i) object += (i ? ", " : "") + free[i];
    object += "}";
    g_watch->result = Json()
                          .Bool("seen", true)
                          .Bool("target_exists", IsWindow(g_watch->target) != FALSE)
                          .Raw("tools", TrayToolsArray())
                          .Raw("free", object)
                          .Text();
    // Set last, because whoever waits for it reads the result straight away.
    SetEvent(g_watch->seen);
  }
  return DefWindowProcW(h, message, w, l);
}

// Creates the child window and then serves its messages. Both must happen on one thread, since a
// window's messages are delivered to the thread that created it.
DWORD WINAPI WatchThread(void*) {
  WNDCLASSW cls = {};
  cls.lpfnWndProc = WatchProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"MarabelDriverShutdownWatch";
  // The result is not tested: on a second watch the class already exists, and the window is
  // created from that first registration.
  RegisterClassW(&cls);
  HWND child = CreateWindowExW(0, cls.lpszClassName, L"", WS_CHILD, 0, 0, 1, 1, g_watch->target, nullptr, cls.hInstance,
                               nullptr);
  g_watch->created = child != nullptr;
  // Set before the check for failure, so that the waiting command also learns at once that no
  // window was created.
  SetEvent(g_watch->ready);
  if (!child) return 0;
  MSG msg;
  // A message sent from another thread is delivered inside GetMessageW, so WatchProc can handle
  // WM_DESTROY without this loop dispatching anything.
  while (WaitForSingleObject(g_watch->seen, 0) != WAIT_OBJECT_0 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

const std::vector<Command>& TrayMenuCommands() {
  static const std::vector<Command> commands = {
      {"tray", "MOUSEMSG [X,Y]",
       "post the program's tray notification (WM_TRAY_NOTIFY, wParam kTrayIconId) to the main window; "
       "MOUSEMSG: dblclk, lup, ldown, rup, rdown, contextmenu or a number; X,Y first moves the cursor there",
       [](const Args& a) -> std::string {
         UINT msg = TrayMouseMessage(Arg(a, 1, "mouse message"));
         if (a.size() > 2) {
           // The cursor is moved before the notification is posted, because the menu opens at the
           // cursor's position.
           MoveCursor(Point(a[2]));
         }
         // The mouse message travels in lParam and the icon's id in wParam.
         PostOrFail(MainWindow(), WM_TRAY_NOTIFY, kTrayIconId, msg);
         return Ok();
       }},
      {"tray-icons", "", "icons of the notification area (tools of the shell's tray)",
       [](const Args&) -> std::string {
         for (HWND tray : TopWindows()) {
           if (ClassName(tray) != L"Shell_TrayWnd") continue;
           const std::string items = TrayToolsArray();
           std::vector<std::string> children;
           int i = 0;
           for (HWND c : Descendants(tray)) children.push_back(ControlInfo(c, tray, i++).Text());
           return Json()
               .Bool("shell", true)
               .Hwnd("tray", tray)
               .Raw("tools", items)
               .Raw("children", Array(children))
               .Text();
         }
         return Json().Bool("shell", false).Raw("tools", "[]").Text();
       }},
      {"tray-delete", "WIN ID",
       "Shell_NotifyIcon NIM_DELETE of icon ID of WIN (as a shell that restarts loses every icon)",
       [](const Args& a) -> std::string {
         NOTIFYICONDATAW data = {};
         data.cbSize = sizeof data;
         // The window and the id together name the icon, since no GUID flag is set.
         data.hWnd = FindAny(Arg(a, 1, "window"));
         data.uID = static_cast<UINT>(Number(Arg(a, 2, "icon id")));
         return Json().Bool("ok", Shell_NotifyIconW(NIM_DELETE, &data) != FALSE).Text();
       }},
      {"broadcast", "NAME",
       "RegisterWindowMessage(NAME) posted to every top-level window, as a restarted shell does with "
       "\"TaskbarCreated\"; answers the number",
       [](const Args& a) -> std::string {
         // The same name gives the same number in all programs of the session, so a window that
         // registered the name recognises the message.
         UINT message = RegisterWindowMessageW(Arg(a, 1, "message name").c_str());
         PostMessageW(HWND_BROADCAST, message, 0, 0);
         return Json().Int("message", message).Text();
       }},
      {"menu", "",
       "the open popup menu (\"#32768\") of the process: its window, its item count and, when readable from "
       "here, its items (menu-items reads them inside the program)",
       [](const Args&) -> std::string {
         HWND menuWindow = nullptr;
         // The condition also stores the window it found, so `menuWindow` is set when WaitFor
         // succeeds.
         if (!WaitFor([&] { return (menuWindow = OpenMenuWindow()) != nullptr; }))
           throw Failure("no popup menu is open");
         // Stays 0 when the menu window does not answer within 2 seconds.
         DWORD_PTR menu = 0;
         SendMessageTimeoutW(menuWindow, 0x01E1 /* MN_GETHMENU */, 0, 0, SMTO_ABORTIFHUNG, 2000, &menu);
         const DWORD pid = WindowPid(menuWindow);
         std::vector<MenuItem> items;
         // The items are read only when the menu is accessible here, in which case MenuTree works
         // without a thread in the owner. Otherwise the list stays empty, while the count can
         // still come from RemoteMenuItemCount.
         if (GetMenuItemCount(reinterpret_cast<HMENU>(menu)) >= 0) items = MenuTree(pid, reinterpret_cast<HMENU>(menu));
         Json j = WindowInfo(menuWindow);
         j.Raw("hmenu", std::to_string(menu)).Int("count", RemoteMenuItemCount(pid, reinterpret_cast<HMENU>(menu)));
         j.Raw("items", MenuItemsArray(items, L""));
         POINT cursor;
         GetCursorPos(&cursor);
         j.Raw("cursor", "[" + std::to_string(cursor.x) + "," + std::to_string(cursor.y) + "]");
         return j.Text();
       }},
      {"menu-items", "",
       "the items of the open popup menu with their submenus (text, id, state, checked, submenu), read inside "
       "the program by marabel-menu-reader.dll, which is loaded there from beside the driver",
       [](const Args&) -> std::string {
         HWND menuWindow = nullptr;
         if (!WaitFor([&] { return (menuWindow = OpenMenuWindow()) != nullptr; }))
           throw Failure("no popup menu is open");
         DWORD_PTR menu = 0;
         SendMessageTimeoutW(menuWindow, 0x01E1 /* MN_GETHMENU */, 0, 0, SMTO_ABORTIFHUNG, 2000, &menu);
         return Json()
             .Raw("items", MenuItemsArray(MenuTree(WindowPid(menuWindow), reinterpret_cast<HMENU>(menu)), L""))
             .Text();
       }},
      {"captions", "WIN",
       "the captioned controls of WIN: hwnd, client width and height, and the caption's width and height in "
       "the control's own font (wrapped at its width when it wraps), measured inside the program",
       [](const Args& a) -> std::string {
         HWND h = FindTop(a.size() > 1 ? a[1] : L"main");
         if (!h) throw Failure("no such window");
         return Json().Raw("controls", CaptionsArray(h)).Text();
       }},
      {"menu-choose", "INDEX|TEXT [INDEX|TEXT]",
       "choose an item of the open popup menu with the keyboard, as a user would; a second argument "
       "opens the item's submenu and chooses in it",
       [](const Args& a) -> std::string {
         HWND menuWindow = nullptr;
         if (!WaitFor([&] { return (menuWindow = OpenMenuWindow()) != nullptr; }))
           throw Failure("no popup menu is open");
         const std::wstring& item = Arg(a, 1, "index or text");
         const bool sub = a.size() > 2;
         std::vector<MenuItem> tree;
         // The tree is needed only to find an item by its text. When the arguments are numbers it
         // stays empty and nothing is loaded into the program.
         if (!std::iswdigit(item[0]) || (sub && !std::iswdigit(a[2][0]))) {
           DWORD_PTR menu = 0;
           SendMessageTimeoutW(menuWindow, 0x01E1 /* MN_GETHMENU */, 0, 0, SMTO_ABORTIFHUNG, 2000, &menu);
           tree = MenuTree(WindowPid(menuWindow), reinterpret_cast<HMENU>(menu));
         }
         long long index = item.empty() ? -1 : MenuIndex(tree, L"", item);
         // Looks among the items below the chosen one: for index 3 the prefix is "3.".
         long long subIndex = sub ? MenuIndex(tree, std::to_wstring(index) + L".", a[2]) : -1;
         // Keys posted to the menu window reach the menu's tracking loop in the owner's thread. Down selects
         // the first item of a menu without a selection; Right opens a submenu with its first item selected.
         for (long long i = 0; i <= index; ++i) PostOrFail(menuWindow, WM_KEYDOWN, VK_DOWN, 1);
         if (sub) {
           PostOrFail(menuWindow, WM_KEYDOWN, VK_RIGHT, 1);
           // Right has already selected the first item, so the submenu needs one key fewer than
           // the top level: subindex 2 posts two Down keys.
           for (long long i = 0; i < subIndex; ++i) PostOrFail(menuWindow, WM_KEYDOWN, VK_DOWN, 1);
         }
         // The keys are only posted, so the answer may arrive before the program has acted on
         // them.
         PostOrFail(menuWindow, WM_KEYDOWN, VK_RETURN, 1);
         return Json().Bool("ok", true).Int("index", index).Int("subindex", subIndex).Text();
       }},
      {"menu-dismiss", "[X,Y]",
       "click outside the menu: at X,Y of the screen, or by default near the first screen corner the menu "
       "does not cover (the menu opens at the cursor, so a fixed point can fall on it)",
       [](const Args& a) -> std::string {
         // There is no waiting here: without an open menu the command fails at once.
         HWND menuWindow = OpenMenuWindow();
         if (!menuWindow) throw Failure("no popup menu is open");
         RECT menu = {};
         GetWindowRect(menuWindow, &menu);
         POINT p = {};
         if (a.size() > 1) {
           p = Point(a[1]);
           if (PtInRect(&menu, p)) throw Failure("the point lies on the menu, a click there would choose from it");
         } else {
           // Keeps the points 2 pixels inside the screen: with a width of 1024 the last column is
           // 1023 and `right` is 1021.
           const LONG right = GetSystemMetrics(SM_CXSCREEN) - 3, bottom = GetSystemMetrics(SM_CYSCREEN) - 3;
           const POINT corners[] = {{2, 2}, {right, 2}, {2, bottom}, {right, bottom}};
           const POINT* outside = std::find_if(std::begin(corners), std::end(corners),
                                               [&](const POINT& c) { return !PtInRect(&menu, c); });
           p = *outside;  // a menu never covers all four corners of the screen
         }
         MouseClickAt(p, false);
         return Ok();
       }},
      {"tooltip", "CTRL", "text of the control's tool in the process's tooltip windows",
       [](const Args& a) -> std::string {
         HWND control = FindControl(Arg(a, 1, "control"));
         for (HWND tip : TooltipWindows(WindowPid(control))) {
           for (const Tool& t : ToolsOf(tip)) {
             // A tool can be tied to a control in two ways: as the tool's own window, or through
             // its id when TTF_IDISHWND is set, where `hwnd` names another window.
             if (t.hwnd == control || ((t.flags & TTF_IDISHWND) && reinterpret_cast<HWND>(t.id) == control))
               return Json().Bool("found", true).Str("text", t.text).Hwnd("tooltip", tip).Text();
           }
         }
         return Json().Bool("found", false).Text();
       }},
      {"balloons", "",
       "the balloons the notification area shows now: each visible balloon tooltip of the shell with its "
       "title and text",
       [](const Args&) -> std::string {
         std::vector<std::string> items;
         for (HWND tray : TopWindows()) {
           if (ClassName(tray) != L"Shell_TrayWnd") continue;
           for (HWND tip : TooltipWindows(WindowPid(tray))) {
             if (!IsWindowVisible(tip) || !(GetWindowLongPtrW(tip, GWL_STYLE) & TTS_BALLOON)) continue;
             // The title structure lies at offset 0 and the buffer for 256 characters directly
             // behind it.
             RemoteBlock block(WindowPid(tip), sizeof(TTGETTITLE) + 256 * sizeof(wchar_t));
             TTGETTITLE query = {};
             query.dwSize = sizeof query;
             query.cch = 256;
             query.pszTitle = reinterpret_cast<WCHAR*>(block.At(sizeof query));
             // Makes the title read back empty when the tooltip does not supply one.
             wchar_t zero = 0;
             block.Write(sizeof query, &zero, sizeof zero);
             block.Write(0, &query, sizeof query);
             DWORD_PTR ignored = 0;
             SendMessageTimeoutW(tip, TTM_GETTITLE, 0, reinterpret_cast<LPARAM>(block.At(0)), SMTO_ABORTIFHUNG, 2000,
                                 &ignored);
             std::wstring title(256, L'\0');
             block.Read(sizeof query, title.data(), 256 * sizeof(wchar_t));
             title.resize(wcsnlen(title.c_str(), 256));
             // The title belongs to the balloon and the text to its tool, so a balloon without a
             // tool adds nothing.
             for (const Tool& t : ToolsOf(tip)) items.push_back(Json().Str("title", title).Str("text", t.text).Text());
           }
         }
         return Json().Raw("balloons", Array(items)).Text();
       }},
      {"tooltips", "[PID]", "every tool of every tooltip window of a process",
       [](const Args& a) -> std::string {
         DWORD pid = PidArg(a, 1);
         std::vector<std::string> items;
         for (HWND tip : TooltipWindows(pid))
           for (const Tool& t : ToolsOf(tip)) items.push_back(ToolJson(t));
         return Json().Raw("tools", Array(items)).Text();
       }},
      {"hover", "CTRL", "move the cursor over the control; the text of the tooltip that shows",
       [](const Args& a) -> std::string {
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
           // A relative move by 0 leaves the cursor where it is but still produces mouse input. It
           // is repeated on each check, so the control keeps receiving it while the tooltip is
           // awaited.
           in.mi.dx = 0;
           SendInput(1, &in, sizeof in);
           for (HWND tip : TooltipWindows(WindowPid(control))) {
             if (IsWindowVisible(tip)) {
               text = WindowText(tip);
               shown = tip;
               // A visible tooltip whose text is still empty does not end the wait, though its
               // window is remembered for the answer.
               if (!text.empty()) return true;
             }
           }
           return false;
         });
         return Json().Bool("shown", seen).Str("text", text).Hwnd("tooltip", shown).Text();
       }},
      {"watch-shutdown", "WIN COMBO...",
       "puts a child window of the driver's into WIN; when WIN is being destroyed (after the program's own "
       "shutdown steps, while its process still runs and the window still exists), records the tray's tools "
       "and whether each COMBO is free",
       [](const Args& a) -> std::string {
         // Only one watch can be pending; a new one is accepted after the last has recorded its
         // result.
         if (g_watch && WaitForSingleObject(g_watch->seen, 0) != WAIT_OBJECT_0)
           throw Failure("a shutdown watch is already set");
         g_watch = new ShutdownWatch;  // a finished one is left to the end of the driver: its thread may still read it
         g_watch->target = FindAny(Arg(a, 1, "window"));
         for (size_t i = 2; i < a.size(); ++i) g_watch->combos.push_back(a[i]);
         HANDLE thread = CreateThread(nullptr, 0, WatchThread, nullptr, 0, nullptr);
         if (thread) CloseHandle(thread);
         // Waits until the watcher is in place, so that a shutdown started right after the answer
         // is observed.
         WaitForSingleObject(g_watch->ready, g_options.timeout);
         if (!g_watch->created) throw Failure("cannot put a watcher into the window");
         return Ok();
       }},
      {"watch-shutdown-result", "", "what the watcher recorded: {\"seen\", \"tools\", \"free\": {COMBO: bool}}",
       [](const Args&) -> std::string {
         if (!g_watch) throw Failure("no shutdown watch set");
         // A timeout answers "seen": false and leaves the watch set, so the command can be
         // repeated.
         if (WaitForSingleObject(g_watch->seen, g_options.timeout) != WAIT_OBJECT_0)
           return Json().Bool("seen", false).Text();
         return g_watch->result;
       }},
  };
  return commands;
}

}  // namespace driver
