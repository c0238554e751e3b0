// Output backends as a small table of functions, and the platform services the engine needs.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_source.h"

namespace bass {

// What a backend's thread calls. render() fills `frames` stereo float frames at the device rate and
// returns whether the block carries sound (a stream or a fade-out was mixed into it, even one that ended
// inside it); after a block without sound the backend plays out what it queued and goes idle until wake().
struct RenderTarget {
  void* ctx;
  bool (*render)(void* ctx, float* stereo, uint32_t frames);
  void (*device_lost)(void* ctx);
  // How many frames to keep queued on the device after each write, given what the backend keeps by
  // default and its period (both in frames); nullptr: that default. More is kept up to the buffer's room
  // (twice the default for the WASAPI backend). A backend that queues ahead asks before every write.
  uint32_t (*queue)(void* ctx, uint32_t buffer_frames, uint32_t period_frames) = nullptr;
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
  void (*wake)(void* state);  // something started playing
  // Plays out what is queued (bounded by the device buffer), then stops the thread; render() is not
  // called after it returns.
  void (*close)(void* state);
  // False when the endpoint failed or went away, or (opened as the system default) the default output
  // moved to another endpoint: the next play opens the device again. Any thread.
  bool (*alive)(void* state);
  // Whether a thread of the backend calls render() (false for the manually clocked null device).
  bool (*clocked)(void* state);
  // Whether the endpoint failed or went away, as against alive() being false only because the default
  // output moved; nullptr: whenever alive() is false. Any thread.
  bool (*gone)(void* state) = nullptr;
};

// The null backend: mixes in real time into memory (or only when asked, see null_backend.h).
const BackendOps* NullBackend();

// What a capture backend's thread calls: deliver() with every packet as it arrives (stereo float frames
// at the capture rate), device_lost() once when the endpoint fails or goes away.
struct CaptureTarget {
  void* ctx;
  // `age`: seconds since the last of these frames was captured, by the backend's reckoning, which may
  // be off by a constant of its own (0 when it cannot tell); only its changes are used.
  void (*deliver)(void* ctx, const float* stereo, uint32_t frames, double age);
  void (*device_lost)(void* ctx);
};

struct CaptureOps {
  const char* name;
  // Opens capture endpoint `device` and starts capturing on a thread of the backend. Returns the
  // backend state or nullptr with *error set; *rate receives the capture rate.
  void* (*open)(const OutputDevice& device, CaptureTarget target, uint32_t* rate, int* error);
  // Stops the thread; deliver() is not called after it returns.
  void (*close)(void* state);
  // False when the endpoint failed or went away. Any thread.
  bool (*alive)(void* state);
};

// Replaces the platform's endpoints and backends (nullptr: the real ones again); for tests.
struct PlatformOverride {
  std::vector<OutputDevice> (*enumerate)();
  const BackendOps* backend;
  std::vector<OutputDevice> (*enumerate_captures)();
  const CaptureOps* capture;
  double (*now)();  // seconds on the clock that times the rings of the monitor and microphone
  // Opens files for streams as platform::OpenFile does (nullptr: the platform's own).
  std::unique_ptr<ByteSource> (*open_file)(const char* path, uint64_t offset, uint64_t length, int* error);
};
void OverridePlatform(const PlatformOverride* replacement);

namespace platform {
// Active output endpoints in device-number order (1..N); empty where there is no platform backend.
std::vector<OutputDevice> EnumerateOutputs();
const BackendOps* OutputBackend();  // nullptr natively
// Active capture endpoints, sorted like the outputs; empty where there is no platform backend.
std::vector<OutputDevice> EnumerateCaptures();
const CaptureOps* CaptureBackend();  // nullptr natively
// The file window [offset, offset+length) (length 0: to the end); nullptr with *error on failure.
std::unique_ptr<ByteSource> OpenFile(const char* ansi_path, uint64_t offset, uint64_t length, int* error);
// The bounds of a download: a server that trickles or never ends its body does not hold the caller for
// longer than `total_ms`, nor makes it hold more than `max_bytes`.
struct DownloadLimits {
  uint64_t max_bytes = 64u << 20;
  unsigned connect_ms = 15000;
  unsigned receive_ms = 30000;  // for each wait on the server
  unsigned total_ms = 60000;    // the whole download
};
// The whole body at `url`; false with *error BASS_ERROR_NONET when it cannot be read, BASS_ERROR_TIMEOUT
// when it is not complete in time and BASS_ERROR_MEM when it is larger than allowed.
bool Download(const char* url, const DownloadLimits& limits, std::vector<uint8_t>* body, int* error);
// Whether reading the file may stall: a network share, a removable or optical drive, or a drive of a
// kind not known. A file on a local fixed disk answers, and is opened on the caller's thread.
bool FileMayStall(const char* ansi_path);
// Called first on a stream's decoding thread: it feeds the mixer, so it goes before ordinary work.
void RaiseDecodingThreadPriority();
}  // namespace platform

}  // namespace bass
