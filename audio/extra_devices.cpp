// The monitor output and the microphone: device lists and choices over the audio library's own exports.
#include "audio/extra_devices.h"

#include <windows.h>

#include <string>

#include "audio/audio_library.h"
#include "settings/settings.h"

namespace {
// More than any machine has; the library answers FALSE after its last device well before this.
constexpr DWORD kMaxDevices = 99;

// The library's calls for one kind, each typed by its declaration in bass.h.
struct Kind {
  Setting saved;                             // the chosen device's name
  decltype (&BASS_GetDeviceInfo) (*list)();  // numbered device information
  decltype (&MARABEL_SetMonitor) (*set)();
  decltype (&MARABEL_GetMonitor) (*get)();
};
constexpr Kind kKinds[] = {
    {Setting::MonitorDevice, [] { return AUDIO_LIBRARY(BASS_GetDeviceInfo); },
     [] { return AUDIO_LIBRARY(MARABEL_SetMonitor); }, [] { return AUDIO_LIBRARY(MARABEL_GetMonitor); }},
    {Setting::MicDevice, [] { return AUDIO_LIBRARY(MARABEL_RecordGetDeviceInfo); },
     [] { return AUDIO_LIBRARY(MARABEL_SetMic); }, [] { return AUDIO_LIBRARY(MARABEL_GetMic); }},
};

const Kind& KindOf(ExtraDevice kind) { return kKinds[kind == ExtraDevice::Monitor ? 0 : 1]; }
}  // namespace

std::vector<NamedDevice> ListExtraDevices(ExtraDevice kind) {
  std::vector<NamedDevice> devices;
  const auto getInfo = KindOf(kind).list();
  for (DWORD n = 1; n <= kMaxDevices; ++n) {
    BASS_DEVICEINFO info = {};
    if (!getInfo(n, &info)) break;
    if ((info.flags & BASS_DEVICE_ENABLED) && info.name) devices.push_back({n, info.name});
  }
  return devices;
}

unsigned CurrentExtraDevice(ExtraDevice kind) { return KindOf(kind).get()(); }

void ChooseExtraDevice(ExtraDevice kind, unsigned number) {
  const Kind& k = KindOf(kind);
  std::string name;
  if (number != 0) {
    BASS_DEVICEINFO info = {};
    if (!k.list()(number, &info) || !info.name) return;
    name = info.name;
  }
  WriteSetting(k.saved, ProfileValueOfName(name));
  k.set()(number);
}

void RestoreExtraDevices() {
  for (ExtraDevice kind : {ExtraDevice::Monitor, ExtraDevice::Mic}) {
    std::string saved = ReadSetting(KindOf(kind).saved);
    if (saved.empty()) continue;
    if (unsigned number = DeviceNumberByName(ListExtraDevices(kind), saved)) KindOf(kind).set()(number);
  }
}
