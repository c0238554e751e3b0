// The subsystems wired to the main window's controls: every lookup of a control by its role outside the
// registry itself is here.
#include "app/wiring.h"

#include <utility>
#include <vector>

#include "app/controls.h"
#include "app/picture_box.h"
#include "audio/output_device.h"
#include "board/custom_slots.h"
#include "board/effects.h"
#include "hotkeys/hotkeys.h"
#include "links/links.h"
#include "skins/skin_selection.h"

namespace {
HWND WindowOf(ControlRole role) {
  const Control* control = FindControl(role);
  return control ? control->hwnd : nullptr;
}

void Bind(ControlRole role, ControlHandler click, ControlHandler rightDown = nullptr,
          ControlHandler rightUp = nullptr) {
  if (Control* control = FindControl(role)) control->handlers = {click, rightDown, rightUp};
}

void OpenDialog(Control& source) { OpenHotkeyDialog(source); }

// The events of every control of the group go to the first one, whose handlers serve them all.
void RouteToFirst(const std::vector<Control*>& group) {
  for (Control* control : group) {
    if (control != group.front()) RouteEvents(*control, *group.front());
  }
}
}  // namespace

void WireSubsystems() {
  AttachOutputControls(WindowOf(ControlRole::DeviceCombo), WindowOf(ControlRole::VolumeSlider));
  SetHotkeyActions({PlayEffectClip, StopPlayback, PlayCustomSlot});
  HotkeyControls hotkeys;
  hotkeys.window = MainWindowHandle();
  hotkeys.instance = ProgramInstance();
  hotkeys.relayLabel = WindowOf(ControlRole::HotkeyLabel);
  hotkeys.effects = ControlsWith(ControlRole::Effect);
  hotkeys.stop = FindControl(ControlRole::StopButton);
  hotkeys.slots = ControlsWith(ControlRole::CustomSlot);
  AttachHotkeyControls(std::move(hotkeys));
  AttachCustomSlots(MainWindowHandle(), ControlsWith(ControlRole::CustomSlot));
  LinkWindows links;
  links.owner = MainWindowHandle();
  links.banner = WindowOf(ControlRole::Banner);
  links.shopBox = WindowOf(ControlRole::ShopPicture);
  links.chatBox = WindowOf(ControlRole::ChatPicture);
  links.showPicture = [](HWND box, HBITMAP bitmap) {
    return SendMessageW(box, kSetPictureMessage, 0, reinterpret_cast<LPARAM>(bitmap)) != 0;
  };
  AttachLinkWindows(links);

  // The first effect button's and the first custom button's handlers serve every button of their group.
  RouteToFirst(ControlsWith(ControlRole::Effect));
  RouteToFirst(ControlsWith(ControlRole::CustomSlot));
  Bind(ControlRole::Effect, PlayEffectClip, nullptr, OpenDialog);
  Bind(
      ControlRole::StopButton, [](Control&) { StopPlayback(); }, nullptr, OpenDialog);
  Bind(ControlRole::CustomSlot, PlayCustomSlot, AssignCustomSlot);
  // Shift with the right button sets a custom slot's hotkey instead of picking its file.
  if (Control* slot = FindControl(ControlRole::CustomSlot)) slot->handlers.shiftRightUp = OpenDialog;
  Bind(ControlRole::PreviousSkin, [](Control&) { PreviousSkin(); });
  Bind(ControlRole::NextSkin, [](Control&) { NextSkin(); });
  Bind(ControlRole::ShopPicture, [](Control&) { OpenShopLink(); });
  Bind(ControlRole::ChatPicture, [](Control&) { OpenChatLink(); });
}
