// The monitor output and the microphone pass-through: the drift-correcting ring, and the exports over
// scripted output and capture backends (samples on each device, devices lost and back, choices kept).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "audiolib/bass.h"
#include "audiolib/core/backend.h"
#include "audiolib/core/drift_resampler.h"
#include "bass_test_util.h"

using namespace bass_test;
using bass::OutputDevice;

namespace {

// Largest second difference of the left channel: a dropped, repeated or stepped frame in a low sine
// shows as a second difference many times the sine's own.
double MaxBend(const std::vector<float>& stereo, size_t from) {
  double m = 0;
  for (size_t i = from + 2; i < stereo.size() / 2; ++i)
    m = std::max(m, std::fabs(double(stereo[2 * i]) - 2.0 * stereo[2 * i - 2] + stereo[2 * i - 4]));
  return m;
}

std::vector<float> Left(const std::vector<float>& stereo, size_t from, size_t to) {
  std::vector<float> l;
  for (size_t i = from; i < to && i < stereo.size() / 2; ++i) l.push_back(stereo[2 * i]);
  return l;
}

// A writer at in_rate * (1 + drift) and a reader at out_rate, each in blocks of 10 ms of its own clock,
// woken in the order of their simulated times (with optional jitter on the writer).
struct DriftCase {
  uint32_t in_rate, out_rate;
  double drift;
  double jitter_ms;
  bool whole_block;
};

class Drift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(Drift, ASinePassesWithoutAStepAndTheFillStaysNearItsTarget) {
  const DriftCase c = GetParam();
  const double freq = 440.0, amp = 0.5, seconds = 20.0;
  const size_t in_block = c.in_rate / 100, out_block = c.out_rate / 100;
  const size_t target = c.in_rate * 4 / 1000;
  bass::FrameRing ring(c.in_rate);
  bass::DriftResampler resampler(c.in_rate, c.out_rate, target, c.in_rate * 40 / 1000, c.whole_block);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(0.0, c.jitter_ms / 1000.0);
  const double in_period = 0.01 / (1.0 + c.drift), out_period = 0.01;
  double next_in = 0, next_out = 0.003, in_at = jitter(rng);
  uint64_t written = 0;
  std::vector<float> out, block(in_block * 2), got(out_block * 2);
  size_t max_fill_after_start = 0;
  while (next_out < seconds) {
    if (in_at <= next_out) {
      for (size_t i = 0; i < in_block; ++i, ++written) {
        float s = static_cast<float>(amp * std::sin(2 * M_PI * freq * written / c.in_rate));
        block[2 * i] = block[2 * i + 1] = s;
      }
      ring.Push(block.data(), in_block, in_at);
      if (next_out > 5.0) max_fill_after_start = std::max(max_fill_after_start, ring.Fill());
      next_in += in_period;
      in_at = next_in + jitter(rng);
    } else {
      resampler.Render(ring, got.data(), out_block, next_out);
      out.insert(out.end(), got.begin(), got.end());
      next_out += out_period;
    }
  }
  const size_t settled = c.out_rate * 5;  // after the first seconds of lock-in
  // The writer's clock runs 1 + drift times as fast as the reader's: so does its tone.
  const double heard = freq * (1.0 + c.drift);
  const double expected_bend = amp * std::pow(2 * M_PI * heard / c.out_rate, 2);
  EXPECT_LT(MaxBend(out, settled), 1.5 * expected_bend) << "a step or a jump in the passed sine";
  // Short windows: the ratio keeps adjusting, so over seconds the tone's phase wanders a little (and
  // with a jittery writer by a few hundredths of a percent: only the continuity above is asked then).
  for (double at : {8.0, 12.0, 18.0}) {
    if (c.jitter_ms > 0) break;
    auto window = Left(out, static_cast<size_t>(at * c.out_rate), static_cast<size_t>((at + 0.05) * c.out_rate));
    EXPECT_LT(SpuriousDb(window, c.out_rate, heard), -50.0) << "at " << at << " s";
  }
  EXPECT_LE(max_fill_after_start, resampler.target() + 2 * in_block + c.in_rate * (c.jitter_ms + 1.0) / 1000)
      << "the ring kept more than the target, two blocks and the millisecond the ratio lets pass";
  EXPECT_EQ(resampler.underruns(), 0u);
  EXPECT_NEAR(resampler.ratio(), 1.0 + c.drift, 0.0005);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, Drift,
    ::testing::Values(DriftCase{48000, 48000, 0.0, 0, false}, DriftCase{48000, 48000, 0.001, 0, true},
                      DriftCase{48000, 48000, -0.005, 0, true}, DriftCase{48000, 48000, 0.005, 0, true},
                      DriftCase{44100, 48000, 0.003, 0, true}, DriftCase{48000, 44100, -0.002, 0, true},
                      DriftCase{48000, 48000, 0.002, 3.0, true}));

// A writer whose thread is often woken late, as a capture thread is on a busy machine: each wake-up
// pushes every block its device captured meanwhile. The pitch holds still once the target has grown past
// the lateness: with pushes stamped with the time their frames were captured, the ratio stays at the
// drift; stamped with the wake-up, it may wander a little, never by the whole correction range.
TEST(Drift, ALateWriterLeavesThePitchSteady) {
  struct Case {
    double drift;
    bool capture_stamps;
    double tolerance;
  };
  for (const Case c : {Case{0.0, true, 0.0005}, Case{0.002, true, 0.0005}, Case{-0.005, true, 0.0005},
                       Case{0.0, false, 0.003}, Case{0.002, false, 0.003}, Case{-0.005, false, 0.003}}) {
    SCOPED_TRACE(testing::Message() << "drift " << c.drift << (c.capture_stamps ? ", capture" : ", wake-up")
                                    << " stamps");
    const uint32_t rate = 48000;
    const size_t block = rate / 100;
    bass::FrameRing ring(rate);
    bass::DriftResampler resampler(rate, rate, rate * 4 / 1000, rate * 40 / 1000, true);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double in_period = 0.01 / (1.0 + c.drift);
    double captured = 0, woken = 0, next_out = 0.003;  // captured: when the next block is complete
    std::vector<float> in(block * 2, 0.1f), out(block * 2);
    double low = 2.0, high = 0.0;
    uint64_t underruns_settled = 0;
    while (next_out < 40.0) {
      if (woken <= next_out) {
        for (; captured <= woken; captured += in_period)
          ring.Push(in.data(), block, c.capture_stamps ? captured : woken);
        // One wake-up in ten comes up to 25 ms late; the others within half a millisecond.
        woken = captured + (unit(rng) < 0.1 ? 0.025 : 0.0005) * unit(rng);
      } else {
        if (next_out < 10.0) underruns_settled = resampler.underruns();
        resampler.Render(ring, out.data(), block, next_out);
        if (next_out > 10.0) {
          low = std::min(low, resampler.ratio());
          high = std::max(high, resampler.ratio());
        }
        next_out += 0.01;
      }
    }
    EXPECT_GT(low, 1.0 + c.drift - c.tolerance) << "the pitch dipped";
    EXPECT_LT(high, 1.0 + c.drift + c.tolerance) << "the pitch rose";
    if (c.capture_stamps) EXPECT_EQ(resampler.underruns(), underruns_settled) << "ran dry after the target had grown";
  }
}

// The filter's taps between two of its table's phases are drawn from both: a tone high in the band keeps
// its shape whatever the position between two frames, which a drifting ratio sweeps through. Within a
// block the ratio is fixed, so each block is one clean tone at the ratio's pitch.
TEST(Drift, AHighToneKeepsItsShapeAtEveryPositionBetweenTwoFrames) {
  const uint32_t rate = 48000;
  const double freq = 7000.0, amp = 0.5, drift = 0.0013;
  bass::FrameRing ring(rate);
  bass::DriftResampler r(rate, rate, 192, 1920, true);
  std::vector<float> block(480 * 2), out(480 * 2);
  uint64_t written = 0;
  double next_in = 0, next_out = 0.003, worst = -300.0;
  while (next_out < 6.0) {
    if (next_in <= next_out) {
      for (size_t i = 0; i < 480; ++i, ++written)
        block[2 * i] = block[2 * i + 1] = static_cast<float>(amp * std::sin(2 * M_PI * freq * written / rate));
      ring.Push(block.data(), 480, next_in);
      next_in += 0.01 / (1.0 + drift);
      continue;
    }
    r.Render(ring, out.data(), 480, next_out);
    next_out += 0.01;
    if (next_out > 3.0) worst = std::max(worst, SpuriousDb(Left(out, 0, 480), rate, freq * r.ratio()));
  }
  EXPECT_NEAR(r.ratio(), 1.0 + drift, 0.0005);
  EXPECT_LT(worst, -70.0) << "a 7 kHz tone picked up noise on its way through";
}

TEST(Drift, StartsAtTheTargetBehindSilenceAndRestartsAfterRunningDry) {
  bass::FrameRing ring(4800);
  bass::DriftResampler r(48000, 48000, 96, 960, false);
  std::vector<float> ones(480 * 2, 0.5f), out(480 * 2);
  EXPECT_EQ(r.Render(ring, out.data(), 480, 0.0), 0u);  // nothing yet: silence
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
  ring.Push(ones.data(), 480, 0.0);
  ring.Push(ones.data(), 480, 0.0);
  ring.Push(ones.data(), 480, 0.0);  // a reader that starts late does not keep the backlog as delay
  size_t real = r.Render(ring, out.data(), 480, 0.0);
  EXPECT_EQ(real, 480u);
  EXPECT_NEAR(static_cast<double>(ring.Fill()), 96.0 - 12.0, 4.0);  // the rest is in the filter
  // A start with less than a block: the silence comes first, the sound ends the block.
  bass::DriftResampler late(48000, 48000, 96, 960, false);
  ring.Clear();
  ring.Push(ones.data(), 480, 0.0);
  EXPECT_EQ(late.Render(ring, out.data(), 480, 0.0), 384u);
  EXPECT_EQ(out[2 * 50], 0.0f);
  EXPECT_NEAR(out[2 * 479], 0.5f, 1e-3);
  ring.Clear();
  size_t before = r.underruns();
  r.Render(ring, out.data(), 480, 0.01);
  EXPECT_EQ(r.underruns(), before + 1);
  EXPECT_GT(r.target(), 96u) << "running dry makes the target grow";
  EXPECT_FALSE(r.running());
}

// A monitor's thread that stalls finds its ring a stall fuller: with a catch-up bound it skips back into
// step within a tenth of a second instead of drawing the fill back at 1 % for seconds, and never skips so
// far that the ring runs dry. The reader's blocks vary (its device wakes it unevenly) without any skip.
TEST(Drift, AStalledReaderSkipsBackIntoStepWithoutRunningDry) {
  for (size_t catch_up : {size_t{0}, size_t{240}}) {
    SCOPED_TRACE(testing::Message() << "catch-up bound " << catch_up);
    const uint32_t rate = 48000;
    bass::FrameRing ring(rate);
    bass::DriftResampler r(rate, rate, 96, 960, false, catch_up);
    std::vector<float> in(480 * 2, 0.25f), out(1440 * 2);
    double t = 0;
    uint64_t settled = 0;
    double excess_after = 0;
    for (int b = 0; b < 300; ++b, t += 0.01) {
      ring.Push(in.data(), 480, t);
      if (b == 100) settled = r.underruns();
      if (b >= 150 && b < 153) continue;  // three wake-ups missed: 30 ms more in the ring
      // After the stall, blocks of 5 and 15 ms in turn, as a device's padding steps.
      size_t frames = b < 153 ? 480 : b % 2 ? 720 : 240;
      r.Render(ring, out.data(), frames, t + 0.002);
      if (b == 175) excess_after = static_cast<double>(ring.Fill()) - 96.0;
    }
    EXPECT_EQ(r.underruns(), settled) << "ran dry";
    if (catch_up)
      EXPECT_LT(excess_after, 240.0) << "still more than 5 ms behind 0.2 s after the stall";
    else
      EXPECT_GT(excess_after, 960.0) << "without the bound only the ratio draws the fill back";
  }
}

TEST(FrameRing, OverflowDropsTheOldestFrames) {
  bass::FrameRing ring(4);
  float in[12] = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}, out[8] = {};
  ring.Push(in, 3, 0.0);
  ring.Push(in + 6, 3, 0.0);
  EXPECT_EQ(ring.Fill(), 4u);
  ASSERT_EQ(ring.Pop(out, 8), 4u);
  EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{3, 3, 4, 4, 5, 5, 6, 6}));
}

OutputDevice Dev(const char* name, const wchar_t* id) {
  OutputDevice d;
  d.name = name;
  d.id = id;
  d.driver = name;
  return d;
}

// The scripted system: endpoints of both directions, output devices rendered when the test asks (or, in
// `clocked` mode, by a thread of each open device), one capture device fed a 1 kHz tone by the test.
struct FakeSystem {
  std::mutex m;
  std::vector<OutputDevice> outputs, captures;
  std::vector<std::wstring> opens;  // endpoint id of every successful output open
  struct Out {
    bass::RenderTarget target;
    std::wstring id;
    bool failed = false;
    std::atomic<bool> woken{false}, quit{false};
    std::thread pump;
  };
  std::vector<Out*> open;
  struct Cap {
    bass::CaptureTarget target;
    std::wstring id;
    bool failed = false;
    std::atomic<bool> quit{false};
    std::thread pump;
  };
  Cap* cap = nullptr;
  int cap_opens = 0;
  int cap_attempts = 0;      // capture opens asked for, also those that failed
  int capture_listings = 0;  // calls of the capture enumeration
  // While set, a capture open hangs (bounded), as on a sound server that does not answer.
  std::atomic<bool> hold_capture_open{false}, capture_open_held{false};
  std::map<std::wstring, uint32_t> rates;  // per endpoint; 48000 when not listed
  uint32_t cap_rate = 48000;
  double mic_drift = 0.0;
  uint64_t mic_written = 0;
  bool clocked = false;
  std::map<std::wstring, std::vector<float>> heard;

  static bool Listed(const std::vector<OutputDevice>& list, const std::wstring& id) {
    for (auto& d : list)
      if (d.id == id) return true;
    return false;
  }
  Out* Find(const std::wstring& id) {
    for (Out* o : open)
      if (o->id == id && !o->failed) return o;
    return nullptr;
  }
  bool IsOpen(const std::wstring& id) {
    std::lock_guard<std::mutex> g(m);
    return Find(id) != nullptr;
  }
  // Renders `frames` on the open device `id` (as its thread would); false when none is open.
  bool Render(const std::wstring& id, size_t frames, bool* sounded = nullptr) {
    std::lock_guard<std::mutex> g(m);
    Out* o = Find(id);
    if (!o) return false;
    std::vector<float> block(frames * 2);
    bool s = o->target.render(o->target.ctx, block.data(), static_cast<uint32_t>(frames));
    if (sounded) *sounded = s;
    auto& h = heard[id];
    h.insert(h.end(), block.begin(), block.end());
    return true;
  }
  // What the open device `id` keeps queued after a write, for a buffer of 30 ms and a period of 10 ms
  // at 48 kHz (as its thread would ask before writing); 0 when none is open.
  uint32_t Queue(const std::wstring& id) {
    std::lock_guard<std::mutex> g(m);
    Out* o = Find(id);
    if (!o) return 0;
    return o->target.queue ? o->target.queue(o->target.ctx, 1440, 480) : 1440;
  }
  // The microphone delivers `frames` of a 1 kHz tone at 0.25; false when no capture is open.
  bool Capture(size_t frames) {
    std::lock_guard<std::mutex> g(m);
    if (!cap || cap->failed) return false;
    std::vector<float> block(frames * 2);
    for (size_t i = 0; i < frames; ++i, ++mic_written)
      block[2 * i] = block[2 * i + 1] = static_cast<float>(0.25 * std::sin(2 * M_PI * 1000.0 * mic_written / cap_rate));
    cap->target.deliver(cap->target.ctx, block.data(), static_cast<uint32_t>(frames), 0.0);
    return true;
  }
  void FailOutput(const std::wstring& id) {
    bass::RenderTarget t;
    {
      std::lock_guard<std::mutex> g(m);
      Out* o = Find(id);
      ASSERT_NE(o, nullptr);
      o->failed = true;
      t = o->target;
    }
    t.device_lost(t.ctx);
  }
  void FailCapture() {
    bass::CaptureTarget t;
    {
      std::lock_guard<std::mutex> g(m);
      ASSERT_NE(cap, nullptr);
      cap->failed = true;
      t = cap->target;
    }
    t.device_lost(t.ctx);
  }
};
FakeSystem* g_sys = nullptr;
std::atomic<double> g_now{0.0};  // the scripted clock of the rings
double FakeNow() { return g_now; }

std::vector<OutputDevice> FakeOutputs() {
  std::lock_guard<std::mutex> g(g_sys->m);
  return g_sys->outputs;
}
std::vector<OutputDevice> FakeCaptures() {
  std::lock_guard<std::mutex> g(g_sys->m);
  ++g_sys->capture_listings;
  return g_sys->captures;
}

void Pump(FakeSystem::Out* o) {
  std::vector<float> block(96 * 2);
  while (!o->quit) {
    o->target.render(o->target.ctx, block.data(), 96);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void* FakeOpen(const OutputDevice* device, uint32_t, bass::RenderTarget target, uint32_t* rate, int* error) {
  std::lock_guard<std::mutex> g(g_sys->m);
  std::wstring id = device ? device->id : g_sys->outputs.at(0).id;
  if (!FakeSystem::Listed(g_sys->outputs, id)) {
    *error = BASS_ERROR_DRIVER;
    return nullptr;
  }
  auto* o = new FakeSystem::Out;
  o->target = target;
  o->id = id;
  g_sys->opens.push_back(id);
  g_sys->open.push_back(o);
  *rate = g_sys->rates.count(id) ? g_sys->rates[id] : 48000;
  *error = BASS_OK;
  if (g_sys->clocked) o->pump = std::thread(Pump, o);
  return o;
}
void FakeWake(void* state) { static_cast<FakeSystem::Out*>(state)->woken = true; }
void FakeClose(void* state) {
  auto* o = static_cast<FakeSystem::Out*>(state);
  o->quit = true;
  if (o->pump.joinable()) o->pump.join();
  std::lock_guard<std::mutex> g(g_sys->m);
  g_sys->open.erase(std::remove(g_sys->open.begin(), g_sys->open.end(), o), g_sys->open.end());
  delete o;
}
bool FakeAlive(void* state) {
  std::lock_guard<std::mutex> g(g_sys->m);
  auto* o = static_cast<FakeSystem::Out*>(state);
  return !o->failed && FakeSystem::Listed(g_sys->outputs, o->id);
}
bool FakeClocked(void*) { return g_sys->clocked; }

void CapturePump(FakeSystem::Cap* c) {
  std::vector<float> block(96 * 2, 0.1f);
  while (!c->quit) {
    c->target.deliver(c->target.ctx, block.data(), 96, 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void* FakeCaptureOpen(const OutputDevice& device, bass::CaptureTarget target, uint32_t* rate, int* error) {
  if (g_sys->hold_capture_open) {
    g_sys->capture_open_held = true;
    for (int i = 0; i < 1000 && g_sys->hold_capture_open; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    g_sys->capture_open_held = false;
  }
  std::lock_guard<std::mutex> g(g_sys->m);
  ++g_sys->cap_attempts;
  if (!FakeSystem::Listed(g_sys->captures, device.id) || g_sys->cap) {
    *error = BASS_ERROR_DRIVER;
    return nullptr;
  }
  auto* c = new FakeSystem::Cap;
  c->target = target;
  c->id = device.id;
  g_sys->cap = c;
  g_sys->cap_opens++;
  *rate = g_sys->cap_rate;
  *error = BASS_OK;
  if (g_sys->clocked) c->pump = std::thread(CapturePump, c);
  return c;
}
void FakeCaptureClose(void* state) {
  auto* c = static_cast<FakeSystem::Cap*>(state);
  c->quit = true;
  if (c->pump.joinable()) c->pump.join();
  std::lock_guard<std::mutex> g(g_sys->m);
  if (g_sys->cap == c) g_sys->cap = nullptr;
  delete c;
}
bool FakeCaptureAlive(void* state) {
  std::lock_guard<std::mutex> g(g_sys->m);
  auto* c = static_cast<FakeSystem::Cap*>(state);
  return !c->failed && FakeSystem::Listed(g_sys->captures, c->id);
}

const bass::BackendOps kFakeOps = {"fake", FakeOpen, FakeWake, FakeClose, FakeAlive, FakeClocked};
const bass::CaptureOps kFakeCapture = {"fake-capture", FakeCaptureOpen, FakeCaptureClose, FakeCaptureAlive};
const bass::PlatformOverride kFakePlatform = {FakeOutputs, &kFakeOps, FakeCaptures, &kFakeCapture, FakeNow};
const bass::PlatformOverride kClockedPlatform = {FakeOutputs, &kFakeOps, FakeCaptures, &kFakeCapture, nullptr};

// Waits (bounded) for the microphone's own thread to have opened or dropped the capture device (and,
// once opened, to mix it: the library then reports its device as initialised).
bool WaitForCapture(FakeSystem& sys, bool open) {
  auto mixed = [] {
    for (DWORD n = 1; n <= 4; ++n) {
      BASS_DEVICEINFO info;
      if (MARABEL_RecordGetDeviceInfo(n, &info) && (info.flags & BASS_DEVICE_INIT)) return true;
    }
    return false;
  };
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> g(sys.m);
      if ((sys.cap != nullptr && !sys.cap->failed) == open && (!open || mixed())) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class Side : public ::testing::Test {
 protected:
  void SetUp() override {
    sys.outputs = {Dev("Speakers", L"spk"), Dev("Cable", L"cab"), Dev("Headset", L"hs")};
    sys.captures = {Dev("Line in", L"line"), Dev("Microphone", L"mic")};
    g_sys = &sys;
    bass::OverridePlatform(&kFakePlatform);
  }
  void TearDown() override {
    BASS_Free();
    MARABEL_SetMonitor(0);
    MARABEL_SetMic(0);
    bass::OverridePlatform(nullptr);
    g_sys = nullptr;
  }
  HSTREAM Tone(double freq, double seconds, double amp = 0.5) {
    auto wav = ToneWav(48000, freq, static_cast<uint32_t>(48000 * seconds), amp);
    return BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
  }
  // `blocks` periods of 10 ms: the microphone delivers, 1 ms later the main output renders, and the
  // monitor half a millisecond after that.
  void Run(int blocks, const wchar_t* main = L"cab", const wchar_t* monitor = L"hs", size_t monitor_frames = 480) {
    for (int b = 0; b < blocks; ++b) {
      double t = g_now;
      sys.Capture(480);
      g_now = t + 0.001;
      ASSERT_TRUE(sys.Render(main, 480));
      g_now = t + 0.0015;
      sys.Render(monitor, monitor_frames);
      g_now = t + 0.01;
    }
  }
  FakeSystem sys;
};

// Lag (0..max) at which `b` matches `a` best, and the largest difference there.
std::pair<size_t, double> Align(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t max) {
  size_t best = 0;
  double best_err = 1e9;
  for (size_t lag = 0; lag <= max; ++lag) {
    double err = 0;
    for (size_t i = from; i + lag < b.size() / 2 && i < a.size() / 2; ++i)
      err = std::max(err, std::fabs(double(b[2 * (i + lag)]) - a[2 * i]));
    if (err < best_err) best_err = err, best = lag;
  }
  return {best, best_err};
}

TEST_F(Side, TheMonitorPlaysTheSameSamplesAsTheMainOutputAtTheSameVolumes) {
  ASSERT_TRUE(MARABEL_SetMonitor(3));
  ASSERT_TRUE(BASS_Init(2, 48000, 0, nullptr, nullptr));
  ASSERT_TRUE(BASS_SetVolume(0.6f));
  HSTREAM h = Tone(300, 1.0);
  ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f));
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  EXPECT_TRUE(sys.IsOpen(L"hs"));
  Run(30);
  const auto& main = sys.heard[L"cab"];
  const auto& mon = sys.heard[L"hs"];
  auto [lag, err] = Align(main, mon, 480, 480);
  EXPECT_LE(lag, 3u * 48) << "more than 3 ms behind the main output (2 ms held, 0.5 ms between the wake-ups)";
  EXPECT_LT(err, 2e-3);
  // The main output queues what the monitor's ring holds back on top of its three periods, so both
  // devices play a frame at the same moment: the main output after its queue, the monitor after the hold
  // and its own three periods.
  sys.Queue(L"hs");  // the monitor's thread tells its hold before the main output's next write
  const uint32_t main_queue = sys.Queue(L"cab"), monitor_queue = sys.Queue(L"hs");
  EXPECT_EQ(monitor_queue, 1440u) << "the monitor keeps three periods, as the main output would alone";
  EXPECT_NEAR(main_queue, 1440.0 + lag, 24.0) << "the main output does not queue the monitor's hold on top";
  EXPECT_NEAR(static_cast<double>(lag) + monitor_queue, main_queue, 24.0) << "the monitor is out of step by its hold";
  EXPECT_NEAR(Rms(main.data() + 4800, 4800, 2), 0.5 * 0.6 * 0.5 / std::sqrt(2.0), 0.01);
  // Stopped: the monitor fades out with the main output; both keep running on silence, so the next
  // play starts on two devices already in step instead of two waking at different moments.
  ASSERT_TRUE(BASS_ChannelStop(h));
  Run(3);
  bool sounded = false;
  ASSERT_TRUE(sys.Render(L"hs", 480, &sounded));  // what the ring held back
  ASSERT_TRUE(sys.Render(L"hs", 480, &sounded));
  EXPECT_TRUE(sounded) << "the monitor stopped while it is chosen";
  EXPECT_LT(Rms(mon.data() + mon.size() - 960, 480, 2), 1e-4);
  sounded = false;
  ASSERT_TRUE(sys.Render(L"cab", 480, &sounded));
  EXPECT_TRUE(sounded) << "the main output stopped while a monitor is chosen";
  // Off: nothing keeps the main output running any more.
  ASSERT_TRUE(MARABEL_SetMonitor(0));
  ASSERT_TRUE(sys.Render(L"cab", 480, &sounded));
  EXPECT_FALSE(sounded);
}

TEST_F(Side, AMonitorWhoseRingRanDryOnABusyMachineStaysInStep) {
  ASSERT_TRUE(MARABEL_SetMonitor(3));
  ASSERT_TRUE(BASS_Init(2, 48000, 0, nullptr, nullptr));
  HSTREAM h = Tone(20, 3.0);  // one period longer than any offset here: the alignment is unambiguous
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  Run(10);
  // Three times the main output's thread wakes 15 ms late and writes two periods at once: each time the
  // monitor's ring runs dry, and it holds a frame back longer from then on.
  for (int late = 0; late < 3; ++late) {
    const double t = g_now;
    g_now = t + 0.0015;
    ASSERT_TRUE(sys.Render(L"hs", 480));
    g_now = t + 0.0115;
    ASSERT_TRUE(sys.Render(L"hs", 480));
    g_now = t + 0.016;
    ASSERT_TRUE(sys.Render(L"cab", 960));
    g_now = t + 0.02;
    Run(30);
  }
  sys.Queue(L"hs");
  const uint32_t main_queue = sys.Queue(L"cab"), monitor_queue = sys.Queue(L"hs");
  ASSERT_GT(main_queue, 1440u + 5 * 48) << "the hold did not grow: the model no longer runs the ring dry";
  // Before, the monitor queued three periods less its hold, floored at two: with a hold past a period it
  // stayed at its floor and played late by the rest.
  EXPECT_EQ(monitor_queue, 1440u);
  const auto& main = sys.heard[L"cab"];
  auto [lag, err] = Align(main, sys.heard[L"hs"], main.size() / 2 - 4800, 2400);
  EXPECT_LT(err, 2e-3);
  EXPECT_NEAR(static_cast<double>(lag) + monitor_queue, main_queue, 48.0) << "the monitor is out of step by its hold";
}

TEST_F(Side, TheMicrophoneIsMixedIntoTheMainOutputOnlyAndKeepsItRunning) {
  ASSERT_TRUE(MARABEL_SetMic(2));
  ASSERT_TRUE(MARABEL_SetMonitor(3));
  ASSERT_TRUE(BASS_Init(2, 48000, 0, nullptr, nullptr));
  HSTREAM h = Tone(100, 0.5);
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  ASSERT_TRUE(WaitForCapture(sys, true));
  Run(40);
  const auto& main = sys.heard[L"cab"];
  const auto& mon = sys.heard[L"hs"];
  auto main_left = Left(main, 4800, 14400), mon_left = Left(mon, 4800, 14400);
  EXPECT_LT(SpuriousDb(mon_left, 48000, 100), -50.0) << "the microphone reached the monitor";
  EXPECT_GT(SpuriousDb(main_left, 48000, 100), -15.0) << "no microphone in the main output";
  // The voice is not held back a third period: the main output keeps two queued and the monitor's hold on
  // top, the monitor two.
  sys.Queue(L"hs");
  EXPECT_GT(sys.Queue(L"cab"), 960u);
  EXPECT_EQ(sys.Queue(L"hs"), 960u);
  // The stream ended: the main output still runs and carries the microphone alone, at unity gain.
  Run(20);
  bool sounded = false;
  ASSERT_TRUE(sys.Render(L"cab", 480, &sounded));
  EXPECT_TRUE(sounded);
  auto tail = Left(main, main.size() / 2 - 4800, main.size() / 2);
  EXPECT_LT(SpuriousDb(tail, 48000, 1000), -40.0);
  EXPECT_NEAR(Rms(tail.data(), tail.size()), 0.25 / std::sqrt(2.0), 0.005);
  BASS_DEVICEINFO info;
  ASSERT_TRUE(MARABEL_RecordGetDeviceInfo(2, &info));
  EXPECT_STREQ(info.name, "Microphone");
  EXPECT_EQ(info.flags, static_cast<DWORD>(BASS_DEVICE_ENABLED | BASS_DEVICE_INIT));
  ASSERT_TRUE(MARABEL_SetMic(0));
  ASSERT_TRUE(MARABEL_SetMonitor(0));
  EXPECT_EQ(sys.Queue(L"cab"), 1440u) << "three periods again once the microphone and the monitor are off";
}

TEST_F(Side, TheMainEndpointItselfPlaysNothingExtra) {
  ASSERT_TRUE(MARABEL_SetMonitor(2));
  ASSERT_TRUE(BASS_Init(2, 48000, 0, nullptr, nullptr));
  EXPECT_EQ(sys.opens, std::vector<std::wstring>{L"cab"});
  ASSERT_TRUE(MARABEL_SetMonitor(1));
  EXPECT_EQ(sys.opens, (std::vector<std::wstring>{L"cab", L"spk"}));
  EXPECT_EQ(MARABEL_GetMonitor(), 1u);
}

TEST_F(Side, ALostMonitorLeavesTheMainOutputAsItWasAndReturnsAtTheNextPlay) {
  ASSERT_TRUE(MARABEL_SetMonitor(3));
  ASSERT_TRUE(BASS_Init(2, 48000, 0, nullptr, nullptr));
  HSTREAM h = Tone(100, 2.0);
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  Run(10);
  sys.FailOutput(L"hs");
  {
    std::lock_guard<std::mutex> g(sys.m);
    sys.outputs.pop_back();  // unplugged
  }
  Run(20);
  auto main_left = Left(sys.heard[L"cab"], 0, 14400);
  EXPECT_LT(SpuriousDb(main_left, 48000, 100), -50.0) << "the main output was disturbed";
  ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));  // still gone: the play works, no monitor
  EXPECT_FALSE(sys.IsOpen(L"hs"));
  {
    std::lock_guard<std::mutex> g(sys.m);
    sys.outputs.push_back(Dev("Headset", L"hs"));
  }
  ASSERT_TRUE(BASS_ChannelPlay(h, FALSE));
  EXPECT_TRUE(sys.IsOpen(L"hs"));
  sys.heard[L"hs"].clear();
  Run(10);
  EXPECT_GT(Rms(sys.heard[L"hs"].data() + 4800, 2400, 2), 0.3);
}

TEST_F(Side, ALostMicrophoneLeavesTheMainOutputPlayingAndIsOpenedAgainWhenBack) {
  ASSERT_TRUE(BASS_Init(2, 48000, 0, nullptr, nullptr));
  ASSERT_TRUE(MARABEL_SetMic(2));
  ASSERT_TRUE(WaitForCapture(sys, true));
  HSTREAM h = Tone(100, 2.0);
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  Run(10);
  {
    std::lock_guard<std::mutex> g(sys.m);
    sys.captures.pop_back();
  }
  sys.FailCapture();
  ASSERT_TRUE(WaitForCapture(sys, false));
  sys.heard[L"cab"].clear();
  Run(30);
  auto left = Left(sys.heard[L"cab"], 2400, 14400);
  EXPECT_LT(SpuriousDb(left, 48000, 100), -50.0) << "the stream is not played alone and clean";
  int opens = sys.cap_opens;
  {
    std::lock_guard<std::mutex> g(sys.m);
    sys.captures.push_back(Dev("Microphone", L"mic"));
  }
  ASSERT_TRUE(WaitForCapture(sys, true));
  EXPECT_EQ(sys.cap_opens, opens + 1);
  sys.heard[L"cab"].clear();
  Run(30);
  EXPECT_GT(SpuriousDb(Left(sys.heard[L"cab"], 4800, 14400), 48000, 100), -15.0) << "the microphone did not return";
}

// While the chosen microphone is gone its thread tries to open it by its id: it never lists the capture
// devices while the output plays, and a play (which needs the monitor's lock) never waits for its open.
TEST_F(Side, AGoneMicrophoneIsLookedForWithoutListingDevicesOrHoldingUpAPlay) {
  ASSERT_TRUE(MARABEL_SetMonitor(3));
  ASSERT_TRUE(BASS_Init(2, 48000, 0, nullptr, nullptr));
  ASSERT_TRUE(MARABEL_SetMic(2));
  ASSERT_TRUE(WaitForCapture(sys, true));
  HSTREAM h = Tone(100, 2.0);
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  Run(10);
  auto counted = [this](int FakeSystem::*what) {
    std::lock_guard<std::mutex> g(sys.m);
    return sys.*what;
  };
  const int listings = counted(&FakeSystem::capture_listings);
  {
    std::lock_guard<std::mutex> g(sys.m);
    sys.captures.pop_back();
  }
  sys.FailCapture();
  ASSERT_TRUE(WaitForCapture(sys, false));
  const int attempts = counted(&FakeSystem::cap_attempts);
  for (int i = 0; i < 500 && counted(&FakeSystem::cap_attempts) < attempts + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(counted(&FakeSystem::cap_attempts), attempts + 2) << "the gone microphone is not looked for";

  sys.hold_capture_open = true;
  for (int i = 0; i < 500 && !sys.capture_open_held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(sys.capture_open_held);
  EXPECT_TRUE(BASS_ChannelPlay(h, TRUE)) << BASS_ErrorGetCode();
  EXPECT_TRUE(sys.capture_open_held) << "the play waited for the microphone's open";
  sys.hold_capture_open = false;
  {
    std::lock_guard<std::mutex> g(sys.m);
    sys.captures.push_back(Dev("Microphone", L"mic"));
  }
  ASSERT_TRUE(WaitForCapture(sys, true));
  EXPECT_EQ(counted(&FakeSystem::capture_listings), listings)
      << "the capture devices were listed while the output played";
}

TEST_F(Side, ChoicesMadeBeforeInitSurviveFreeAndInit) {
  ASSERT_TRUE(MARABEL_SetMonitor(3));
  ASSERT_TRUE(MARABEL_SetMic(1));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(BASS_Init(round ? 1 : 2, 48000, 0, nullptr, nullptr));
    EXPECT_TRUE(sys.IsOpen(L"hs"));
    EXPECT_TRUE(WaitForCapture(sys, true));
    EXPECT_EQ(MARABEL_GetMonitor(), 3u);
    EXPECT_EQ(MARABEL_GetMic(), 1u);
    ASSERT_TRUE(BASS_Free());
    EXPECT_FALSE(sys.IsOpen(L"hs"));
    EXPECT_TRUE(WaitForCapture(sys, false));
  }
  ASSERT_TRUE(MARABEL_SetMic(0));
  ASSERT_TRUE(BASS_Init(2, 48000, 0, nullptr, nullptr));
  EXPECT_EQ(sys.cap_opens, 2);
}

TEST_F(Side, NumbersWithoutADeviceAreRefused) {
  ASSERT_TRUE(MARABEL_SetMonitor(3));
  ASSERT_TRUE(MARABEL_SetMic(2));
  struct Bad {
    const char* what;
    BOOL (*call)();
    int error;
  };
  BASS_DEVICEINFO info = {"x", "y", 7};
  static BASS_DEVICEINFO* p_info;
  p_info = &info;
  for (Bad b : {Bad{"monitor 4", [] { return MARABEL_SetMonitor(4); }, BASS_ERROR_DEVICE},
                Bad{"monitor -1", [] { return MARABEL_SetMonitor(static_cast<DWORD>(-1)); }, BASS_ERROR_DEVICE},
                Bad{"mic 3", [] { return MARABEL_SetMic(3); }, BASS_ERROR_DEVICE},
                Bad{"record info 0", [] { return MARABEL_RecordGetDeviceInfo(0, p_info); }, BASS_ERROR_DEVICE},
                Bad{"record info 3", [] { return MARABEL_RecordGetDeviceInfo(3, p_info); }, BASS_ERROR_DEVICE},
                Bad{"record info null", [] { return MARABEL_RecordGetDeviceInfo(1, nullptr); }, BASS_ERROR_ILLPARAM}}) {
    SCOPED_TRACE(b.what);
    EXPECT_FALSE(b.call());
    EXPECT_EQ(BASS_ErrorGetCode(), b.error);
  }
  EXPECT_STREQ(info.name, "x");
  EXPECT_EQ(MARABEL_GetMonitor(), 3u) << "a refused choice changed the one before";
  EXPECT_EQ(MARABEL_GetMic(), 2u);
  // The list is taken once: a device that went away keeps its number and entry, may be chosen, and
  // opens when it is back.
  {
    std::lock_guard<std::mutex> g(sys.m);
    sys.captures.erase(sys.captures.begin());
  }
  ASSERT_TRUE(MARABEL_RecordGetDeviceInfo(1, &info));
  EXPECT_STREQ(info.name, "Line in");
  EXPECT_TRUE(MARABEL_SetMic(1));
}

TEST_F(Side, AMonitorOfAnotherRateKeepsThePitch) {
  sys.rates[L"hs"] = 44100;
  ASSERT_TRUE(MARABEL_SetMonitor(3));
  ASSERT_TRUE(BASS_Init(2, 48000, 0, nullptr, nullptr));
  HSTREAM h = Tone(1000, 1.0);
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  Run(50, L"cab", L"hs", 441);
  EXPECT_LT(SpuriousDb(Left(sys.heard[L"hs"], 4410, 44100 / 2), 44100, 1000), -50.0);
}

// Every device on a thread of its own while the choices, plays and Free/Init change under it.
TEST(SideThreads, ConcurrentChoicesPlaysAndRestarts) {
  FakeSystem sys;
  sys.outputs = {Dev("Speakers", L"spk"), Dev("Cable", L"cab"), Dev("Headset", L"hs")};
  sys.captures = {Dev("Microphone", L"mic")};
  sys.clocked = true;
  g_sys = &sys;
  bass::OverridePlatform(&kClockedPlatform);
  auto wav = ToneWav(48000, 200, 4800);
  std::atomic<bool> done{false};
  std::thread chooser([&] {
    for (int i = 0; !done; ++i) {
      MARABEL_SetMonitor(static_cast<DWORD>(i % 4));
      MARABEL_SetMic(static_cast<DWORD>(i % 3 == 0));
      BASS_DEVICEINFO info;
      MARABEL_RecordGetDeviceInfo(1, &info);
    }
  });
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(BASS_Init(1 + round % 2, 48000, 0, nullptr, nullptr));
    for (int p = 0; p < 5; ++p) {
      HSTREAM h = BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
      BASS_ChannelPlay(h, TRUE);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (p % 2) BASS_ChannelStop(h);
    }
    ASSERT_TRUE(BASS_Free());
  }
  done = true;
  chooser.join();
  MARABEL_SetMonitor(0);
  MARABEL_SetMic(0);
  bass::OverridePlatform(nullptr);
  g_sys = nullptr;
}

}  // namespace
