// The monitor output and the microphone: device lists and choices over the audio library's own exports.
#include "audio/extra_devices.h"

#include <windows.h>

#include <string>

#include "common/library_loader.h"
#include "settings/settings.h"

namespace {
struct DeviceInfo {
  const char* name;
  const char* driver;
  DWORD flags;
};
constexpr DWORD kDeviceEnabled = 1;
// More than any machine has; the library answers FALSE after its last device well before this.
constexpr DWORD kMaxDevices = 99;

using GetInfoFn = BOOL(WINAPI*)(DWORD, DeviceInfo*);
using SetFn = BOOL(WINAPI*)(DWORD);
using GetFn = DWORD(WINAPI*)();

struct Kind {
  const char* key;       // in section "music"
  const char* listCall;  // numbered device information
  const char* setCall;
  const char* getCall;
};
constexpr Kind kKinds[] = {
    {"monitor", "BASS_GetDeviceInfo", "MARABEL_SetMonitor", "MARABEL_GetMonitor"},
    {"mic", "MARABEL_RecordGetDeviceInfo", "MARABEL_SetMic", "MARABEL_GetMic"},
};

const Kind& KindOf(ExtraDevice kind) { return kKinds[kind == ExtraDevice::Monitor ? 0 : 1]; }

template <typename Fn>
Fn Bass(const char* name) {
  return RequireFunctionAs<Fn>("bass.dll", name);
}
}  // namespace

std::vector<NamedDevice> ListExtraDevices(ExtraDevice kind) {
  std::vector<NamedDevice> devices;
  auto getInfo = Bass<GetInfoFn>(KindOf(kind).listCall);
  for (DWORD n = 1; n <= kMaxDevices; ++n) {
    DeviceInfo info = {};
    if (!getInfo(n, &info)) break;
    if ((info.flags & kDeviceEnabled) && info.name) devices.push_back({n, info.name});
  }
  return devices;
}

unsigned CurrentExtraDevice(ExtraDevice kind) { return Bass<GetFn>(KindOf(kind).getCall)(); }

void ChooseExtraDevice(ExtraDevice kind, unsigned number) {
  const Kind& k = KindOf(kind);
  std::string name;
  if (number != 0) {
    DeviceInfo info = {};
    if (!Bass<GetInfoFn>(k.listCall)(number, &info) || !info.name) return;
    name = info.name;
  }
  WriteSetting("music", k.key, ProfileValueOfName(name));
  Bass<SetFn>(k.setCall)(number);
}

void RestoreExtraDevices() {
  for (ExtraDevice kind : {ExtraDevice::Monitor, ExtraDevice::Mic}) {
    std::string saved = ReadSetting("music", KindOf(kind).key);
    if (saved.empty()) continue;
    if (unsigned number = DeviceNumberByName(ListExtraDevices(kind), saved)) Bass<SetFn>(KindOf(kind).setCall)(number);
  }
}
