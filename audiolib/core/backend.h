// Output backends as a small table of functions, and the platform services the engine needs.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_source.h"

namespace bass {

// What a backend's thread calls. render() fills `frames` stereo float frames at the device rate and
// returns false when nothing is playing (the backend may then go idle until wake()).
struct RenderTarget {
    void* ctx;
    bool (*render)(void* ctx, float* stereo, uint32_t frames);
    void (*device_lost)(void* ctx);
};

struct OutputDevice {
    std::string name;    // ANSI
    std::string driver;  // endpoint id
    std::wstring id;     // endpoint id for the backend
    bool is_default = false;
};

struct BackendOps {
    const char* name;
    // Opens `device` (nullptr: the system default) and starts the backend thread, idle. Returns the
    // backend state or nullptr with *error set; *rate receives the mix rate.
    void* (*open)(const OutputDevice* device, uint32_t freq, RenderTarget target, uint32_t* rate, int* error);
    void (*wake)(void* state);   // something started playing
    void (*close)(void* state);  // stops the thread; render() is not called after it returns
};

// The null backend: mixes in real time into memory (or only when asked, see null_backend.h).
const BackendOps* NullBackend();

namespace platform {
// Active output endpoints in device-number order (1..N); empty where there is no platform backend.
std::vector<OutputDevice> EnumerateOutputs();
const BackendOps* OutputBackend();  // nullptr natively
// The file window [offset, offset+length) (length 0: to the end); nullptr with *error on failure.
std::unique_ptr<ByteSource> OpenFile(const char* ansi_path, uint64_t offset, uint64_t length, int* error);
bool Download(const char* url, std::vector<uint8_t>* body, int* error);
}  // namespace platform

}  // namespace bass
