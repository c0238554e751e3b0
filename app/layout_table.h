// The main window's layout as data (app/layout.inc): its size and its controls.
#pragma once
#include <vector>

enum class ControlKind { Browser, Label, ComboBox, Button, Trackbar, GroupBox, PictureBox };
enum class ControlFont { Default, SongBold, Song };
// What the program does with a control. Effect and CustomSlot are groups; every other role but None
// belongs to one control.
enum class ControlRole {
  None,
  Banner,
  DeviceCombo,
  StopButton,
  VolumeSlider,
  HotkeyLabel,
  Effect,
  CustomSlot,
  PreviousSkin,
  NextSkin,
  ShopPicture,
  ChatPicture
};

struct ControlRow {
  const char* name;  // the control name, GBK
  ControlKind kind;
  const char* parent;  // "": the window itself; otherwise a group box, whose corner is the origin
  int x, y, width, height;
  const char* caption;
  ControlFont font;
  bool visible;
  ControlRole role;
};

struct MainWindowSize {
  int width, height;  // outer size
};

inline constexpr MainWindowSize kMainWindow = {
#define MARABEL_WINDOW(width, height) width, height
#define MARABEL_CONTROL(...)
#include "app/layout.inc"
#undef MARABEL_CONTROL
#undef MARABEL_WINDOW
};

// Every control in creation order, which is also the window's control order.
const std::vector<ControlRow>& LayoutTable();

struct ClientPoint {
  int x, y;
};
// Where `control` sits in the window's client area: its place plus the corner of its group box.
ClientPoint ClientPlace(const ControlRow& control);
// The number the control's name ends with (effect button n, custom slot n); 0 when it ends otherwise.
int ControlNumber(const ControlRow& control);
