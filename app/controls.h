// The controls of the main window: their layout table, their windows, tags and event routing.
#pragma once
#include <string>
#include <vector>

#include <windows.h>

#include "app/layout_table.h"

struct Control;
using ControlHandler = void (*)(Control& source);

// What a control does on each event; the routed target's handlers serve the control's events.
struct ControlHandlers {
  ControlHandler click = nullptr;
  ControlHandler rightDown = nullptr;
  ControlHandler rightUp = nullptr;
};

struct Control {
  const ControlRow* layout = nullptr;
  std::string name;
  HWND hwnd = nullptr;
  std::string tag;            // free text: a hotkey tag or a custom slot's file path
  Control* route = nullptr;   // whose handlers serve this control's events (itself unless routed)
  ControlHandlers handlers;
};

// The controls in the window's control order (the layout table's order).
std::vector<Control>& Controls();
Control* FindControl(const std::string& name);
Control* ControlFromWindow(HWND hwnd);

// True when the control's name begins with `prefix`; Suffix gives the rest of the name.
bool NameStartsWith(const Control& control, const std::string& prefix);
std::string NameSuffix(const Control& control, const std::string& prefix);

// Captions are GBK in the program and shown through the wide API.
std::string Caption(const Control& control);
void SetCaption(Control& control, const std::string& caption);

// From now on `from`'s events run `to`'s handlers, with `from` as the source.
void RouteEvents(Control& from, Control& to);

HWND MainWindowHandle();
HINSTANCE ProgramInstance();

// Dispatch of a button event to the handlers of the control it is routed to.
enum class ControlEvent { Click, RightDown, RightUp };
void RaiseControlEvent(Control& source, ControlEvent event);

// Control names used across the program.
namespace names {
inline const std::string kEffectPrefix = "按钮_音效";
inline const std::string kCustomPrefix = "按钮_自定义音效_";
inline const std::string kStopButton = "按钮_停止播放";
inline const std::string kFirstEffect = "按钮_音效1";
inline const std::string kFirstCustom = "按钮_自定义音效_1";
inline const std::string kHotkeyLabel = "标签_热键";
inline const std::string kDeviceCombo = "组合框1";
inline const std::string kVolumeSlider = "滑块条1";
inline const std::string kBanner = "超文本浏览框1";
inline const std::string kPreviousSkin = "按钮3";
inline const std::string kNextSkin = "按钮2";
inline const std::string kShopPicture = "图片框_淘宝";
inline const std::string kChatPicture = "图片框_QQ";
}  // namespace names
