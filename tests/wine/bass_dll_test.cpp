// bass.dll under Wine: exports, enumeration of the test sinks, playback only on the chosen sink, the volume
// attribute at the sink, stop, free, device change and an endpoint that disappears while playing.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audiolib/bass.h"
#include "audiolib/bass_functions.h"
#include "tests/wine/support/host.h"
#include "tests/wine/support/wav.h"

namespace {

struct Bass : BassFunctions {
  HMODULE dll = nullptr;
  bool Load() {
    dll = LoadTestBass();
    return BassFunctions::Load(dll);
  }
};

Bass& B() {
  static Bass b;
  static bool loaded = b.Load();
  EXPECT_TRUE(loaded) << "bass.dll or one of its undecorated exports is missing";
  return b;
}

// A sine of `freq` at 16000/32767 on both channels.
std::vector<uint8_t> ToneWav(uint32_t rate, double freq, uint32_t frames) {
  return StereoWav(rate, frames,
                   [=](uint32_t f) { return 16000.0 / 32767 * std::sin(2 * 3.141592653589793 * freq * f / rate); });
}

// Device numbers of "Test Sink A/B/C", or empty when the test audio server is not there.
std::vector<int> TestSinks() {
  std::vector<int> found(3, 0);
  for (DWORD n = 1; n <= 10; ++n) {
    BASS_DEVICEINFO info;
    if (!B().BASS_GetDeviceInfo(n, &info)) break;
    for (int k = 0; k < 3; ++k)
      if (std::string(info.name).find(std::string("Test Sink ") + static_cast<char>('A' + k)) != std::string::npos)
        found[k] = static_cast<int>(n);
  }
  for (int n : found)
    if (!n) return {};
  return found;
}

// The test audio server is part of the test environment (tests/env.sh): without it the test fails.
#define NEED_SINKS(s)   \
  auto s = TestSinks(); \
  if (s.empty()) FAIL() << "no PulseAudio with the three null sinks 'Test Sink A/B/C' (source tests/env.sh; env_up)"

float Peak(const std::vector<float>& x) {
  float p = 0;
  for (float v : x) p = std::max(p, std::fabs(v));
  return p;
}

// RMS of consecutive 10 ms windows.
std::vector<double> WindowRms(const std::vector<float>& x) {
  const size_t w = 480;
  std::vector<double> out;
  for (size_t at = 0; at + w <= x.size(); at += w) {
    double e = 0;
    for (size_t i = at; i < at + w; ++i) e += x[i] * x[i];
    out.push_back(std::sqrt(e / w));
  }
  return out;
}

// Stretches of windows above -40 dBFS, as [first, last) window indices; gaps under 100 ms (a late
// period on a loaded machine) do not split a stretch.
std::vector<std::pair<size_t, size_t>> Bursts(const std::vector<double>& rms) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < rms.size(); ++i) {
    if (rms[i] <= 0.01) continue;
    if (!out.empty() && i - out.back().second < 10)
      out.back().second = i + 1;
    else
      out.push_back({i, i + 1});
  }
  return out;
}

// Median window level of a stretch without its first and last 50 ms (the volume ramp, partial windows).
double SteadyLevel(const std::vector<double>& rms, std::pair<size_t, size_t> b) {
  if (b.second - b.first <= 12) return 0.0;
  std::vector<double> mid(rms.begin() + b.first + 5, rms.begin() + b.second - 5);
  std::nth_element(mid.begin(), mid.begin() + mid.size() / 2, mid.end());
  return mid[mid.size() / 2];
}

// Plays the stream to its end (bounded wait).
void PlayToEnd(HSTREAM h) {
  ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE)) << B().BASS_ErrorGetCode();
  DWORD start = GetTickCount();
  while (B().BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING && GetTickCount() - start < 5000) Sleep(5);
  ASSERT_EQ(B().BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
}

TEST(BassDll, ExportsAreUndecoratedAndLoad) { ASSERT_NE(B().dll, nullptr); }

// The cross-built decoders under Windows: files made by ffmpeg are checked and measured without an
// output (a 1 kHz sine at -6.2 dBFS is -6.2 LUFS), what is not audio or cannot be read is refused with
// its code, and the gain attribute of a stream is kept within its range.
TEST(BassDll, ChecksAndMeasuresEachFormatWithoutAnOutput) {
  const std::string dir = UnixScratch();
  std::string made;
  const std::vector<std::string> files = {"tone.m4a", "tone.aac", "tone.flac", "tone.ogg", "tone.opus", "tone.mp3"};
  std::string script = "cd '" + dir + "' && sox -n -r 44100 -c 2 -b 16 tone.wav synth 3 sine 1000 gain -6.2";
  for (const std::string& f : files)
    script += " && ffmpeg -v error -y -i tone.wav " + std::string(f == "tone.aac" ? "-f adts " : "") +
              (f == "tone.ogg" ? "-c:a libvorbis " : "") + f;
  script += " && printf 'not audio at all' > text.mp3 && echo done";
  ASSERT_TRUE(RunShellAndWait(script, &made, 60000)) << made;
  ASSERT_NE(made.find("done"), std::string::npos) << made;
  auto windows = [&](const std::string& name) {
    std::string p = "Z:" + dir + "/" + name;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
  };
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(B().MARABEL_CheckFile(windows(f).c_str())) << B().BASS_ErrorGetCode();
    float lufs = 0, peak = 0;
    ASSERT_TRUE(B().MARABEL_MeasureFile(windows(f).c_str(), &lufs, &peak)) << B().BASS_ErrorGetCode();
    // lossy encoders move a sine's level and peak a little (AAC overshoots by 0.8 dB, MP3 loses 0.4 dB)
    EXPECT_NEAR(lufs, -6.2, 0.6);
    EXPECT_NEAR(peak, -6.2, 1.0);
  }
  EXPECT_FALSE(B().MARABEL_CheckFile(windows("text.mp3").c_str()));
  EXPECT_EQ(B().BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
  EXPECT_FALSE(B().MARABEL_CheckFile(windows("missing.m4a").c_str()));
  EXPECT_EQ(B().BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
  float unused = 0;
  EXPECT_FALSE(B().MARABEL_MeasureFile(windows("text.mp3").c_str(), &unused, &unused));

  ASSERT_TRUE(B().BASS_Init(0, 48000, 0, nullptr, nullptr)) << B().BASS_ErrorGetCode();
  HSTREAM h = B().BASS_StreamCreateFile(FALSE, windows("tone.m4a").c_str(), 0, 0, 0);
  ASSERT_NE(h, 0u) << B().BASS_ErrorGetCode();
  float gain = 0;
  ASSERT_TRUE(B().BASS_ChannelGetAttribute(h, MARABEL_ATTRIB_GAIN, &gain));
  EXPECT_EQ(gain, 1.0f);
  for (float set : {2.5f, 1000.0f, -1.0f}) {
    ASSERT_TRUE(B().BASS_ChannelSetAttribute(h, MARABEL_ATTRIB_GAIN, set));
    ASSERT_TRUE(B().BASS_ChannelGetAttribute(h, MARABEL_ATTRIB_GAIN, &gain));
    EXPECT_EQ(gain, std::max(0.0f, std::min(MARABEL_GAIN_MAX, set)));
  }
  B().BASS_StreamFree(h);
  B().BASS_Free();
}

TEST(BassDll, EnumerationListsTheSinksWithStableNumbers) {
  NEED_SINKS(first);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TestSinks(), first);
  EXPECT_LT(first[0], first[1]);  // sorted by name
  EXPECT_LT(first[1], first[2]);
  BASS_DEVICEINFO info = {};
  EXPECT_FALSE(B().BASS_GetDeviceInfo(99, &info));
  EXPECT_EQ(B().BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
}

TEST(BassDll, PlaysInRealTimeStopsAndFrees) {
  NEED_SINKS(sinks);
  ASSERT_TRUE(B().BASS_Init(sinks[1], 44100, 0, nullptr, nullptr)) << B().BASS_ErrorGetCode();
  auto wav = ToneWav(44100, 1000, 13230);  // 0.3 s
  HSTREAM h = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(B().BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.37f));
  float v = 0;
  ASSERT_TRUE(B().BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &v));
  EXPECT_FLOAT_EQ(v, 0.37f);
  DWORD start = GetTickCount();
  ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE));
  while (B().BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING && GetTickCount() - start < 3000) Sleep(5);
  DWORD took = GetTickCount() - start;
  EXPECT_EQ(B().BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  EXPECT_GE(took, 250u);  // the device consumed it at its pace
  EXPECT_LT(took, 1000u);
  ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE));
  Sleep(50);
  EXPECT_TRUE(B().BASS_ChannelStop(h));
  EXPECT_EQ(B().BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  EXPECT_TRUE(B().BASS_StreamFree(h));
  EXPECT_FALSE(B().BASS_StreamFree(h));
  EXPECT_EQ(B().BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_TRUE(B().BASS_Free());
}

TEST(BassDll, DeviceChangeWhilePlaying) {
  NEED_SINKS(sinks);
  auto wav = ToneWav(44100, 1000, 44100);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(B().BASS_Init(sinks[round], 44100, 0, nullptr, nullptr));
    HSTREAM h = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
    ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE));
    Sleep(100);
    EXPECT_GT(B().BASS_ChannelGetPosition(h, BASS_POS_BYTE), 0u);
    ASSERT_TRUE(B().BASS_Free());  // while playing
    EXPECT_FALSE(B().BASS_ChannelStop(h));
    EXPECT_EQ(B().BASS_ErrorGetCode(), BASS_ERROR_INIT);
  }
  ASSERT_TRUE(B().BASS_Init(-1, 44100, 0, nullptr, nullptr));
  EXPECT_TRUE(B().BASS_Free());
}

// For each sink in turn: a tone at volume 1, then at 0.37, reaches that sink only, and the second burst
// has 0.37 of the first one's level.
TEST(BassDll, SoundReachesOnlyTheChosenSinkAndFollowsTheVolumeAttribute) {
  NEED_SINKS(sinks);
  const char* names[3] = {"sinkA", "sinkB", "sinkC"};
  auto wav = ToneWav(44100, 1000, 17640);  // 0.4 s at 16000/32768
  for (int target = 0; target < 3; ++target) {
    SCOPED_TRACE(std::string("playing on ") + names[target]);
    ASSERT_TRUE(B().BASS_Init(sinks[target], 44100, 0, nullptr, nullptr)) << B().BASS_ErrorGetCode();
    HSTREAM h = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
    ASSERT_NE(h, 0u);
    std::vector<SinkRecording> rec;
    for (const char* n : names) rec.emplace_back(n, 2.0);
    for (auto& r : rec) ASSERT_TRUE(r.Flowing()) << "parec does not record (is it installed?)";
    Sleep(100);
    PlayToEnd(h);
    Sleep(150);
    ASSERT_TRUE(B().BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.37f));
    PlayToEnd(h);
    EXPECT_TRUE(B().BASS_Free());
    for (int k = 0; k < 3; ++k) {
      auto left = rec[k].Take().left;
      ASSERT_GT(left.size(), 48000u) << names[k] << ": recording too short";
      if (k != target) {
        EXPECT_LT(Peak(left), 200 / 32768.0f) << "sound leaked to " << names[k];
        continue;
      }
      auto rms = WindowRms(left);
      auto bursts = Bursts(rms);
      std::string where;
      for (auto b : bursts)
        where += " [" + std::to_string(b.first * 10) + ", " + std::to_string(b.second * 10) + ") ms";
      // The two longest stretches are the two tones (a loaded machine may add a short stretch at a start).
      ASSERT_GE(bursts.size(), 2u) << "expected the tone twice on " << names[k] << ", heard at" << where;
      std::sort(bursts.begin(), bursts.end(), [](auto a, auto b) { return a.second - a.first > b.second - b.first; });
      if (bursts[0].first > bursts[1].first) std::swap(bursts[0], bursts[1]);
      EXPECT_GE(bursts[1].second - bursts[1].first, 30u) << "a tone is shorter than 300 ms:" << where;
      double full = SteadyLevel(rms, bursts[0]), scaled = SteadyLevel(rms, bursts[1]);
      EXPECT_NEAR(full, 16000 / 32768.0 / std::sqrt(2.0), 0.02);
      EXPECT_NEAR(scaled / full, 0.37, 0.37 * 0.05);
    }
  }
}

// Five 5 ms clips (shorter than a device period), each played alone: each is heard, with the energy of
// the whole clip.
TEST(BassDll, AClipShorterThanADevicePeriodIsHeardWhole) {
  NEED_SINKS(sinks);
  ASSERT_TRUE(B().BASS_Init(sinks[1], 44100, 0, nullptr, nullptr)) << B().BASS_ErrorGetCode();
  auto wav = StereoWav(48000, 240, [](uint32_t f) { return 0.5 * std::sin(2 * 3.141592653589793 * 1000 * f / 48000); });
  const double clip_energy = 240 * 0.25 / 2;  // per channel
  SinkRecording rec("sinkB", 4.0);            // room for a loaded machine: five plays take 1.5 s or more
  ASSERT_TRUE(rec.Flowing());
  Sleep(100);
  for (int i = 0; i < 5; ++i) {
    HSTREAM h = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE));
    Sleep(300);
    EXPECT_EQ(B().BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    B().BASS_StreamFree(h);
  }
  EXPECT_TRUE(B().BASS_Free());
  auto left = rec.Take().left;
  // Clips as stretches of samples above 0.05 closer than 50 ms to each other.
  std::vector<std::pair<size_t, double>> clips;  // (first sample, energy)
  size_t last = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    if (std::fabs(left[i]) < 0.05) continue;
    if (clips.empty() || i - last > 2400) clips.push_back({i, 0.0});
    last = i;
  }
  for (auto& c : clips)
    for (size_t i = c.first > 240 ? c.first - 240 : 0; i < std::min(left.size(), c.first + 960); ++i)
      c.second += left[i] * left[i];
  ASSERT_EQ(clips.size(), 5u) << "not every clip was heard";
  for (auto& c : clips) EXPECT_NEAR(c.second / clip_energy, 1.0, 0.15) << "a clip at sample " << c.first << " was cut";
}

enum class Cut { Stop, Free, NewStream, DeviceChange };

// Whether the sound broke off for a moment and came back (a period the device missed on a loaded
// machine: a run of exact zeros between the first and the last sound).
bool HasDropout(const std::vector<float>& x) {
  size_t first = x.size(), last = 0;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > 0.01f) {
      first = std::min(first, i);
      last = i;
    }
  size_t run = 0;
  for (size_t i = first; i < last; ++i) {
    run = x[i] == 0.0f ? run + 1 : 0;
    if (run >= 24) return true;
  }
  return false;
}

// Where the first dropout of HasDropout starts, in ms of the recording (-1: none).
long DropoutMs(const std::vector<float>& x) {
  size_t first = x.size(), last = 0;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > 0.01f) {
      first = std::min(first, i);
      last = i;
    }
  size_t run = 0;
  for (size_t i = first; i < last; ++i) {
    run = x[i] == 0.0f ? run + 1 : 0;
    if (run >= 24) return static_cast<long>((i - run + 1) / 48);
  }
  return -1;
}

// A level of 0.4 (reached over 50 ms, so the start has no step) cut while it sounds: a cut without a
// ramp steps by 0.4; a 5 ms ramp moves by 0.4 / 240 per sample at 48 kHz. A take with a dropout is
// taken again (the dropout is a step of its own).
TEST(BassDll, CutsRampOutWithoutAStep) {
  NEED_SINKS(sinks);
  auto wav = StereoWav(48000, 96000, [](uint32_t f) { return 0.4 * std::min(1.0, f / 2400.0); });
  struct Case {
    Cut cut;
    const char* name;
  };
  for (Case c : {Case{Cut::Stop, "stop"}, Case{Cut::Free, "free"}, Case{Cut::NewStream, "a new stream"},
                 Case{Cut::DeviceChange, "BASS_Free"}}) {
    SCOPED_TRACE(c.name);
    std::vector<float> left;
    for (int take = 0; take < 4 && (left.empty() || HasDropout(left)); ++take) {
      ASSERT_TRUE(B().BASS_Init(sinks[2], 44100, 0, nullptr, nullptr)) << B().BASS_ErrorGetCode();
      SinkRecording rec("sinkC", 1.5);
      ASSERT_TRUE(rec.Flowing());
      Sleep(100);
      HSTREAM h = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
      ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE));
      Sleep(400);
      switch (c.cut) {
        case Cut::Stop: EXPECT_TRUE(B().BASS_ChannelStop(h)); break;
        case Cut::Free: EXPECT_TRUE(B().BASS_StreamFree(h)); break;
        case Cut::NewStream: {
          EXPECT_TRUE(B().BASS_StreamFree(h));
          HSTREAM next = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
          EXPECT_TRUE(B().BASS_ChannelPlay(next, TRUE));
          break;
        }
        case Cut::DeviceChange: break;
      }
      Sleep(300);
      EXPECT_TRUE(B().BASS_Free());
      left = rec.Take().left;
    }
    ASSERT_FALSE(HasDropout(left)) << "every take had a dropout";
    float step = 0, high = 0;
    for (size_t i = 1; i < left.size(); ++i) step = std::max(step, std::fabs(left[i] - left[i - 1]));
    for (float v : left) high = std::max(high, v);
    EXPECT_NEAR(high, 0.4, 0.02) << "the level did not sound";
    EXPECT_LT(step, 0.006f) << "a step in the waveform";
    EXPECT_LT(std::fabs(left.back()), 0.001f) << "still sounding at the end";
  }
}

// A file rewritten in place while it plays (an editor saving a new take over it, in another layout or
// format, or a broken copy): the stream plays what it read before and ends with the fade of a cut; the new
// bytes never sound. The replacements are louder than the original, so any of them heard shows in the peak.
// (The MP3 is at 320 kbit/s, so that the file is read on while it plays rather than all at its start.)
TEST(BassDll, AFileRewrittenWhilePlayingEndsWithTheFadeOfACut) {
  NEED_SINKS(sinks);
  const std::string dir = UnixScratch();
  std::string made;
  ASSERT_TRUE(RunShellAndWait(
                  "cd '" + dir +
                      "' && sox -n -r 44100 -c 2 -b 16 tone.wav synth 4 sine 440 vol 0.5 && "
                      "sox -n -r 48000 -c 2 -b 24 loud24.wav synth 4 sine 300 vol 0.9 && "
                      "sox -n -r 22050 -c 1 -e floating-point -b 32 loudfloat.wav synth 4 sine 300 vol 0.9 && "
                      "sox -n -r 44100 -c 2 -b 16 long.wav synth 6 sine 440 vol 0.5 && lame --quiet -b 320 long.wav "
                      "tone.mp3 && sox -n -r 44100 -c 2 -b 16 loud.wav synth 4 sine 300 vol 0.9 && "
                      "lame --quiet -b 128 loud.wav loud.mp3 && head -c 700000 /dev/urandom > noise.bin && echo made",
                  &made, 30000) &&
              made.find("made") != std::string::npos)
      << "sox or lame could not make the clips: " << made;
  auto bytes = [&](const char* name) { return ReadUnixFile(dir + "/" + name); };
  struct Case {
    const char* name;
    const char* original;
    const char* replacement;
  } cases[] = {
      {"wav by 24-bit wav", "tone.wav", "loud24.wav"}, {"wav by float mono wav", "tone.wav", "loudfloat.wav"},
      {"wav by mp3", "tone.wav", "loud.mp3"},          {"wav by random bytes", "tone.wav", "noise.bin"},
      {"mp3 by another mp3", "tone.mp3", "loud.mp3"},  {"mp3 by random bytes", "tone.mp3", "noise.bin"},
  };
  char temp[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string path = std::string(temp) + "marabel_rewritten.clip";
  auto write = [&](const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out.flush());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = bytes(c.original), replacement = bytes(c.replacement);
    ASSERT_FALSE(original.empty() || replacement.empty());
    std::vector<float> left;
    DWORD active = BASS_ACTIVE_PLAYING;
    for (int take = 0; take < 3 && (left.empty() || HasDropout(left)); ++take) {
      ASSERT_TRUE(write(original));
      ASSERT_TRUE(B().BASS_Init(sinks[2], 44100, 0, nullptr, nullptr)) << B().BASS_ErrorGetCode();
      SinkRecording rec("sinkC", 4.0);
      ASSERT_TRUE(rec.Flowing());
      HSTREAM h = B().BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0);
      ASSERT_NE(h, 0u) << B().BASS_ErrorGetCode();
      ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE));
      Sleep(500);
      ASSERT_TRUE(write(replacement));
      DWORD start = GetTickCount();
      while (B().BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING && GetTickCount() - start < 3200) Sleep(10);
      active = B().BASS_ChannelIsActive(h);
      left = rec.Take().left;
      EXPECT_TRUE(B().BASS_Free());
    }
    EXPECT_EQ(active, static_cast<DWORD>(BASS_ACTIVE_STOPPED)) << "the stream played on after the rewrite";
    // The new bytes never sound: nothing beyond the tone's level, over the whole take.
    float high = 0;
    for (float v : left) high = std::max(high, std::fabs(v));
    EXPECT_NEAR(high, 0.5, 0.03) << "the new bytes were heard, or the tone was not";
    // The stream's end is ramped: over its last 20 ms no step beyond the tone's own largest one at
    // 48 kHz (0.5 * 2 pi * 440 / 48000 = 0.029), where a cut at its level steps by up to 0.5. (A
    // dropout of a loaded sound server elsewhere in the take is a step of its own, so only the end is
    // judged, on a take without one when there is such a take.)
    size_t end = 0;
    for (size_t i = 0; i < left.size(); ++i)
      if (std::fabs(left[i]) > 0.001f) end = i + 1;
    ASSERT_GT(end, 960u) << "nothing was heard";
    float step = 0;
    for (size_t i = end - 960; i < std::min(left.size(), end + 48); ++i)
      step = std::max(step, std::fabs(left[i] - left[i - 1]));
    EXPECT_LT(step, 0.04f) << "the stream stopped without its fade (dropouts in the take: " << DropoutMs(left)
                           << " ms)";
  }
  DeleteFileA(path.c_str());
}

const char* const kGoneModule = "MARABEL_GONE_SINK_MODULE";
const char* const kSinkArgs =
    "module-null-sink sink_name=sinkGone sink_properties=device.description=Test_Sink_Gone "
    "rate=48000 channels=2 norewinds=1";

// Loads the sink "Test_Sink_Gone"; its module index, or -1.
int LoadGoneSink() {
  std::string module;
  if (!RunShellAndWait(std::string("pactl load-module ") + kSinkArgs, &module)) return -1;
  int index = std::atoi(module.c_str());
  return index > 0 || module.rfind("0", 0) == 0 ? index : -1;
}

// Wine lists the endpoints a process finds at its start, so a test with a sink made for it runs in a
// second process started after the sink exists (the disabled test `name`, told the module index).
void RunWithAFreshSink(const char* name) {
  int index = LoadGoneSink();
  ASSERT_GE(index, 0) << "pactl could not load a null sink";
  struct Unload {
    int* index;
    ~Unload() { RunShellAndWait("pactl unload-module " + std::to_string(*index) + " 2>/dev/null", nullptr); }
  } unload_at_exit{&index};

  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string cmd = std::string("\"") + exe + "\" --gtest_also_run_disabled_tests --gtest_filter=BassDll." + name;
  SetEnvironmentVariableA(kGoneModule, std::to_string(index).c_str());
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  SetEnvironmentVariableA(kGoneModule, nullptr);
  DWORD waited = WaitForSingleObject(pi.hProcess, 60000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // The fresh process may have loaded the sink again under a new module index: unload whatever is there.
  std::string list;
  RunShellAndWait("pactl list short modules | grep sinkGone | cut -f1", &list);
  if (std::atoi(list.c_str()) > 0) index = std::atoi(list.c_str());
  ASSERT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the process with the vanishing sink hung";
  EXPECT_EQ(code, 0u) << "the process with the vanishing sink failed (its output is above)";
}

// The device number of "Test_Sink_Gone" in this process (waits for it to be listed).
int GoneSinkNumber() {
  for (int i = 0; i < 100; ++i, Sleep(50))
    for (DWORD n = 1; n <= 10; ++n) {
      BASS_DEVICEINFO info;
      if (B().BASS_GetDeviceInfo(n, &info) && std::string(info.name).find("Test_Sink_Gone") != std::string::npos)
        return static_cast<int>(n);
    }
  return 0;
}

// A sink made for this test is unloaded while a stream plays on it.
TEST(BassDll, EndpointThatDisappearsWhilePlaying) {
  NEED_SINKS(sinks);
  RunWithAFreshSink("DISABLED_EndpointThatDisappearsWhilePlayingInAFreshProcess");
}

// The sink is unloaded and loaded again under the same name: the next play reopens it, no new Init.
TEST(BassDll, EndpointThatComesBackPlaysAgainOnTheNextPlay) {
  NEED_SINKS(sinks);
  RunWithAFreshSink("DISABLED_EndpointThatComesBackInAFreshProcess");
}

// Run by the test above: the stream stops or stalls, later calls fail with codes, BASS_Free returns and
// the library opens another device afterwards.
TEST(BassDll, DISABLED_EndpointThatDisappearsWhilePlayingInAFreshProcess) {
  NEED_SINKS(sinks);
  char module[32] = {};
  ASSERT_TRUE(GetEnvironmentVariableA(kGoneModule, module, sizeof module))
      << "run by EndpointThatDisappearsWhilePlaying";
  int index = std::atoi(module);
  int gone = GoneSinkNumber();
  ASSERT_NE(gone, 0) << "the new sink was not listed";
  ASSERT_TRUE(B().BASS_Init(gone, 44100, 0, nullptr, nullptr)) << B().BASS_ErrorGetCode();
  auto wav = ToneWav(44100, 1000, 44100 * 5);
  HSTREAM h = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE));
  Sleep(300);
  ASSERT_EQ(B().BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  ASSERT_TRUE(RunShellAndWait("pactl unload-module " + std::to_string(index), nullptr));

  // The stream no longer advances: it is stalled (or stopped) and its position stands still.
  DWORD start = GetTickCount();
  while (B().BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING && GetTickCount() - start < 3000) Sleep(10);
  DWORD state = B().BASS_ChannelIsActive(h);
  EXPECT_TRUE(state == BASS_ACTIVE_STALLED || state == BASS_ACTIVE_STOPPED) << "state " << state;
  QWORD at = B().BASS_ChannelGetPosition(h, BASS_POS_BYTE);
  Sleep(200);
  EXPECT_EQ(B().BASS_ChannelGetPosition(h, BASS_POS_BYTE), at);
  EXPECT_LT(at, static_cast<QWORD>(wav.size() - 44));

  EXPECT_FALSE(B().BASS_ChannelPlay(h, TRUE));
  EXPECT_EQ(B().BASS_ErrorGetCode(), BASS_ERROR_START);
  HSTREAM later = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
  EXPECT_TRUE(later == 0 || !B().BASS_ChannelPlay(later, TRUE));
  EXPECT_TRUE(B().BASS_ChannelStop(h));
  EXPECT_TRUE(B().BASS_StreamFree(h));

  DWORD before_free = GetTickCount();
  EXPECT_TRUE(B().BASS_Free());
  EXPECT_LT(GetTickCount() - before_free, 2000u);
  // Wine keeps listing the endpoint for the life of the process; opening it again fails with a code.
  DWORD before_init = GetTickCount();
  EXPECT_FALSE(B().BASS_Init(gone, 44100, 0, nullptr, nullptr));
  EXPECT_EQ(B().BASS_ErrorGetCode(), BASS_ERROR_DRIVER);
  EXPECT_LT(GetTickCount() - before_init, 2000u);
  ASSERT_TRUE(B().BASS_Init(sinks[0], 44100, 0, nullptr, nullptr)) << B().BASS_ErrorGetCode();
  h = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, 44 + 4410 * 4, 0);
  ASSERT_NE(h, 0u);
  PlayToEnd(h);
  EXPECT_TRUE(B().BASS_Free());
}

TEST(BassDll, DISABLED_EndpointThatComesBackInAFreshProcess) {
  char module[32] = {};
  ASSERT_TRUE(GetEnvironmentVariableA(kGoneModule, module, sizeof module))
      << "run by EndpointThatComesBackPlaysAgainOnTheNextPlay";
  int gone = GoneSinkNumber();
  ASSERT_NE(gone, 0) << "the new sink was not listed";
  ASSERT_TRUE(B().BASS_Init(gone, 44100, 0, nullptr, nullptr)) << B().BASS_ErrorGetCode();
  auto wav = ToneWav(44100, 1000, 44100 * 5);
  HSTREAM h = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
  ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE));
  Sleep(200);
  ASSERT_TRUE(RunShellAndWait("pactl unload-module " + std::string(module), nullptr));
  DWORD start = GetTickCount();
  while (B().BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING && GetTickCount() - start < 3000) Sleep(10);
  EXPECT_EQ(B().BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STALLED));
  EXPECT_FALSE(B().BASS_ChannelPlay(h, TRUE)) << "played on an endpoint that is gone";
  EXPECT_EQ(B().BASS_ErrorGetCode(), BASS_ERROR_START);

  ASSERT_GE(LoadGoneSink(), 0);
  SinkRecording rec("sinkGone", 1.5);
  ASSERT_TRUE(rec.Flowing());
  Sleep(100);
  ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE)) << "error " << B().BASS_ErrorGetCode();
  Sleep(500);
  EXPECT_EQ(B().BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  EXPECT_TRUE(B().BASS_Free());
  auto left = rec.Take().left;
  EXPECT_GT(Peak(left), 8000 / 32768.0f) << "nothing reached the sink that came back";
}

}  // namespace
