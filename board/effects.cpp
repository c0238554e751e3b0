// The effect buttons' shared handlers, PlayEffectClip and StopPlayback.
#include "board/effects.h"

#include "audio/audio_player.h"
#include "audio/output_device.h"
#include "board/custom_slots.h"
#include "common/trace.h"
#include "hotkeys/hotkeys.h"
#include "payload/payload.h"

void PlayEffectClip(Control& button) {
  Player().FreeStream(CurrentStream);
  const std::string path = PayloadDirectory() + "\\music\\" + Caption(button) + ".mp3";
  CurrentStream = Player().CreateStream(path);
  TraceStamp("play: stream created");
  Player().SetChannelVolume(CurrentStream, SliderVolume());
  TraceStamp("play: volume set");
  Player().Play(CurrentStream, TRUE);
}

void StopPlayback() { Player().Stop(CurrentStream); }

void BindBoardHandlers() {
  if (Control* first = FindControl(names::kFirstEffect)) {
    first->handlers.click = PlayEffectClip;
    first->handlers.rightUp = [](Control& source) { OpenHotkeyDialog(source); };
  }
  if (Control* stop = FindControl(names::kStopButton)) {
    stop->handlers.click = [](Control&) { StopPlayback(); };
    stop->handlers.rightUp = [](Control& source) { OpenHotkeyDialog(source); };
  }
  if (Control* first = FindControl(names::kFirstCustom)) {
    first->handlers.click = PlayCustomSlot;
    first->handlers.rightDown = AssignCustomSlot;
  }
}
