// The subsystems wired to the main window's controls: every lookup of a control by name outside the
// registry itself is here.
#include "app/wiring.h"

#include "app/controls.h"
#include "app/picture_box.h"
#include "audio/output_device.h"
#include "board/custom_slots.h"
#include "board/effects.h"
#include "hotkeys/hotkeys.h"
#include "links/links.h"
#include "skins/skin_selection.h"

namespace {
HWND WindowOf(const std::string& name) {
  const Control* control = FindControl(name);
  return control ? control->hwnd : nullptr;
}

void Bind(const std::string& name, ControlHandler click, ControlHandler rightDown = nullptr,
          ControlHandler rightUp = nullptr) {
  if (Control* control = FindControl(name)) control->handlers = {click, rightDown, rightUp};
}

void OpenDialog(Control& source) { OpenHotkeyDialog(source); }
}  // namespace

void WireSubsystems() {
  AttachOutputControls(WindowOf(names::kDeviceCombo), WindowOf(names::kVolumeSlider));
  SetHotkeyActions({PlayEffectClip, StopPlayback});
  LinkWindows links;
  links.owner = MainWindowHandle();
  links.banner = WindowOf(names::kBanner);
  links.shopBox = WindowOf(names::kShopPicture);
  links.chatBox = WindowOf(names::kChatPicture);
  links.showPicture = [](HWND box, HBITMAP bitmap) {
    return SendMessageW(box, kSetPictureMessage, 0, reinterpret_cast<LPARAM>(bitmap)) != 0;
  };
  AttachLinkWindows(links);

  // The first effect button's and the first custom button's handlers serve every button of their
  // group once the events are routed to them.
  Bind(names::kFirstEffect, PlayEffectClip, nullptr, OpenDialog);
  Bind(names::kStopButton, [](Control&) { StopPlayback(); }, nullptr, OpenDialog);
  Bind(names::kFirstCustom, PlayCustomSlot, AssignCustomSlot);
  Bind(names::kPreviousSkin, [](Control&) { PreviousSkin(); });
  Bind(names::kNextSkin, [](Control&) { NextSkin(); });
  Bind(names::kShopPicture, [](Control&) { OpenShopLink(); });
  Bind(names::kChatPicture, [](Control&) { OpenChatLink(); });
}
