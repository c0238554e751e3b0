// The monitor output and the microphone mixed into the output: their device lists, the current
// choices, choosing one (saved by name at once) and restoring the saved ones at start-up.
#pragma once
#include <vector>

#include "audio/device_names.h"

enum class ExtraDevice { Monitor, Mic };

// Enabled devices of the kind, as the audio library numbers them: outputs for the monitor,
// capture devices for the microphone.
std::vector<NamedDevice> ListExtraDevices(ExtraDevice kind);
// The chosen device number, 0 = off.
unsigned CurrentExtraDevice(ExtraDevice kind);
// Saves the device's name as its setting ("关闭", number 0, saves the empty text), then hands the choice to
// the library. A number the library no longer lists changes nothing.
void ChooseExtraDevice(ExtraDevice kind, unsigned number);
// Start-up, after the output device is open: a saved name that is listed is chosen again; an empty,
// unknown or missing one leaves the device off, silently and without writing anything.
void RestoreExtraDevices();
