// What the WASAPI output and capture share: an endpoint's audio client in the shared-mode mix format,
// found, activated and set up the same way on the thread that serves it.
#pragma once
#include <windows.h>
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <ksmedia.h>

#include <cstdint>

#include "common/owners.h"
#include "win/system_library.h"

namespace bass {
namespace wasapi {

// The sample formats of a mix format that the library reads and writes.
enum class SampleFormat { Float32, Int16, Int24, Int32 };

// The sample format of `mix` (an extensible format by its subformat); false for one the library does
// not handle.
inline bool ClassifyMix(const WAVEFORMATEX& mix, SampleFormat* format) {
  WORD tag = mix.wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(mix);
    tag = IsEqualGUID(ext.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  }
  if (tag == WAVE_FORMAT_IEEE_FLOAT && mix.wBitsPerSample == 32)
    *format = SampleFormat::Float32;
  else if (tag == WAVE_FORMAT_PCM && mix.wBitsPerSample == 16)
    *format = SampleFormat::Int16;
  else if (tag == WAVE_FORMAT_PCM && mix.wBitsPerSample == 24)
    *format = SampleFormat::Int24;
  else if (tag == WAVE_FORMAT_PCM && mix.wBitsPerSample == 32)
    *format = SampleFormat::Int32;
  else
    return false;
  return true;
}

// One endpoint's audio client on the thread that serves it: the thread's COM apartment (first in, last
// out), the enumerator, the device, its client, the mix format and the event the client signals.
struct Endpoint {
  ComApartment com;
  UniqueHandle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // auto-reset; outlives the client it is given to
  ComRef<IMMDeviceEnumerator> enumerator;
  ComRef<IMMDevice> device;
  ComRef<IAudioClient> client;
  CoTaskMem<WAVEFORMATEX> mix;
  SampleFormat format = SampleFormat::Float32;
};

// Finds the endpoint `id` (null: the console default of `flow`).
inline HRESULT FindEndpoint(Endpoint& e, EDataFlow flow, const wchar_t* id) {
  HRESULT hr = e.event ? CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                          __uuidof(IMMDeviceEnumerator), e.enumerator.PutVoid())
                       : E_FAIL;
  if (SUCCEEDED(hr))
    hr = id ? e.enumerator->GetDevice(id, e.device.Put())
            : e.enumerator->GetDefaultAudioEndpoint(flow, eConsole, e.device.Put());
  return hr;
}

// Activates the found endpoint's client and reads its mix format, which must be one the library handles.
inline HRESULT ActivateClient(Endpoint& e) {
  HRESULT hr = e.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, e.client.PutVoid());
  if (SUCCEEDED(hr)) hr = e.client->GetMixFormat(e.mix.Put());
  if (SUCCEEDED(hr) && !ClassifyMix(*e.mix.Get(), &e.format)) hr = E_FAIL;
  return hr;
}

// Initializes `client` in shared mode for `mix`, its buffer `duration` long, signalling `event` when
// it wants its next period.
inline HRESULT InitializeClient(IAudioClient* client, REFERENCE_TIME duration, const WAVEFORMATEX* mix, HANDLE event) {
  HRESULT hr =
      client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                         duration, 0, mix, nullptr);
  if (SUCCEEDED(hr)) hr = client->SetEventHandle(event);
  return hr;
}

// The calling thread as a "Pro Audio" task of the multimedia class scheduler, for a scope (a plain
// thread where the system has no scheduler).
class ProAudioTask {
 public:
  ProAudioTask() {
    DWORD task_index = 0;
    task_ = SetTask() ? SetTask()(L"Pro Audio", &task_index) : nullptr;
  }
  ~ProAudioTask() {
    if (task_ && RevertTask()) RevertTask()(task_);
  }
  ProAudioTask(const ProAudioTask&) = delete;
  ProAudioTask& operator=(const ProAudioTask&) = delete;

 private:
  static decltype(&AvSetMmThreadCharacteristicsW) SetTask() {
    static const auto set_task = platform::SystemFunctionAs<decltype(&AvSetMmThreadCharacteristicsW)>(
        "avrt.dll", "AvSetMmThreadCharacteristicsW");
    return set_task;
  }
  static decltype(&AvRevertMmThreadCharacteristics) RevertTask() {
    static const auto revert_task = platform::SystemFunctionAs<decltype(&AvRevertMmThreadCharacteristics)>(
        "avrt.dll", "AvRevertMmThreadCharacteristics");
    return revert_task;
  }

  HANDLE task_;
};

}  // namespace wasapi
}  // namespace bass
