// The driver's commands on windows and controls: finding and waiting for them, their texts, their pixels.
#include "driver.h"

namespace driver {

// Returns a table built on the first call and shared by later ones, in which each entry joins a
// command's name, its argument usage, its help text and a handler. A handler reads its arguments
// from index 1 on, turns a selector into a window handle, acts on it and replies with text, mostly
// JSON. Waits that run out of time end in a thrown Failure instead of a reply. The handlers keep
// no state between commands, so the handle is looked up afresh on every call.
const std::vector<Command>& WindowCommands() {
  static const std::vector<Command> commands = {
      {"wait-window", "[WIN] [visible]", "wait until the window exists (and is visible); its info",
       [](const Args& a) -> std::string {
         std::wstring selector = a.size() > 1 ? a[1] : L"main";
         bool visible = a.size() > 2 && a[2] == L"visible";
         HWND found = nullptr;
         // The lambda writes into found by reference, so the handle from the successful poll is
         // the one described below. With "visible" given, a window that exists but is still hidden
         // keeps the wait going.
         if (!WaitFor([&] {
               found = FindTop(selector);
               return found && (!visible || IsWindowVisible(found));
             }))
           throw Failure("timed out waiting for window " + Utf8(selector));
         return WindowInfo(found).Text();
       }},
      {"wait-gone", "WIN", "wait until the window no longer exists",
       [](const Args& a) -> std::string {
         std::wstring selector = Arg(a, 1, "window");
         if (!WaitFor([&] { return FindTop(selector) == nullptr; }))
           throw Failure("window still there: " + Utf8(selector));
         return Ok();
       }},
      {"window", "WIN", "caption, outer rect, client rect, visible, minimised, styles",
       [](const Args& a) -> std::string {
         std::wstring selector = a.size() > 1 ? a[1] : L"main";
         HWND h = FindTop(selector);
         // A window that is not there is an ordinary answer here, so a script can ask without a
         // failure.
         if (!h) return Json().Bool("exists", false).Text();
         return WindowInfo(h).Text();
       }},
      {"controls", "[WIN]",
       "every descendant: class, text, rect in the main window's client coordinates, visible, enabled, "
       "hwnd, id, parent",
       [](const Args& a) -> std::string {
         HWND root = RequireTop(a.size() > 1 ? a[1] : L"main");
         return Json().Hwnd("hwnd", root).Raw("controls", ChildrenArray(root)).Text();
       }},
      {"windows", "[all]", "top-level windows of the process with their children's texts",
       [](const Args& a) -> std::string {
         bool all = a.size() > 1 && a[1] == L"all";
         std::vector<std::string> items;
         for (HWND h : TopWindows()) {
           if (!InPid(h)) continue;
           std::wstring cls = ClassName(h);
           // Hidden windows are left out unless "all" is given, but the main window is listed even
           // while hidden.
           if (!all && !IsWindowVisible(h) && cls != kMainClass) continue;
           Json j = WindowInfo(h);
           // Without "all" the main window comes without its children; the controls command lists
           // those.
           if (cls != kMainClass || all) j.Raw("children", ChildrenArray(h));
           items.push_back(j.Text());
         }
         return Json().Raw("windows", Array(items)).Text();
       }},
      {"focus", "WIN", "SetForegroundWindow",
       [](const Args& a) -> std::string {
         HWND h = FindAny(a.size() > 1 ? a[1] : L"main");
         // The selector may name a control, while only a top-level window can be in the
         // foreground, so the handler climbs to the root first.
         HWND top = GetAncestor(h, GA_ROOT);
         SetForegroundWindow(top);
         // Windows may refuse or delay the switch, so success is judged by the actual foreground
         // window and not by the call's result.
         if (!WaitFor([&] { return GetForegroundWindow() == top; }))
           throw Failure("window did not come to the foreground");
         return WindowInfo(top).Text();
       }},
      {"set-text", "WIN|CTRL TEXT", "WM_SETTEXT",
       [](const Args& a) -> std::string {
         HWND h = FindAny(Arg(a, 1, "window or control"));
         std::wstring text = Arg(a, 2, "text");
         SendOrFail(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
         // The text is read back from the control, so the reply shows what it now holds, which can
         // differ from what was sent.
         return Json().Bool("ok", true).Str("text", WindowText(h)).Text();
       }},
      {"get-text", "WIN|CTRL", "WM_GETTEXT",
       [](const Args& a) -> std::string {
         return Json().Str("text", WindowText(FindAny(Arg(a, 1, "window or control")))).Text();
       }},
      {"pixels", "WIN X,Y...", "colours \"#rrggbb\" at client points of the window (screen)",
       [](const Args& a) -> std::string {
         HWND h = FindAny(Arg(a, 1, "window"));
         // The device context covers the whole screen, so a window lying over this one is what
         // gets sampled. Points must therefore be converted from client to screen coordinates.
         HDC screen = GetDC(nullptr);
         std::vector<std::string> colours;
         for (size_t i = 2; i < a.size(); ++i) {
           POINT p = Point(a[i]);
           ClientToScreen(h, &p);
           COLORREF c = GetPixel(screen, p.x, p.y);
           char buf[16];
           std::snprintf(buf, sizeof buf, "\"#%02x%02x%02x\"", GetRValue(c), GetGValue(c), GetBValue(c));
           // CLR_INVALID has all bits set and would format as "#ffffff", a plausible white, so it
           // becomes null instead. Each point still yields one item, in argument order.
           colours.push_back(c == CLR_INVALID ? "null" : buf);
         }
         ReleaseDC(nullptr, screen);
         return Json().Raw("colours", Array(colours)).Text();
       }},
      {"window-at", "WIN X,Y...",
       "the window a click at these client points of WIN would reach (WindowFromPoint): hwnd, class, text "
       "for each point",
       [](const Args& a) -> std::string {
         HWND h = FindAny(Arg(a, 1, "window"));
         std::vector<std::string> hits;
         for (size_t i = 2; i < a.size(); ++i) {
           POINT p = Point(a[i]);
           ClientToScreen(h, &p);
           // WindowFromPoint passes over hidden and disabled windows, and the hit may be a child
           // of WIN or another window covering it.
           HWND hit = WindowFromPoint(p);
           hits.push_back(Json().Hwnd("hwnd", hit).Str("class", ClassName(hit)).Str("text", WindowText(hit)).Text());
         }
         return Json().Raw("windows", Array(hits)).Text();
       }},
  };
  return commands;
}

}  // namespace driver
