// The warm-up thread of the system's audio layer; see audio_warmup.h.
#include "audio/audio_warmup.h"

#include <windows.h>
#include <mmdeviceapi.h>
#include <initguid.h>  // defines PKEY_Device_FriendlyName here (not in libuuid)
#include <functiondiscoverykeys_devpkey.h>

#include "common/owners.h"
#include "common/thread_guard.h"

namespace {
// Under Wine the first device enumerator of a process loads the audio driver and connects to the sound
// server: tens of milliseconds that would otherwise fall on the GUI thread when the output devices are
// listed. The endpoints' names are read as the listing reads them, so their first reads fall here too.
void WarmUpEndpoints() {
  const ComApartment com;
  ComRef<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              enumerator.PutVoid())))
    return;
  ComRef<IMMDevice> fallback;
  enumerator->GetDefaultAudioEndpoint(eRender, eConsole, fallback.Put());
  ComRef<IMMDeviceCollection> all;
  UINT count = 0;
  if (SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, all.Put()))) all->GetCount(&count);
  for (UINT i = 0; i < count; ++i) {
    ComRef<IMMDevice> device;
    ComRef<IPropertyStore> properties;
    if (FAILED(all->Item(i, device.Put())) || FAILED(device->OpenPropertyStore(STGM_READ, properties.Put()))) continue;
    PROPVARIANT name;
    PropVariantInit(&name);
    properties->GetValue(PKEY_Device_FriendlyName, &name);
    PropVariantClear(&name);
  }
}

DWORD WINAPI WarmUp(void*) noexcept {
  GuardThread("audio: the warm-up thread ended by an exception", WarmUpEndpoints);
  return 0;
}
}  // namespace

void StartAudioWarmUp() { const UniqueHandle thread(CreateThread(nullptr, 0, WarmUp, nullptr, 0, nullptr)); }
