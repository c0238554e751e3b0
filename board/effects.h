// Playing a built-in effect and stopping the board.
#pragma once
#include "common/control.h"
#include "board/catalogue.h"

// Frees the current stream, opens the button's clip from the payload folder, sets the slider's volume
// and plays it from the start.
void PlayEffectClip(Control& button);
// Stops the current stream; it stays allocated until the next playback or shutdown frees it.
void StopPlayback();
