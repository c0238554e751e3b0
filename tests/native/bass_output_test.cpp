// The output side of the library over a scripted backend: fixed device numbers while endpoints come and
// go, reopening a failed or moved device on the next play, short clips heard whole and cuts without a step.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "audiolib/bass.h"
#include "audiolib/core/backend.h"
#include "audiolib/core/device_table.h"
#include "bass_test_util.h"

using namespace bass_test;
using bass::OutputDevice;

namespace {

OutputDevice Dev(const char* name, const wchar_t* id, bool is_default = false) {
  OutputDevice d;
  d.name = name;
  d.id = id;
  d.driver = name;
  d.is_default = is_default;
  return d;
}

TEST(DeviceTable, NumbersStayWhileEndpointsComeAndGo) {
  bass::DeviceTable t;
  t.Merge({Dev("A", L"a"), Dev("B", L"b", true), Dev("C", L"c")});
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t.DefaultNumber(), 2);
  // B is unplugged, D plugged in (sorted before C by name): D takes the next free number, B keeps 2.
  t.Merge({Dev("A", L"a", true), Dev("C", L"c"), Dev("D", L"d")});
  struct Want {
    int number;
    const wchar_t* id;
    bool present;
  };
  for (Want w : {Want{1, L"a", true}, Want{2, L"b", false}, Want{3, L"c", true}, Want{4, L"d", true}}) {
    SCOPED_TRACE(w.number);
    ASSERT_NE(t.Get(w.number), nullptr);
    EXPECT_EQ(t.Get(w.number)->device.id, w.id);
    EXPECT_EQ(t.Get(w.number)->present, w.present);
  }
  EXPECT_EQ(t.DefaultNumber(), 1);
  EXPECT_EQ(t.Get(0), nullptr);
  EXPECT_EQ(t.Get(5), nullptr);
  // B comes back under a new name: its old number, the new name.
  t.Merge({Dev("B2", L"b"), Dev("A", L"a")});
  EXPECT_EQ(t.size(), 4u);
  EXPECT_TRUE(t.Get(2)->present);
  EXPECT_EQ(t.Get(2)->device.name, "B2");
  EXPECT_FALSE(t.Get(3)->present);
  EXPECT_EQ(t.DefaultNumber(), 0);  // no present default
}

// The scripted system: which endpoints exist, which is the default, and one backend that renders only
// when the test asks.
struct FakeSystem {
  std::mutex m;
  std::vector<OutputDevice> endpoints;
  std::wstring default_id;
  std::vector<std::wstring> opens;  // endpoint id of every successful open
  int listings = 0;                 // calls of the enumeration
  struct Open {
    bass::RenderTarget target;
    std::wstring id;
    bool follows_default;
    bool failed = false;
  };
  Open* open = nullptr;
  uint32_t rate = 48000;
  bool clocked = false;  // whether BASS_Free waits for a fade-out to be rendered
  std::atomic<bool> woken{false};
  std::vector<float> heard;   // everything rendered, stereo
  std::vector<bool> sounded;  // what render() said of each block

  bool Present(const std::wstring& id) {
    for (auto& d : endpoints)
      if (d.id == id) return true;
    return false;
  }
  // Renders `frames` frames on the open device (as its thread would), appending to `heard`.
  bool Render(size_t frames) {
    std::lock_guard<std::mutex> g(m);
    if (!open || open->failed) return false;
    std::vector<float> block(frames * 2);
    sounded.push_back(open->target.render(open->target.ctx, block.data(), static_cast<uint32_t>(frames)));
    heard.insert(heard.end(), block.begin(), block.end());
    return true;
  }
  // The endpoint fails while playing: the backend reports it once.
  void FailOpenDevice() {
    bass::RenderTarget t;
    {
      std::lock_guard<std::mutex> g(m);
      open->failed = true;
      t = open->target;
    }
    t.device_lost(t.ctx);
  }
};
FakeSystem* g_sys = nullptr;

std::vector<OutputDevice> FakeEnumerate() {
  std::lock_guard<std::mutex> g(g_sys->m);
  ++g_sys->listings;
  auto list = g_sys->endpoints;
  for (auto& d : list) d.is_default = d.id == g_sys->default_id;
  return list;
}

void* FakeOpen(const OutputDevice* device, uint32_t, bass::RenderTarget target, uint32_t* rate, int* error) {
  std::lock_guard<std::mutex> g(g_sys->m);
  std::wstring id = device ? device->id : g_sys->default_id;
  if (!g_sys->Present(id)) {
    *error = BASS_ERROR_DRIVER;
    return nullptr;
  }
  auto* o = new FakeSystem::Open{target, id, device == nullptr};
  g_sys->opens.push_back(id);
  g_sys->open = o;  // the newest open is the one that renders
  *rate = g_sys->rate;
  *error = BASS_OK;
  return o;
}
void FakeWake(void*) { g_sys->woken = true; }
void FakeClose(void* state) {
  std::lock_guard<std::mutex> g(g_sys->m);
  if (g_sys->open == state) g_sys->open = nullptr;
  delete static_cast<FakeSystem::Open*>(state);
}
bool FakeAlive(void* state) {
  std::lock_guard<std::mutex> g(g_sys->m);
  auto* o = static_cast<FakeSystem::Open*>(state);
  return !o->failed && g_sys->Present(o->id) && !(o->follows_default && o->id != g_sys->default_id);
}
bool FakeClocked(void*) { return g_sys->clocked; }

const bass::BackendOps kFakeOps = {"fake", FakeOpen, FakeWake, FakeClose, FakeAlive, FakeClocked};
const bass::PlatformOverride kFakePlatform = {FakeEnumerate, &kFakeOps};

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    sys.endpoints = {Dev("Speakers", L"spk", false), Dev("Cable", L"cab"), Dev("Headset", L"hs")};
    sys.default_id = L"spk";
    g_sys = &sys;
    bass::OverridePlatform(&kFakePlatform);
  }
  void TearDown() override {
    BASS_Free();
    bass::OverridePlatform(nullptr);
    g_sys = nullptr;
  }
  bool Init(int device) { return BASS_Init(device, 48000, 0, nullptr, nullptr); }
  HSTREAM PlayTone(double seconds = 1.0) {
    HSTREAM h = Make(ToneWav(48000, 100, static_cast<uint32_t>(48000 * seconds)));
    EXPECT_TRUE(BASS_ChannelPlay(h, TRUE)) << BASS_ErrorGetCode();
    return h;
  }
  HSTREAM Make(const std::vector<uint8_t>& wav) { return BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0); }
  std::wstring LastOpen() { return sys.opens.empty() ? L"" : sys.opens.back(); }
  std::vector<float> Heard(size_t frames) {
    size_t at = sys.heard.size();
    EXPECT_TRUE(sys.Render(frames)) << "no device open";
    return std::vector<float>(sys.heard.begin() + at, sys.heard.end());
  }

  FakeSystem sys;
};

TEST_F(Output, DeviceInfoKeepsTheNumberOfALeftEndpointAndNumbersNewOnesAfterTheOthers) {
  BASS_DEVICEINFO info;
  for (DWORD n : {1u, 2u, 3u}) ASSERT_TRUE(BASS_GetDeviceInfo(n, &info));
  EXPECT_STREQ(info.name, "Headset");
  {
    std::lock_guard<std::mutex> g(sys.m);
    sys.endpoints = {Dev("Aux", L"aux"), Dev("Speakers", L"spk"), Dev("Headset", L"hs")};
  }
  struct Want {
    DWORD n;
    const char* name;
    DWORD flags;
  };
  for (Want w : {Want{1, "Speakers", BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT}, Want{2, "Cable", 0},
                 Want{3, "Headset", BASS_DEVICE_ENABLED}, Want{4, "Aux", BASS_DEVICE_ENABLED}}) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(BASS_GetDeviceInfo(w.n, &info));
    EXPECT_STREQ(info.name, w.name);
    EXPECT_EQ(info.flags, w.flags);
  }
  EXPECT_FALSE(BASS_GetDeviceInfo(5, &info));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  EXPECT_FALSE(Init(2));  // gone: keeps its number, fails to open
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  ASSERT_TRUE(Init(4));
  EXPECT_EQ(LastOpen(), L"aux");
  ASSERT_TRUE(BASS_GetDeviceInfo(4, &info));
  EXPECT_EQ(info.flags, static_cast<DWORD>(BASS_DEVICE_ENABLED | BASS_DEVICE_INIT));
}

// A walk over the numbers (1, 2, ... up to a fixed number, as the device list asks) is answered by one
// listing taken when it starts; anything else lists the endpoints afresh.
TEST_F(Output, DeviceInfoListsTheEndpointsOncePerWalkOverTheNumbers) {
  // Numbers stay for the life of the process, so endpoints left by earlier tests may be listed, not enabled.
  auto present = [](DWORD n) {
    BASS_DEVICEINFO info;
    return BASS_GetDeviceInfo(n, &info) && (info.flags & BASS_DEVICE_ENABLED);
  };
  for (DWORD n = 1; n <= 10; ++n) EXPECT_EQ(present(n), n <= 3) << n;
  EXPECT_EQ(sys.listings, 1);
  {
    std::lock_guard<std::mutex> g(sys.m);
    sys.endpoints.push_back(Dev("Aux", L"aux"));
  }
  struct Ask {
    DWORD n;
    bool present;
    int listings;
  };
  for (Ask a : {Ask{4, true, 2},     // not the next number of the walk (11): listed afresh, Aux is 4
                Ask{5, false, 2},    // continues the new walk
                Ask{2, true, 3},     // back to an earlier number: a new listing
                Ask{2, true, 4}}) {  // the same number again
    SCOPED_TRACE(a.n);
    EXPECT_EQ(present(a.n), a.present);
    EXPECT_EQ(sys.listings, a.listings);
  }
  ASSERT_TRUE(present(1));
  {
    std::lock_guard<std::mutex> g(sys.m);
    sys.endpoints.erase(sys.endpoints.begin());  // Speakers unplugged during a walk
  }
  EXPECT_TRUE(present(2));
  EXPECT_FALSE(present(1));  // the next walk sees it gone
}

TEST_F(Output, AFailedEndpointIsOpenedAgainByItsIdOnTheNextPlayOnceItIsBack) {
  ASSERT_TRUE(Init(3));
  HSTREAM h = PlayTone();
  Heard(480);
  sys.FailOpenDevice();  // e.g. the format changed under the client: the endpoint is still there
  EXPECT_EQ(BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STALLED));
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE)) << BASS_ErrorGetCode();
  EXPECT_EQ(sys.opens, (std::vector<std::wstring>{L"hs", L"hs"}));
  EXPECT_GT(Rms(Heard(4800).data(), 4800, 2), 0.1);

  // Unplugged: plays fail as long as it is gone, and the first play after it is back sounds.
  sys.FailOpenDevice();
  {
    std::lock_guard<std::mutex> g(sys.m);
    sys.endpoints.pop_back();
  }
  EXPECT_FALSE(BASS_ChannelPlay(h, TRUE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_START);
  HSTREAM later = Make(ToneWav(48000, 100, 4800));  // a new stream is made but cannot play either
  EXPECT_NE(later, 0u);
  EXPECT_FALSE(BASS_ChannelPlay(later, TRUE));
  EXPECT_EQ(BASS_ChannelIsActive(later), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  {
    std::lock_guard<std::mutex> g(sys.m);
    sys.endpoints.push_back(Dev("Headset", L"hs"));
  }
  EXPECT_TRUE(BASS_StreamFree(later));
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE)) << BASS_ErrorGetCode();
  EXPECT_EQ(sys.opens.size(), 3u);
  EXPECT_EQ(LastOpen(), L"hs");
  EXPECT_GT(Rms(Heard(4800).data(), 4800, 2), 0.1);
}

// The device goes away while nothing plays (no render reports it): the next play says it cannot start,
// for the default output with no device left as for a numbered one, and plays once the device is back.
TEST_F(Output, APlayAfterAnUnplugWhileIdleFailsUntilTheDeviceIsBack) {
  struct Case {
    int device;
    std::vector<std::wstring> unplugged;
  } cases[] = {{-1, {L"spk", L"cab", L"hs"}}, {3, {L"hs"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const auto all = sys.endpoints;
    ASSERT_TRUE(Init(c.device));
    HSTREAM h = Make(ToneWav(48000, 100, 48000));
    {
      std::lock_guard<std::mutex> g(sys.m);
      for (const auto& id : c.unplugged)
        sys.endpoints.erase(std::remove_if(sys.endpoints.begin(), sys.endpoints.end(),
                                           [&](const OutputDevice& d) { return d.id == id; }),
                            sys.endpoints.end());
    }
    EXPECT_FALSE(BASS_ChannelPlay(h, TRUE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_START);
    EXPECT_EQ(BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    {
      std::lock_guard<std::mutex> g(sys.m);
      sys.endpoints = all;
    }
    ASSERT_TRUE(BASS_ChannelPlay(h, TRUE)) << BASS_ErrorGetCode();
    EXPECT_GT(Rms(Heard(4800).data(), 4800, 2), 0.1);
    ASSERT_TRUE(BASS_Free());
  }
}

TEST_F(Output, DeviceMinusOneFollowsTheSystemDefaultAndNumberedDevicesStay) {
  ASSERT_TRUE(Init(-1));
  EXPECT_EQ(LastOpen(), L"spk");
  HSTREAM h = PlayTone();
  sys.default_id = L"cab";  // changed while nothing failed
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  EXPECT_EQ(LastOpen(), L"cab");
  EXPECT_GT(Rms(Heard(4800).data(), 4800, 2), 0.1);
  // The default fails and the system moves the default elsewhere: the next play goes there.
  sys.FailOpenDevice();
  sys.default_id = L"hs";
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  EXPECT_EQ(LastOpen(), L"hs");
  ASSERT_TRUE(BASS_Free());

  ASSERT_TRUE(Init(1));  // the speakers by number: a default change does not move it
  size_t opens = sys.opens.size();
  sys.default_id = L"spk";
  h = PlayTone();
  sys.default_id = L"cab";
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  EXPECT_EQ(sys.opens.size(), opens);
}

TEST_F(Output, AReopenedDeviceOfAnotherRateKeepsThePitch) {
  ASSERT_TRUE(Init(-1));
  HSTREAM h = Make(ToneWav(48000, 1000, 48000));
  sys.rate = 44100;
  sys.default_id = L"hs";
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  auto out = Heard(44100 / 2);
  std::vector<float> left;
  for (size_t i = 4410; i < out.size() / 2; ++i) left.push_back(out[2 * i]);
  EXPECT_LT(SpuriousDb(left, 44100, 1000), -50.0);
}

TEST_F(Output, AClipShorterThanADevicePeriodIsHeardWhole) {
  ASSERT_TRUE(Init(1));
  HSTREAM h = Make(MakeWav(48000, 2, 16, false, 240, [](uint32_t, uint16_t) { return 0.5; }));  // 5 ms
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  auto out = Heard(480);  // one 10 ms period
  ASSERT_EQ(sys.sounded.size(), 1u);
  EXPECT_TRUE(sys.sounded[0]) << "the block that holds the whole clip must count as sound";
  for (size_t i = 0; i < 480; ++i) ASSERT_NEAR(out[2 * i], i < 240 ? 0.5 : 0.0, 1e-3) << "frame " << i;
  Heard(480);
  EXPECT_FALSE(sys.sounded[1]);
}

// Largest difference between neighbouring left samples.
double MaxStep(const std::vector<float>& x, size_t from) {
  double m = 0;
  for (size_t i = from + 1; i < x.size() / 2; ++i) m = std::max(m, std::fabs(double(x[2 * i]) - x[2 * i - 2]));
  return m;
}

enum class Cut { Stop, Free, NewStream, DeviceChange };

class Cuts : public Output, public ::testing::WithParamInterface<Cut> {};

// A 100 Hz tone at 0.5 moves at most 0.0066 per sample; cut at its crest without a ramp it would step by
// 0.5. A 5 ms ramp adds at most 0.5 / 240 per sample (and a new tone starting meanwhile its own 0.0066).
TEST_P(Cuts, RampToSilenceWithoutAStep) {
  const Cut cut = GetParam();
  ASSERT_TRUE(Init(1));
  HSTREAM h = PlayTone();
  Heard(1320);  // 2.75 periods: the crest
  const size_t at = sys.heard.size() / 2;
  HSTREAM next = 0;
  switch (cut) {
    case Cut::Stop: ASSERT_TRUE(BASS_ChannelStop(h)); break;
    case Cut::Free: ASSERT_TRUE(BASS_StreamFree(h)); break;
    case Cut::NewStream:
      ASSERT_TRUE(BASS_StreamFree(h));
      next = PlayTone();
      break;
    case Cut::DeviceChange: {
      sys.clocked = true;
      std::atomic<bool> done{false};
      sys.woken = false;
      std::thread pump([&] {  // the device's thread, woken by the fade-out
        while (!done) {
          if (sys.woken) sys.Render(48);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      EXPECT_TRUE(BASS_Free());
      done = true;
      pump.join();
      break;
    }
  }
  if (cut != Cut::DeviceChange) Heard(960);
  const auto& x = sys.heard;
  auto next_tone = [&](size_t i) { return next ? 0.5 * std::sin(2 * M_PI * 100 * (i - at) / 48000) : 0.0; };
  ASSERT_GE(x.size() / 2, at + 240) << "the fade-out was not rendered whole";
  EXPECT_LT(MaxStep(x, 0), (next ? 2 : 1) * 0.0066 + 0.5 / 240 + 1e-3);
  EXPECT_GT(std::fabs(x[2 * (at + 48)] - next_tone(at + 48)), 0.3) << "the sound stopped at once instead of fading";
  for (size_t i = at + 241; i < x.size() / 2; ++i)
    ASSERT_NEAR(x[2 * i], next_tone(i), 1e-3) << "frame " << i - at << " after the cut";
}

INSTANTIATE_TEST_SUITE_P(Output, Cuts, ::testing::Values(Cut::Stop, Cut::Free, Cut::NewStream, Cut::DeviceChange));

}  // namespace
