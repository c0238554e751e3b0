// Device selection and volume: the combo box and the slider of the main window.
#include "audio/output_device.h"

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "audio/audio_library.h"
#include "audio/audio_player.h"
#include "common/message_box.h"
#include "common/text.h"
#include "settings/settings.h"

namespace {
HWND g_combo = nullptr;
HWND g_slider = nullptr;
HWND Combo() { return g_combo; }
HWND Slider() { return g_slider; }

void ReportDeviceFailure() { ShowMessage("设备初始化失败！", "失败", MB_OK | MB_ICONEXCLAMATION); }

void AddDevice(const std::wstring& text, LPARAM data) {
  LRESULT index = SendMessageW(Combo(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (index >= 0) SendMessageW(Combo(), CB_SETITEMDATA, static_cast<WPARAM>(index), data);
}

// Device names come from the library in the system's ANSI code page.
std::wstring FromAnsi(const char* text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}
}  // namespace

void AttachOutputControls(HWND deviceCombo, HWND volumeSlider) {
  g_combo = deviceCombo;
  g_slider = volumeSlider;
}

void InitOutputDevice(int saved) {
  // The library lists its devices without being initialised, so the device is opened once, after the
  // list: opening the default device for the list and freeing it again would cost a second open and
  // the wait for the first one's thread, and change neither the list nor the device that plays.
  AddDevice(WideFromGbk("系统默认通道输出"), 0);
  const auto getDeviceInfo = AUDIO_LIBRARY(BASS_GetDeviceInfo);
  for (DWORD n = 1; n <= 10; ++n) {
    BASS_DEVICEINFO info = {};
    if (getDeviceInfo(n, &info) && info.name) AddDevice(FromAnsi(info.name), static_cast<LPARAM>(n));
  }
  if (!Player().Init(saved != 0 ? saved : -1)) ReportDeviceFailure();
  LRESULT count = SendMessageW(Combo(), CB_GETCOUNT, 0, 0);
  int selection = saved;
  if (selection >= count) selection = static_cast<int>(count) - 1;
  SendMessageW(Combo(), CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
}

void SelectOutputDevice() {
  Player().Free();
  int selected = static_cast<int>(SendMessageW(Combo(), CB_GETCURSEL, 0, 0));
  if (Player().Init(selected != 0 ? selected : -1)) {
    WriteSetting(Setting::OutputDevice, std::to_string(selected));
  } else {
    ReportDeviceFailure();
  }
}

float SliderVolume() {
  double position = static_cast<double>(SendMessageW(Slider(), TBM_GETPOS, 0, 0));
  return static_cast<float>(position / 100.0);
}

void ApplyVolume() {
  LRESULT position = SendMessageW(Slider(), TBM_GETPOS, 0, 0);
  WriteSetting(Setting::Volume, std::to_string(position));
  Player().SetChannelVolume(CurrentStream, SliderVolume());
}

void SetVolumePosition(int position) { SendMessageW(Slider(), TBM_SETPOS, TRUE, position); }
