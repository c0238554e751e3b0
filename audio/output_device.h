// The output-device combo box and the volume slider.
#pragma once
#include <windows.h>

// The two controls this works on, given once when the main window's controls exist.
void AttachOutputControls(HWND deviceCombo, HWND volumeSlider);

// Lists the devices (the default output first) and opens the saved one; a failure shows "设备初始化失败！".
void InitOutputDevice(int saved);
// The combo box's selection-changed handler: reopens the library on the chosen device and saves it.
void SelectOutputDevice();
// The slider's position-changed handler: saves the position and applies it to the current stream.
void ApplyVolume();
// Start-up: the slider takes the saved position (0..100), raising no event.
void SetVolumePosition(int position);
// The slider's position as the playback volume, 0.0 to 1.0.
float SliderVolume();
