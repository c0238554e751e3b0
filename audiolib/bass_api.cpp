// The exported BASS functions: global engine state, the stream table and the mixer (portable).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "audiolib/bass.h"
#include "core/backend.h"
#include "core/decoder.h"
#include "core/device_table.h"
#include "core/fft.h"
#include "core/loudness.h"
#include "core/side_channels.h"
#include "core/read_ahead.h"
#include "core/stream.h"

namespace bass {
namespace {

thread_local int t_error = BASS_OK;

// A cut is ramped to silence over this long (a step in the waveform is heard as a click).
constexpr uint32_t kFadeMs = 5;

// The faded end of a stream that was stopped or freed, still to be mixed.
struct Tail {
  std::vector<float> stereo;
  size_t at = 0;  // frames mixed so far
};

struct Engine;

// What a backend's thread calls back with: render() of a backend that was replaced mixes nothing.
struct OutputLink {
  Engine* engine;
  uint64_t serial;
};

struct Engine {
  std::mutex device_mutex;  // serialises Init/Free and reopening the device; taken before `m`
  std::mutex table_mutex;   // guards `devices` and `captures`
  DeviceTable devices;
  DeviceTable captures;
  bool captures_listed = false;
  // The walk of BASS_GetDeviceInfo over the numbers in progress: the number that continues it and when
  // its listing was taken (0: none in progress).
  DWORD walk_next = 0;
  std::chrono::steady_clock::time_point walk_listed;
  std::mutex m;  // everything below; the backend thread takes it to mix
  bool initialised = false;
  int device = 0;               // number passed to BASS_Init after resolving -1
  bool follow_default = false;  // opened as -1: reopening opens whatever the default is then
  OutputDevice endpoint;        // the endpoint of a numbered device
  uint32_t freq = 0;            // as passed to BASS_Init
  uint64_t generation = 0;      // bumped by every Init and Free
  const BackendOps* ops = nullptr;
  void* backend = nullptr;
  std::unique_ptr<OutputLink> link;  // ctx of the open backend
  uint64_t next_serial = 1;
  bool device_lost = false;
  uint32_t mix_rate = 0;
  float master = 1.0f;
  uint32_t next_handle = 0x10000;
  std::map<DWORD, std::unique_ptr<Stream>> streams;
  std::vector<Tail> tails;
  std::condition_variable tails_played;
  DWORD monitor = 0;  // chosen monitor output, 0 = off
  DWORD mic = 0;      // chosen capture device, 0 = off
  // The monitor and the microphone; its control calls under device_mutex. Started with the output only
  // once one of them is chosen, so an output without them runs exactly as before.
  SideChannels side;
  std::atomic<bool> side_chosen{false};  // a monitor or a microphone is chosen
  std::atomic<bool> monitor_chosen{false};
  std::atomic<bool> side_started{false};  // side.Start was called for the open output
};

const PlatformOverride* g_platform_override = nullptr;

std::vector<OutputDevice> Enumerate() {
  return g_platform_override ? g_platform_override->enumerate() : platform::EnumerateOutputs();
}
const BackendOps* OutputOps() { return g_platform_override ? g_platform_override->backend : platform::OutputBackend(); }
// A file the tests open through their own platform may stall as they make it; the platform's own by its drive.
bool FileMayStallNow(const char* path) {
  if (g_platform_override && g_platform_override->open_file) return true;
  return platform::FileMayStall(path);
}
std::unique_ptr<ByteSource> OpenFileNow(const char* path, uint64_t offset, uint64_t length, int* error) {
  if (g_platform_override && g_platform_override->open_file)
    return g_platform_override->open_file(path, offset, length, error);
  return platform::OpenFile(path, offset, length, error);
}
std::vector<OutputDevice> EnumerateCaptures() {
  if (!g_platform_override) return platform::EnumerateCaptures();
  return g_platform_override->enumerate_captures ? g_platform_override->enumerate_captures()
                                                 : std::vector<OutputDevice>();
}
SidePlatform SidePlatformNow() {
  SidePlatform p;
  p.output = OutputOps();
  p.capture = g_platform_override ? g_platform_override->capture : platform::CaptureBackend();
  p.now = g_platform_override ? g_platform_override->now : nullptr;
  return p;
}

Engine& E() {
  static Engine* engine = new Engine;  // never destroyed: no exit-time order problems with DLL threads
  return *engine;
}

template <typename T>
T Fail(int code, T result) {
  t_error = code;
  return result;
}
template <typename T>
T Ok(T result) {
  t_error = BASS_OK;
  return result;
}

// Interned strings keep the pointers BASS_GetDeviceInfo hands out valid for the life of the process.
const char* Intern(const std::string& s) {
  static std::mutex m;
  static std::set<std::string>* pool = new std::set<std::string>;
  std::lock_guard<std::mutex> lock(m);
  return pool->insert(s).first->c_str();
}

bool RenderCallback(void* ctx, float* stereo, uint32_t frames) {
  const OutputLink& link = *static_cast<OutputLink*>(ctx);
  Engine& e = *link.engine;
  std::fill(stereo, stereo + frames * 2, 0.0f);
  std::lock_guard<std::mutex> lock(e.m);
  if (!e.link || e.link->serial != link.serial) return false;
  bool sounded = !e.tails.empty();
  for (auto& kv : e.streams) {
    if (kv.second->state != StreamState::Playing) continue;
    sounded = true;  // also when the stream ends inside this block: its last frames are in it
    kv.second->MixInto(stereo, frames, e.master);
  }
  for (Tail& t : e.tails) {
    size_t n = std::min<size_t>(frames, t.stereo.size() / 2 - t.at);
    for (size_t i = 0; i < 2 * n; ++i) stereo[i] += t.stereo[2 * t.at + i];
    t.at += n;
  }
  e.tails.erase(
      std::remove_if(e.tails.begin(), e.tails.end(), [](const Tail& t) { return 2 * t.at >= t.stereo.size(); }),
      e.tails.end());
  if (e.tails.empty()) e.tails_played.notify_all();
  for (uint32_t i = 0; i < frames * 2; ++i) stereo[i] = std::max(-1.0f, std::min(1.0f, stereo[i]));
  // The monitor gets the streams as they are now; the microphone is added after, for this output only.
  if (e.side_started && e.side.OnMainBlock(stereo, stereo, frames)) {
    sounded = true;  // a chosen microphone keeps the output running
    for (uint32_t i = 0; i < frames * 2; ++i) stereo[i] = std::max(-1.0f, std::min(1.0f, stereo[i]));
  }
  return sounded;
}

uint32_t QueueCallback(void* ctx, uint32_t buffer_frames, uint32_t period_frames) {
  Engine& e = *static_cast<OutputLink*>(ctx)->engine;
  return e.side_started ? e.side.MainQueue(buffer_frames, period_frames) : buffer_frames;
}

void DeviceLostCallback(void* ctx) {
  const OutputLink& link = *static_cast<OutputLink*>(ctx);
  Engine& e = *link.engine;
  std::lock_guard<std::mutex> lock(e.m);
  if (!e.link || e.link->serial != link.serial) return;
  e.device_lost = true;
  e.tails.clear();
  e.tails_played.notify_all();
  for (auto& kv : e.streams)
    if (kv.second->state == StreamState::Playing) kv.second->state = StreamState::Stalled;
}

// Under e.m: the stream stops; when it was sounding, its next few milliseconds are mixed with the gain
// ramped to zero, so the waveform ends without a step.
void CutOut(Engine& e, Stream& s) {
  if (s.state == StreamState::Playing && !e.device_lost) {
    uint32_t frames = std::max<uint32_t>(1, e.mix_rate * kFadeMs / 1000);
    Tail t;
    t.stereo.assign(static_cast<size_t>(frames) * 2, 0.0f);
    s.FadeOutInto(t.stereo.data(), frames, e.master);
    e.tails.push_back(std::move(t));
    e.ops->wake(e.backend);
  }
  s.state = StreamState::Stopped;
}

// Under e.m (held by `lock`): waits, bounded, until the backend has mixed every pending fade-out.
void WaitForTails(Engine& e, std::unique_lock<std::mutex>& lock) {
  if (e.tails.empty() || e.device_lost || !e.ops->clocked(e.backend)) {
    e.tails.clear();
    return;
  }
  e.tails_played.wait_for(lock, std::chrono::milliseconds(250), [&e] { return e.tails.empty(); });
  e.tails.clear();
}

// A backend opened on `target` (nullptr: the system default), linked to the engine under a new serial.
struct Opened {
  void* backend = nullptr;
  std::unique_ptr<OutputLink> link;
  uint32_t rate = 0;
};
bool OpenOutput(Engine& e, const BackendOps* ops, const OutputDevice* target, uint32_t freq, Opened* out, int* error) {
  uint64_t serial;
  {
    std::lock_guard<std::mutex> lock(e.m);
    serial = e.next_serial++;
  }
  out->link.reset(new OutputLink{&e, serial});
  *error = BASS_OK;
  out->backend =
      ops->open(target, freq, RenderTarget{out->link.get(), RenderCallback, DeviceLostCallback, QueueCallback},
                &out->rate, error);
  if (!out->backend && *error == BASS_OK) *error = BASS_ERROR_DRIVER;
  return out->backend != nullptr;
}

DeviceTable RefreshDevices(Engine& e);
DeviceTable RefreshCaptures(Engine& e);

// Under device_mutex: the endpoint id of the open main output (empty for the null device).
std::wstring MainEndpointId(Engine& e) {
  int device;
  bool follow;
  std::wstring id;
  {
    std::lock_guard<std::mutex> lock(e.m);
    device = e.device;
    follow = e.follow_default;
    id = e.endpoint.id;
  }
  if (device == 0) return std::wstring();
  if (!follow) return id;
  DeviceTable table = RefreshDevices(e);
  int number = table.DefaultNumber();
  return number ? table.Get(number)->device.id : std::wstring();
}

// Under device_mutex: starts (or brings up to date) the monitor and the microphone with the open output,
// once one of them is chosen.
void StartSide(Engine& e) {
  if (!e.side_chosen && !e.side_started) return;
  uint32_t rate;
  {
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.initialised) return;
    rate = e.mix_rate;
  }
  e.side.Start(SidePlatformNow(), rate, MainEndpointId(e));
  e.side_started = true;
  std::lock_guard<std::mutex> lock(e.m);
  // A chosen microphone or monitor plays from the start.
  if ((e.mic || e.monitor) && e.backend) e.ops->wake(e.backend);
}

// Under device_mutex: when the open device failed, went away or no longer is the default it was opened
// as, opens it again (the same endpoint by its id; for -1 the default of now). False when the device is
// lost and cannot be opened again.
bool EnsureOutput(Engine& e) {
  const BackendOps* ops;
  void* backend;
  bool lost;
  {
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.initialised) return true;  // the caller reports it
    ops = e.ops;
    backend = e.backend;
    lost = e.device_lost;
  }
  if (!lost && ops->alive(backend)) return true;
  Opened fresh;
  int error;
  if (!OpenOutput(e, ops, e.follow_default ? nullptr : &e.endpoint, e.freq, &fresh, &error)) {
    // The output still plays only when the default merely moved and its own endpoint is there; one that
    // went away while nothing played is lost as much as one that failed while playing.
    const bool gone = lost || !e.follow_default || !ops->gone || ops->gone(backend);
    return !gone;
  }
  std::unique_ptr<OutputLink> old_link;
  {
    std::unique_lock<std::mutex> lock(e.m);
    WaitForTails(e, lock);  // a cut just before this play still fades out on the old device
    e.backend = fresh.backend;
    old_link = std::move(e.link);
    e.link = std::move(fresh.link);
    e.device_lost = false;
    e.mix_rate = fresh.rate;
    for (auto& kv : e.streams) {
      if (kv.second->state == StreamState::Stalled) kv.second->state = StreamState::Stopped;
      kv.second->SetMixRate(fresh.rate);
    }
  }
  ops->close(backend);     // outside e.m: its thread may be waiting for e.m to mix (and then mixes nothing)
  e.side_started = false;  // started again, for the new device, by the play that follows
  return true;
}

// Looks a handle up under e.m; sets the error when it is unknown.
Stream* Find(Engine& e, DWORD handle) {
  if (!e.initialised) return Fail(BASS_ERROR_INIT, nullptr);
  auto it = e.streams.find(handle);
  if (handle == 0 || it == e.streams.end()) return Fail(BASS_ERROR_HANDLE, nullptr);
  return it->second.get();
}

// Six silent MPEG-1 Layer III frames (44.1 kHz, 128 kbit/s, mono, 417 bytes each, empty side information).
std::vector<uint8_t> SilentMp3() {
  const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0xC0};
  std::vector<uint8_t> bytes(6 * 417, 0);
  for (size_t at = 0; at < bytes.size(); at += 417) std::copy(header, header + 4, bytes.begin() + at);
  return bytes;
}

// The first stream of a process costs much more than later ones (the MP3 library's set-up, the
// resampler's filter for the rate pair, code run for the first time, which an emulated CPU translates):
// paid here, at BASS_Init, on a silent MP3 mixed into scratch memory instead of on the first play.
void WarmUp(uint32_t mix_rate) {
  int error = BASS_OK;
  auto decoder = OpenDecoder(std::make_unique<MemorySource>(SilentMp3()), &error);
  if (!decoder) return;
  Stream stream(std::move(decoder), mix_rate);
  stream.state = StreamState::Playing;
  std::vector<float> mix(2 * 1024, 0.0f);
  stream.MixInto(mix.data(), 1024, 1.0f);
}

DeviceTable RefreshDevices(Engine& e) {
  auto now = Enumerate();
  std::lock_guard<std::mutex> lock(e.table_mutex);
  e.devices.Merge(now);
  return e.devices;
}

// BASS_GetDeviceInfo's table: a caller lists the devices by asking 1, 2, 3, ... until a number fails (or
// up to a fixed number), and one listing of the endpoints answers such a walk, taken when it starts. A
// number that does not continue the walk, or continues it after a pause, lists them afresh. Each listing
// creates the system's device enumerator and reads every endpoint's properties: a dozen of them at start-up
// cost more than opening the device.
DeviceTable DevicesForInfo(Engine& e, DWORD device) {
  constexpr auto kWalkPause = std::chrono::milliseconds(500);
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(e.table_mutex);
    if (e.walk_next != 0 && device == e.walk_next && now - e.walk_listed < kWalkPause) {
      e.walk_next = device + 1;
      return e.devices;
    }
  }
  DeviceTable table = RefreshDevices(e);
  std::lock_guard<std::mutex> lock(e.table_mutex);
  e.walk_next = device + 1;
  e.walk_listed = now;
  return table;
}

// Capture endpoints are enumerated once per process, by the first BASS_Init before any output is open:
// under Wine an enumeration of them while an output plays disturbs it (a stream cut off by the next one
// went on sounding), and their numbers are fixed for the life of the process anyway.
DeviceTable RefreshCaptures(Engine& e) {
  {
    std::lock_guard<std::mutex> lock(e.table_mutex);
    if (e.captures_listed) return e.captures;
  }
  auto now = EnumerateCaptures();
  std::lock_guard<std::mutex> lock(e.table_mutex);
  if (!e.captures_listed) e.captures.Merge(now);
  e.captures_listed = true;
  return e.captures;
}

// The longest a play or a seek waits for a file stream's first frames after a seek (without the engine's
// lock); a file slower than that starts late instead.
constexpr auto kSeekWait = std::chrono::milliseconds(100);

// A memory stream is decoded here; a file stream is decoded ahead on a thread of its own, opened there
// (`file`) when its file may stall, so neither the mixer nor the caller waits for a file that does not
// answer, or here (`opened_here`) when it is on a local disk.
HSTREAM AddStream(std::unique_ptr<ByteSource> memory, DecoderOpener file, DecoderOpener opened_here = nullptr) {
  Engine& e = E();
  uint64_t generation;
  uint32_t rate;
  {
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.initialised) return Fail(BASS_ERROR_INIT, 0u);
    generation = e.generation;
    rate = e.mix_rate;
  }
  int error = BASS_OK;
  std::unique_ptr<Decoder> decoder;
  if (memory) {
    decoder = OpenDecoder(std::move(memory), &error);
  } else if (opened_here) {
    decoder = opened_here(&error);
    if (decoder) decoder = DecodeAheadOpened(std::move(decoder));
  } else {
    decoder = DecodeAhead(std::move(file), &error);
  }
  if (!decoder) return Fail(error ? error : BASS_ERROR_UNKNOWN, 0u);
  auto stream = std::make_unique<Stream>(std::move(decoder), rate);
  std::lock_guard<std::mutex> lock(e.m);
  if (!e.initialised || e.generation != generation) return Fail(BASS_ERROR_INIT, 0u);  // freed meanwhile
  stream->SetMixRate(e.mix_rate);  // the device may have been opened again meanwhile
  DWORD handle = e.next_handle++;
  if (e.next_handle == 0) e.next_handle = 0x10000;
  e.streams[handle] = std::move(stream);
  return Ok(handle);
}

// The monitor's and the microphone's choice: `device` looked up in the list `list` gives (0: none), the
// endpoint handed to `choose`, then the number kept by `keep` under the engine's lock. A number without
// a device fails with BASS_ERROR_DEVICE and changes nothing.
template <typename Choose, typename Keep>
BOOL ChooseSideDevice(Engine& e, DWORD device, DeviceTable (*list)(Engine&), Choose choose, Keep keep) {
  std::lock_guard<std::mutex> serial(e.device_mutex);
  OutputDevice endpoint;
  if (device != 0) {
    DeviceTable table = list(e);
    if (device > table.size()) return Fail(BASS_ERROR_DEVICE, FALSE);
    endpoint = table.Get(static_cast<int>(device))->device;
  }
  choose(device ? &endpoint : nullptr);
  {
    std::lock_guard<std::mutex> lock(e.m);
    keep();
    e.side_chosen = e.monitor || e.mic;
  }
  StartSide(e);
  return Ok(TRUE);
}

uint32_t BytesPerFrame(const Stream& s) { return s.decoder().channels() * 2; }

}  // namespace

void OverridePlatform(const PlatformOverride* replacement) { g_platform_override = replacement; }

}  // namespace bass

using namespace bass;

// Every export catches everything: no exception leaves the library.
#define BASS_GUARD(fail_value)                   \
  catch (const std::bad_alloc&) {                \
    return Fail(BASS_ERROR_MEM, fail_value);     \
  }                                              \
  catch (...) {                                  \
    return Fail(BASS_ERROR_UNKNOWN, fail_value); \
  }

extern "C" {

BASSDEF(int) BASS_ErrorGetCode(void) { return t_error; }

BASSDEF(BOOL) BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info) {
  try {
    if (!info) return Fail(BASS_ERROR_ILLPARAM, FALSE);
    Engine& e = E();
    bool open0;
    int open_device;
    {
      std::lock_guard<std::mutex> lock(e.m);
      open0 = e.initialised;
      open_device = e.device;
    }
    if (device == 0) {
      info->name = Intern("No sound");
      info->driver = Intern("null");
      info->flags = BASS_DEVICE_ENABLED | (open0 && open_device == 0 ? BASS_DEVICE_INIT : 0);
      return Ok(TRUE);
    }
    DeviceTable table = DevicesForInfo(e, device);
    const DeviceTable::Entry* entry = device <= table.size() ? table.Get(static_cast<int>(device)) : nullptr;
    if (!entry) return Fail(BASS_ERROR_DEVICE, FALSE);
    // An endpoint that went away keeps its number (listed, not enabled) so later numbers do not move.
    const OutputDevice& d = entry->device;
    info->name = Intern(d.name);
    info->driver = Intern(d.driver);
    info->flags = (entry->present ? BASS_DEVICE_ENABLED : 0) | (d.is_default ? BASS_DEVICE_DEFAULT : 0) |
                  (open0 && open_device == static_cast<int>(device) ? BASS_DEVICE_INIT : 0);
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

BASSDEF(BOOL) BASS_Init(int device, DWORD freq, DWORD flags, HWND win, const void* clsid) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> serial(e.device_mutex);
    {
      std::lock_guard<std::mutex> lock(e.m);
      if (e.initialised) return Fail(BASS_ERROR_ALREADY, FALSE);
    }
    const BackendOps* ops = nullptr;
    OutputDevice chosen;
    const OutputDevice* target = nullptr;
    int number = device;
    std::wstring main_id;  // the endpoint the output opens (empty: the null device)
    if (device == 0) {
      ops = NullBackend();
    } else {
      ops = OutputOps();
      if (!ops) return Fail(BASS_ERROR_DEVICE, FALSE);
      DeviceTable table = RefreshDevices(e);
      if (device == -1) {
        number = table.DefaultNumber() ? table.DefaultNumber() : -1;
        if (number > 0) main_id = table.Get(number)->device.id;
        bool any = false;
        for (size_t n = 1; n <= table.size(); ++n) any |= table.Get(static_cast<int>(n))->present;
        if (!any) return Fail(BASS_ERROR_DEVICE, FALSE);
      } else if (device < -1 || device > static_cast<int>(table.size()) || !table.Get(device)->present) {
        return Fail(BASS_ERROR_DEVICE, FALSE);
      } else {
        chosen = table.Get(device)->device;
        target = &chosen;
        main_id = chosen.id;
      }
    }
    // The capture endpoints are listed before the first output opens, while nothing plays.
    RefreshCaptures(e);
    Opened opened;
    int error;
    if (!OpenOutput(e, ops, target, freq, &opened, &error)) return Fail(error, FALSE);
    WarmUp(opened.rate);
    // Choices made before (or kept across Free/Init) come up with the output, before it is published.
    bool side = e.side_chosen;
    if (side) e.side.Start(SidePlatformNow(), opened.rate, main_id);
    {
      std::lock_guard<std::mutex> lock(e.m);
      e.initialised = true;
      e.side_started = side;
      if (side && (e.mic || e.monitor)) ops->wake(opened.backend);  // it plays from the start
      e.device = number;
      e.follow_default = device == -1;
      e.endpoint = chosen;
      e.freq = freq;
      e.generation++;
      e.ops = ops;
      e.backend = opened.backend;
      e.link = std::move(opened.link);
      e.device_lost = false;
      e.mix_rate = opened.rate;
      e.master = 1.0f;
    }
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

BASSDEF(BOOL) BASS_Free(void) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> serial(e.device_mutex);
    std::map<DWORD, std::unique_ptr<Stream>> streams;
    std::unique_ptr<OutputLink> link;
    const BackendOps* ops;
    void* backend;
    {
      std::unique_lock<std::mutex> lock(e.m);
      if (!e.initialised) return Fail(BASS_ERROR_INIT, FALSE);
      e.initialised = false;
      e.generation++;
      streams.swap(e.streams);
      for (auto& kv : streams) CutOut(e, *kv.second);
      WaitForTails(e, lock);
      ops = e.ops;
      backend = e.backend;
      link = std::move(e.link);
      e.ops = nullptr;
      e.backend = nullptr;
    }
    ops->close(backend);  // joins the backend thread outside e.m (it takes e.m to mix)
    if (e.side_started.exchange(false)) e.side.Stop();
    streams.clear();
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

BASSDEF(BOOL) BASS_SetVolume(float volume) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.initialised) return Fail(BASS_ERROR_INIT, FALSE);
    if (!(volume >= 0.0f && volume <= 1.0f)) return Fail(BASS_ERROR_ILLPARAM, FALSE);
    e.master = volume;
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

BASSDEF(float) BASS_GetVolume(void) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.initialised) return Fail(BASS_ERROR_INIT, -1.0f);
    return Ok(e.master);
  }
  BASS_GUARD(-1.0f)
}

BASSDEF(HSTREAM) BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
  try {
    if (!file) return Fail(BASS_ERROR_FILEOPEN, 0u);
    {
      Engine& e = E();
      std::lock_guard<std::mutex> lock(e.m);
      if (!e.initialised) return Fail(BASS_ERROR_INIT, 0u);
    }
    if (mem) {
      if (length == 0) return Fail(BASS_ERROR_EMPTY, 0u);
      if (offset >= length) return Fail(BASS_ERROR_ILLPARAM, 0u);
      const uint8_t* p = static_cast<const uint8_t*>(file);
      return AddStream(std::make_unique<MemorySource>(std::vector<uint8_t>(p + offset, p + length)), nullptr);
    }
    const char* path = static_cast<const char*>(file);
    DecoderOpener open = [path = std::string(path), offset, length](int* error) {
      auto source = OpenFileNow(path.c_str(), offset, length, error);
      return source ? OpenDecoder(std::move(source), error) : nullptr;
    };
    // A file on a share or a drive that may stall is opened on the stream's own thread, and costs only
    // the wait; one on a local disk here, which spares every play a thread's start-up before it.
    if (FileMayStallNow(path)) return AddStream(nullptr, std::move(open));
    return AddStream(nullptr, nullptr, std::move(open));
  }
  BASS_GUARD(0u)
}

BASSDEF(HSTREAM) BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, void* downloadproc, void* user) {
  try {
    if (!url || !*url) return Fail(BASS_ERROR_FILEOPEN, 0u);
    {
      Engine& e = E();
      std::lock_guard<std::mutex> lock(e.m);
      if (!e.initialised) return Fail(BASS_ERROR_INIT, 0u);
    }
    std::vector<uint8_t> body;
    int error = BASS_OK;
    if (!platform::Download(url, platform::DownloadLimits(), &body, &error)) return Fail(error, 0u);
    if (offset >= body.size()) return Fail(body.empty() ? BASS_ERROR_EMPTY : BASS_ERROR_ILLPARAM, 0u);
    body.erase(body.begin(), body.begin() + offset);
    return AddStream(std::make_unique<MemorySource>(std::move(body)), nullptr);
  }
  BASS_GUARD(0u)
}

BASSDEF(BOOL) BASS_StreamFree(HSTREAM handle) {
  try {
    Engine& e = E();
    std::unique_ptr<Stream> doomed;
    std::lock_guard<std::mutex> lock(e.m);
    if (!Find(e, handle)) return FALSE;
    auto it = e.streams.find(handle);
    CutOut(e, *it->second);
    doomed = std::move(it->second);  // destroyed after the lock is released (declared first)
    e.streams.erase(it);
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

BASSDEF(BOOL) BASS_ChannelPlay(DWORD handle, BOOL restart) {
  try {
    Engine& e = E();
    std::function<void()> wait_for_frames;
    {
      std::lock_guard<std::mutex> serial(e.device_mutex);
      bool output = EnsureOutput(e);
      if (!e.side_started)
        StartSide(e);
      else if (e.monitor_chosen)
        e.side.EnsureMonitor();
      std::lock_guard<std::mutex> lock(e.m);
      Stream* s = Find(e, handle);
      if (!s) return FALSE;
      if (!output || e.device_lost) return Fail(BASS_ERROR_START, FALSE);
      if (restart || s->ended) {
        if (!s->Seek(0)) return Fail(BASS_ERROR_UNKNOWN, FALSE);
        wait_for_frames = WaitForFramesAfterSeek(s->decoder_mut(), kSeekWait);
      }
      s->state = StreamState::Playing;
      e.ops->wake(e.backend);
    }
    // Meanwhile the stream waits silently where it stands; the wait makes a play from the start of a
    // file begin at once in the common case.
    if (wait_for_frames) wait_for_frames();
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

BASSDEF(BOOL) BASS_ChannelPause(DWORD handle) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return FALSE;
    if (s->state == StreamState::Paused) return Fail(BASS_ERROR_ALREADY, FALSE);
    if (s->state != StreamState::Playing) return Fail(BASS_ERROR_NOPLAY, FALSE);
    s->state = StreamState::Paused;
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

BASSDEF(BOOL) BASS_ChannelStop(DWORD handle) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return FALSE;
    CutOut(e, *s);
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

BASSDEF(DWORD) BASS_ChannelIsActive(DWORD handle) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return BASS_ACTIVE_STOPPED;
    switch (s->state) {
      case StreamState::Playing: return Ok<DWORD>(BASS_ACTIVE_PLAYING);
      case StreamState::Stalled: return Ok<DWORD>(BASS_ACTIVE_STALLED);
      case StreamState::Paused: return Ok<DWORD>(BASS_ACTIVE_PAUSED);
      default: return Ok<DWORD>(BASS_ACTIVE_STOPPED);
    }
  }
  BASS_GUARD(static_cast<DWORD>(BASS_ACTIVE_STOPPED))
}

BASSDEF(QWORD) BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return static_cast<QWORD>(-1);
    if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL, static_cast<QWORD>(-1));
    return Ok<QWORD>(s->PositionFrames() * BytesPerFrame(*s));
  }
  BASS_GUARD(static_cast<QWORD>(-1))
}

BASSDEF(BOOL) BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
  try {
    Engine& e = E();
    std::function<void()> wait_for_frames;
    {
      std::lock_guard<std::mutex> lock(e.m);
      Stream* s = Find(e, handle);
      if (!s) return FALSE;
      if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL, FALSE);
      uint64_t frame = pos / BytesPerFrame(*s);
      if (frame >= s->decoder().length_frames()) return Fail(BASS_ERROR_POSITION, FALSE);
      if (!s->Seek(frame)) return Fail(BASS_ERROR_POSITION, FALSE);
      wait_for_frames = WaitForFramesAfterSeek(s->decoder_mut(), kSeekWait);
    }
    if (wait_for_frames) wait_for_frames();  // without the lock: the mixer goes on meanwhile
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

BASSDEF(QWORD) BASS_ChannelGetLength(DWORD handle, DWORD mode) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return static_cast<QWORD>(-1);
    if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL, static_cast<QWORD>(-1));
    return Ok<QWORD>(s->decoder().length_frames() * BytesPerFrame(*s));
  }
  BASS_GUARD(static_cast<QWORD>(-1))
}

BASSDEF(const char*) BASS_ChannelGetTags(DWORD handle, DWORD tags) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return nullptr;
    if (tags != BASS_TAG_ID3) return Fail<const char*>(BASS_ERROR_ILLTYPE, nullptr);
    const char* tag = s->decoder().id3v1();
    if (!tag) return Fail<const char*>(BASS_ERROR_NOTAVAIL, nullptr);
    return Ok(tag);
  }
  BASS_GUARD(static_cast<const char*>(nullptr))
}

BASSDEF(DWORD) BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
  try {
    Engine& e = E();
    float mono[256], mags[128];
    {
      std::lock_guard<std::mutex> lock(e.m);
      Stream* s = Find(e, handle);
      if (!s) return static_cast<DWORD>(-1);
      if (length != BASS_DATA_FFT256) return Fail(BASS_ERROR_ILLTYPE, static_cast<DWORD>(-1));
      if (!buffer) return Fail(BASS_ERROR_ILLPARAM, static_cast<DWORD>(-1));
      s->Last256(mono);
    }
    MagnitudeSpectrum(mono, 256, mags);
    std::memcpy(buffer, mags, sizeof mags);
    return Ok<DWORD>(sizeof mags);
  }
  BASS_GUARD(static_cast<DWORD>(-1))
}

BASSDEF(BOOL) BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return FALSE;
    if (value != value) return Fail(BASS_ERROR_ILLPARAM, FALSE);
    if (attrib == MARABEL_ATTRIB_GAIN) {
      s->gain = std::max(0.0f, std::min(MARABEL_GAIN_MAX, value));
      return Ok(TRUE);
    }
    if (attrib != BASS_ATTRIB_VOL) return Fail(BASS_ERROR_ILLTYPE, FALSE);
    s->SetVolume(std::max(0.0f, std::min(1.0f, value)));
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

BASSDEF(BOOL) BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return FALSE;
    if (attrib != BASS_ATTRIB_VOL && attrib != MARABEL_ATTRIB_GAIN) return Fail(BASS_ERROR_ILLTYPE, FALSE);
    if (!value) return Fail(BASS_ERROR_ILLPARAM, FALSE);
    *value = attrib == MARABEL_ATTRIB_GAIN ? s->gain : s->volume;
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

BASSDEF(double) BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return -1.0;
    if (pos == static_cast<QWORD>(-1)) return Fail(BASS_ERROR_ILLPARAM, -1.0);
    return Ok(static_cast<double>(pos / BytesPerFrame(*s)) / s->decoder().rate());
  }
  BASS_GUARD(-1.0)
}

BASSDEF(QWORD) BASS_ChannelSeconds2Bytes(DWORD handle, double secs) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return static_cast<QWORD>(-1);
    if (!(secs >= 0.0) || secs > 1e9) return Fail(BASS_ERROR_ILLPARAM, static_cast<QWORD>(-1));
    return Ok<QWORD>(static_cast<QWORD>(std::floor(secs * s->decoder().rate())) * BytesPerFrame(*s));
  }
  BASS_GUARD(static_cast<QWORD>(-1))
}

BASSDEF(BOOL) MARABEL_SetMonitor(DWORD device) {
  try {
    Engine& e = E();
    return ChooseSideDevice(
        e, device, RefreshDevices, [&](const OutputDevice* endpoint) { e.side.SetMonitor(endpoint); },
        [&] {
          e.monitor = device;
          e.monitor_chosen = device != 0;
        });
  }
  BASS_GUARD(FALSE)
}

BASSDEF(DWORD) MARABEL_GetMonitor(void) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    return Ok(e.monitor);
  }
  BASS_GUARD(0u)
}

BASSDEF(BOOL) MARABEL_RecordGetDeviceInfo(DWORD device, BASS_DEVICEINFO* info) {
  try {
    if (!info) return Fail(BASS_ERROR_ILLPARAM, FALSE);
    Engine& e = E();
    DeviceTable table = RefreshCaptures(e);
    const DeviceTable::Entry* entry =
        device >= 1 && device <= table.size() ? table.Get(static_cast<int>(device)) : nullptr;
    if (!entry) return Fail(BASS_ERROR_DEVICE, FALSE);
    DWORD chosen;
    {
      std::lock_guard<std::mutex> lock(e.m);
      chosen = e.mic;
    }
    const OutputDevice& d = entry->device;
    info->name = Intern(d.name);
    info->driver = Intern(d.driver);
    info->flags = (entry->present ? BASS_DEVICE_ENABLED : 0) | (d.is_default ? BASS_DEVICE_DEFAULT : 0) |
                  (chosen == device && e.side.mic_stats().open ? BASS_DEVICE_INIT : 0);
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

BASSDEF(BOOL) MARABEL_SetMic(DWORD device) {
  try {
    Engine& e = E();
    return ChooseSideDevice(
        e, device, RefreshCaptures, [&](const OutputDevice* endpoint) { e.side.SetMic(endpoint); },
        [&] { e.mic = device; });
  }
  BASS_GUARD(FALSE)
}

BASSDEF(DWORD) MARABEL_GetMic(void) {
  try {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    return Ok(e.mic);
  }
  BASS_GUARD(0u)
}

}  // extern "C"

namespace {
// The decoder a file stream of the file would have, without an output: *error as BASS_StreamCreateFile
// would set it.
std::unique_ptr<Decoder> OpenFileDecoder(const char* file, int* error) {
  *error = BASS_ERROR_FILEOPEN;
  if (!file) return nullptr;
  auto source = platform::OpenFile(file, 0, 0, error);
  if (!source) return nullptr;
  *error = BASS_OK;
  auto decoder = OpenDecoder(std::move(source), error);
  if (!decoder && *error == BASS_OK) *error = BASS_ERROR_UNKNOWN;
  return decoder;
}
}  // namespace

extern "C" {

BASSDEF(BOOL) MARABEL_CheckFile(const char* file) {
  try {
    int error = BASS_OK;
    if (!OpenFileDecoder(file, &error)) return Fail(error, FALSE);
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

BASSDEF(BOOL) MARABEL_MeasureFile(const char* file, float* loudness, float* peak) {
  try {
    if (!loudness || !peak) return Fail(BASS_ERROR_ILLPARAM, FALSE);
    int error = BASS_OK;
    auto decoder = OpenFileDecoder(file, &error);
    if (!decoder) return Fail(error, FALSE);
    double lufs = 0;
    float sample_peak = 0;
    MeasureDecoder(*decoder, &lufs, &sample_peak);
    *loudness = std::isfinite(lufs) ? static_cast<float>(lufs) : -HUGE_VALF;
    *peak = sample_peak > 0 ? 20.0f * std::log10(sample_peak) : -HUGE_VALF;
    return Ok(TRUE);
  }
  BASS_GUARD(FALSE)
}

}  // extern "C"
