// Shared pieces of the benchmark programs: wall-clock stamps comparable with Linux, the test tone, endpoints by name.
#pragma once
#include <windows.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Microseconds since 1970 on the clock Linux calls CLOCK_REALTIME (Wine reads the same clock).
inline long long WallMicros() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    unsigned long long t = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<long long>((t - 116444736000000000ull) / 10);
}

inline double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(b.QuadPart - a.QuadPart) / f.QuadPart;
}

inline LARGE_INTEGER Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

// The tone both programs play: a cosine (full level from the first sample), 1 kHz, half scale.
inline float Tone(uint32_t frame, uint32_t rate) {
    return 0.5f * static_cast<float>(std::cos(2 * 3.141592653589793 * 1000.0 * frame / rate));
}

// A 16-bit stereo WAV of the tone at `rate`.
inline std::vector<uint8_t> ToneWav(uint32_t rate, uint32_t frames) {
    std::vector<uint8_t> w(44 + frames * 4);
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) w[at + i] = static_cast<uint8_t>(v >> (8 * i)); };
    memcpy(&w[0], "RIFF", 4); put32(4, 36 + frames * 4); memcpy(&w[8], "WAVEfmt ", 8); put32(16, 16);
    put32(20, 1 | (2 << 16)); put32(24, rate); put32(28, rate * 4); put32(32, 4 | (16 << 16)); memcpy(&w[36], "data", 4);
    put32(40, frames * 4);
    for (uint32_t f = 0; f < frames; ++f) {
        int16_t s = static_cast<int16_t>(std::lround(Tone(f, rate) * 32767.0f));
        for (int c = 0; c < 2; ++c) memcpy(&w[44 + f * 4 + c * 2], &s, 2);
    }
    return w;
}

// The render (or capture) endpoint whose friendly name contains `part`; nullptr when there is none.
inline IMMDevice* EndpointByName(const char* part, EDataFlow flow = eRender) {
    IMMDeviceEnumerator* en = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&en))))
        return nullptr;
    IMMDeviceCollection* all = nullptr;
    IMMDevice* found = nullptr;
    if (SUCCEEDED(en->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &all))) {
        UINT count = 0;
        all->GetCount(&count);
        for (UINT i = 0; i < count && !found; ++i) {
            IMMDevice* dev = nullptr;
            if (FAILED(all->Item(i, &dev))) continue;
            IPropertyStore* props = nullptr;
            if (SUCCEEDED(dev->OpenPropertyStore(STGM_READ, &props))) {
                PROPVARIANT v;
                PropVariantInit(&v);
                if (SUCCEEDED(props->GetValue(PKEY_Device_FriendlyName, &v)) && v.vt == VT_LPWSTR) {
                    char name[512] = {};
                    WideCharToMultiByte(CP_UTF8, 0, v.pwszVal, -1, name, sizeof name, nullptr, nullptr);
                    if (strstr(name, part)) { found = dev; dev = nullptr; }
                }
                PropVariantClear(&v);
                props->Release();
            }
            if (dev) dev->Release();
        }
        all->Release();
    }
    en->Release();
    return found;
}

}  // namespace bench
