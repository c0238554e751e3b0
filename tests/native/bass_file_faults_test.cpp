// File streams whose file misbehaves: a file that stops answering, and a file rewritten while it plays.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "audiolib/bass.h"
#include "audiolib/core/backend.h"
#include "audiolib/core/null_backend.h"
#include "bass_test_util.h"

using namespace bass_test;

namespace {

// A file on a share that stops answering: while the gate is shut every read waits at it. A watchdog opens
// it after a while, so a call that waits for a read ends the test with a failure instead of hanging it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  bool opened_by_watchdog = false;
  int waiting = 0;         // reads held at the gate now
  int readers_closed = 0;  // files closed (each by whichever thread let go of it last)
  std::vector<uint8_t> bytes;

  void Shut() {
    std::lock_guard<std::mutex> lock(m);
    open = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(m);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
    --waiting;
  }
  // Waits (bounded) until `pred` holds under the lock.
  template <typename P>
  bool WaitFor(P pred) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return pred(); });
  }
};
Gate* g_gate = nullptr;

class GatedReader final : public bass::FileReader {
 public:
  uint64_t size() const override { return g_gate->bytes.size(); }
  size_t read_at(uint64_t pos, void* out, size_t n) override {
    g_gate->Pass();
    if (pos >= g_gate->bytes.size()) return 0;
    n = std::min<size_t>(n, g_gate->bytes.size() - pos);
    std::memcpy(out, g_gate->bytes.data() + pos, n);
    return n;
  }
  ~GatedReader() override {
    std::lock_guard<std::mutex> lock(g_gate->m);
    ++g_gate->readers_closed;
    g_gate->cv.notify_all();
  }
};

std::unique_ptr<bass::ByteSource> OpenGated(const char*, uint64_t offset, uint64_t length, int* error) {
  return bass::OpenFileWindow(std::make_unique<GatedReader>(), offset, length, error);
}

const bass::PlatformOverride kGatedFiles = {nullptr, nullptr, nullptr, nullptr, nullptr, OpenGated};

class Stalls : public ::testing::Test {
 protected:
  void SetUp() override {
    g_gate = &gate;
    gate.bytes = ToneWav(48000, 300, 48000 * 10, 0.25);
    bass::OverridePlatform(&kGatedFiles);
    bass::NullSetManual(true);
    ASSERT_TRUE(BASS_Init(0, 48000, 0, nullptr, nullptr));
    watchdog = std::thread([this] {
      std::unique_lock<std::mutex> lock(done_m);
      if (!done_cv.wait_for(lock, std::chrono::seconds(10), [this] { return done; })) {
        {
          std::lock_guard<std::mutex> g(gate.m);
          gate.opened_by_watchdog = true;
        }
        gate.Open();
      }
    });
  }
  void TearDown() override {
    gate.Open();
    BASS_Free();
    {
      std::lock_guard<std::mutex> lock(done_m);
      done = true;
    }
    done_cv.notify_all();
    watchdog.join();
    // Every file is closed in the end, also one whose read was pending when its stream went.
    EXPECT_TRUE(gate.WaitFor([this] { return gate.waiting == 0 && gate.readers_closed == opened; }))
        << gate.readers_closed << " of " << opened << " files closed";
    bass::OverridePlatform(nullptr);
    g_gate = nullptr;
  }
  bool WatchdogFired() {
    std::lock_guard<std::mutex> g(gate.m);
    return gate.opened_by_watchdog;
  }

  Gate gate;
  int opened = 0;  // files the test opened
  std::thread watchdog;
  std::mutex done_m;
  std::condition_variable done_cv;
  bool done = false;
};

// Opening a file that does not answer gives up with a code instead of holding the caller.
TEST_F(Stalls, CreatingAStreamOnAFileThatDoesNotAnswerGivesUp) {
  gate.Shut();
  opened = 1;
  EXPECT_EQ(BASS_StreamCreateFile(FALSE, "share.wav", 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_TIMEOUT);
  EXPECT_FALSE(WatchdogFired()) << "the create waited for the file";
  gate.Open();
  // Once the file answers again, streams open as before.
  opened = 2;
  HSTREAM h = BASS_StreamCreateFile(FALSE, "share.wav", 0, 0, 0);
  EXPECT_NE(h, 0u) << BASS_ErrorGetCode();
}

// A file that stalls mid-play costs only its own stream: the mixer renders every period at once (a memory
// stream beside it goes on sounding), the stalled stream is silent, and freeing it returns while its
// read is still pending; the read's thread closes the file when the read comes back.
TEST_F(Stalls, AFileThatStallsWhilePlayingLeavesTheMixerAndFreeRunning) {
  opened = 1;
  HSTREAM stalled = BASS_StreamCreateFile(FALSE, "share.wav", 0, 0, 0);
  ASSERT_NE(stalled, 0u) << BASS_ErrorGetCode();
  auto tone = ToneWav(48000, 1000, 48000 * 10, 0.25);
  HSTREAM other = BASS_StreamCreateFile(TRUE, tone.data(), 0, tone.size(), 0);
  ASSERT_TRUE(BASS_ChannelPlay(stalled, TRUE));
  ASSERT_TRUE(BASS_ChannelPlay(other, TRUE));
  std::vector<float> out;
  bass::NullRender(4800, &out);
  gate.Shut();
  auto read_pending = [this] {
    std::lock_guard<std::mutex> lock(gate.m);
    return gate.waiting > 0;
  };
  for (int i = 0; i < 200 && !read_pending(); ++i) {
    bass::NullRender(480, &out);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(read_pending()) << "the stream never read its file again";
  // Three seconds of periods, long after the stalled stream's buffer ran out.
  out.clear();
  for (int i = 0; i < 300; ++i) bass::NullRender(480, &out);
  EXPECT_FALSE(WatchdogFired()) << "the mixer waited for the stalled file";
  std::vector<float> left;
  for (size_t i = out.size() / 2 - 48000; i < out.size() / 2; ++i) left.push_back(out[2 * i]);
  EXPECT_NEAR(Rms(left.data(), left.size()), 0.25 / std::sqrt(2.0), 0.01);
  EXPECT_LT(SpuriousDb(left, 48000, 1000), -60.0) << "the stalled stream did not fall silent";

  EXPECT_TRUE(BASS_StreamFree(stalled));
  EXPECT_FALSE(WatchdogFired()) << "freeing waited for the pending read";
  {
    std::lock_guard<std::mutex> lock(gate.m);
    EXPECT_EQ(gate.readers_closed, 0);  // still held by the read that is pending
  }
  gate.Open();
  EXPECT_TRUE(gate.WaitFor([this] { return gate.readers_closed == 1; }));
}

// A file rewritten in place while it plays (an editor saving over it) ends its stream with the fade of a
// cut after what was read before; a file replaced by a rename, which leaves the open file as it was,
// plays on.
struct Rewrite {
  const char* name;
  enum Kind { InPlace, Truncate, Rename } kind;
  std::vector<uint8_t> (*content)();
};

std::vector<uint8_t> Wav24() {
  return MakeWav(44100, 2, 24, false, 44100 * 3, [](uint32_t f, uint16_t) { return 0.4 * std::sin(f * 0.05); });
}
std::vector<uint8_t> WavFloat() {
  return MakeWav(44100, 2, 32, true, 44100 * 3, [](uint32_t f, uint16_t) { return 0.4 * std::sin(f * 0.05); });
}
std::vector<uint8_t> WavOtherRate() { return ToneWav(22050, 300, 22050 * 6, 0.5, 1); }
std::vector<uint8_t> Noise() {
  std::vector<uint8_t> bytes(44100 * 4 * 3);
  std::mt19937 random(7);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}
std::vector<uint8_t> Mp3() { return EncodeMp3(ToneWav(44100, 300, 44100 * 3, 0.5), "rewrite"); }
std::vector<uint8_t> Nothing() { return {}; }

class Rewritten : public ::testing::TestWithParam<Rewrite> {
 protected:
  void SetUp() override {
    bass::NullSetManual(true);
    ASSERT_TRUE(BASS_Init(0, 48000, 0, nullptr, nullptr));
  }
  void TearDown() override { BASS_Free(); }
};

TEST_P(Rewritten, EndsWithTheFadeOfACutOrPlaysOn) {
  const Rewrite c = GetParam();
  const double amp = 0.5;
  const auto original = ToneWav(44100, 440, 44100 * 3, amp);  // 3 s, 16-bit stereo
  const auto replacement = c.content();
  if (c.content == Mp3 && replacement.empty()) GTEST_FAIL() << "lame is not installed";
  const std::string path = TempPath(std::string("rewritten_") + c.name + ".wav");
  ASSERT_TRUE(WriteFile(path, original));
  HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(h, TRUE));
  // Rendered at about three times real time: the decoding thread, which the mixer never waits for, keeps
  // ahead as it does on a device.
  std::vector<float> out;
  auto render = [&out] {
    bass::NullRender(480, &out);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  };
  for (int i = 0; i < 20; ++i) render();                       // 0.2 s
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later modification time than the first write
  if (c.kind == Rewrite::Rename) {
    const std::string fresh = path + ".new";
    ASSERT_TRUE(WriteFile(fresh, replacement));
    ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
  } else {
    FILE* f = std::fopen(path.c_str(), c.kind == Rewrite::Truncate ? "wb" : "r+b");
    ASSERT_NE(f, nullptr);
    if (!replacement.empty()) ASSERT_EQ(std::fwrite(replacement.data(), 1, replacement.size(), f), replacement.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  for (int i = 0; i < 400 && BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING; ++i) render();
  EXPECT_EQ(BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  std::remove(path.c_str());

  // Only the first tone is heard, and it never jumps: the largest step is the tone's own (the fade adds
  // less than a step of 0.01 per sample), where a cut at full level would step by up to 0.5.
  const double tone_step = amp * 2 * M_PI * 440 / 48000;
  float peak = 0, step = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    peak = std::max(peak, std::fabs(out[i]));
    if (i >= 2) step = std::max(step, std::fabs(out[i] - out[i - 2]));
  }
  EXPECT_LE(peak, amp * 1.02) << "the new bytes were played";
  EXPECT_LE(step, tone_step + 0.01) << "the stream stopped without its fade";
  const double heard = static_cast<double>(out.size() / 2) / 48000;
  if (c.kind == Rewrite::Rename)
    EXPECT_NEAR(heard, 3.0, 0.05) << "the old file did not play on";
  else
    EXPECT_LT(heard, 2.5) << "the stream played on after the rewrite";
  // And the next stream on the path plays the new file.
  if (!replacement.empty() && c.content != Noise) {
    ASSERT_TRUE(WriteFile(path, replacement));
    HSTREAM next = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0);
    EXPECT_NE(next, 0u) << BASS_ErrorGetCode();
    std::remove(path.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Rewritten,
    ::testing::Values(Rewrite{"wav24", Rewrite::InPlace, Wav24}, Rewrite{"float", Rewrite::InPlace, WavFloat},
                      Rewrite{"otherrate", Rewrite::InPlace, WavOtherRate}, Rewrite{"noise", Rewrite::InPlace, Noise},
                      Rewrite{"mp3", Rewrite::InPlace, Mp3}, Rewrite{"truncated", Rewrite::Truncate, Nothing},
                      Rewrite{"renamed", Rewrite::Rename, Noise}),
    [](const ::testing::TestParamInfo<Rewrite>& info) { return std::string(info.param.name); });

}  // namespace
