// PlayEffectClip and StopPlayback: the shared click handler of the effect buttons and the stop button's.
#include "board/effects.h"

#include "audio/audio_player.h"
#include "audio/output_device.h"
#include "common/trace.h"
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
