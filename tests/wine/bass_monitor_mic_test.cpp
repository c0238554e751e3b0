// bass.dll's monitor output and microphone pass-through under Wine: the monitor sink plays what the main one
// does at its level, the microphone reaches the main sink only, and capture devices are listed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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

constexpr int kRate = 48000;
constexpr double kPi = 3.141592653589793;

std::vector<uint8_t> Tone(double freq, double level, double seconds) {
  return StereoWav(kRate, static_cast<uint32_t>(seconds * kRate),
                   [=](uint32_t f) { return level * std::sin(2 * kPi * freq * f / kRate); });
}

// Amplitude of the `freq` component of x[from, from + n) (a single-bin DFT; exact for whole cycles).
double Amplitude(const std::vector<float>& x, size_t from, size_t n, double freq) {
  double re = 0, im = 0;
  for (size_t i = 0; i < n && from + i < x.size(); ++i) {
    re += x[from + i] * std::cos(2 * kPi * freq * i / kRate);
    im += x[from + i] * std::sin(2 * kPi * freq * i / kRate);
  }
  return 2 * std::sqrt(re * re + im * im) / n;
}

// The amplitude of `freq` in consecutive 50 ms windows (440 Hz and 1 kHz both make whole cycles in them).
constexpr size_t kWindow = kRate / 20;
std::vector<double> Track(const std::vector<float>& x, double freq) {
  std::vector<double> out;
  for (size_t at = 0; at + kWindow <= x.size(); at += kWindow) out.push_back(Amplitude(x, at, kWindow, freq));
  return out;
}

// The level of a tone near `freq` in consecutive windows, read at the strongest frequency within 1 %: the
// monitor's copy is stretched by up to that much while its ring settles after a start, which moves the
// tone off the window's bin and would read as a lower level.
std::vector<double> LevelTrack(const std::vector<float>& x, double freq) {
  std::vector<double> out;
  for (size_t at = 0; at + kWindow <= x.size(); at += kWindow) {
    double level = 0;
    for (int step = -10; step <= 10; ++step)
      level = std::max(level, Amplitude(x, at, kWindow, freq * (1 + step * 0.001)));
    out.push_back(level);
  }
  return out;
}

std::string Describe(const std::vector<double>& track) {
  std::string s;
  char buf[16];
  for (double v : track) {
    std::snprintf(buf, sizeof buf, " %.2f", v);
    s += buf;
  }
  return s;
}

// Plays the stream to its end (bounded wait).
void PlayToEnd(HSTREAM h) {
  ASSERT_TRUE(B().BASS_ChannelPlay(h, TRUE)) << B().BASS_ErrorGetCode();
  DWORD start = GetTickCount();
  while (B().BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING && GetTickCount() - start < 10000) Sleep(5);
  ASSERT_EQ(B().BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
}

// The number of the output (or capture) device whose name contains `name`, 0 when there is none; waits a
// little, as an endpoint made just before the process started may be listed a moment later.
int DeviceNumber(const std::string& name, bool capture = false) {
  for (int i = 0; i < 40; ++i, Sleep(50))
    for (DWORD n = 1; n <= 40; ++n) {
      BASS_DEVICEINFO info = {};
      BOOL ok = capture ? B().MARABEL_RecordGetDeviceInfo(n, &info) : B().BASS_GetDeviceInfo(n, &info);
      if (!ok) break;
      if (info.name && std::string(info.name).find(name) != std::string::npos) return static_cast<int>(n);
    }
  return 0;
}

struct Sinks {
  int a = 0, b = 0, c = 0;
};
Sinks TestSinks() { return {DeviceNumber("Test Sink A"), DeviceNumber("Test Sink B"), DeviceNumber("Test Sink C")}; }

// The test audio server is part of the test environment (tests/env.sh): without it the test fails.
#define NEED_SINKS(s)       \
  Sinks s = TestSinks();    \
  if (!s.a || !s.b || !s.c) \
  FAIL() << "no PulseAudio with the three null sinks 'Test Sink A/B/C' (source tests/env.sh; env_up)"

// The test microphone (tests/support/mic.py run): a null sink whose monitor is the capture endpoint
// "Monitor of Test Microphone", fed a 440 Hz sine at 0.25.
const char* const kMicName = "Monitor of Test Microphone";
const double kMicHz = 440, kMicLevel = 0.25;

// A sink made for one test: its name and load-module arguments.
struct ExtraSink {
  const char* name;
  const char* args;
};
bool LoadSink(const ExtraSink& s) {
  std::string out;
  return RunShellAndWait(std::string("pactl load-module ") + s.args, &out) && !out.empty() &&
         std::isdigit(static_cast<unsigned char>(out[0]));
}
void UnloadSink(const ExtraSink& s) {
  RunShellAndWait(std::string("pactl list short modules | grep 'sink_name=") + s.name +
                      " ' | cut -f1 | xargs -r -n1 pactl unload-module",
                  nullptr);
}

// Wine lists the endpoints a process finds at its start, so a test with devices made for it runs in a
// second process started after they exist: the disabled test `name`, with the microphone (when `mic`)
// and the sinks `extra` loaded, all removed afterwards.
void RunInFreshProcess(const char* name, bool mic, std::vector<ExtraSink> extra) {
  struct Cleanup {
    std::vector<ExtraSink> sinks;
    std::string mic_pid_file;
    ~Cleanup() {
      for (auto& s : sinks) UnloadSink(s);
      // SIGTERM: the microphone's program unloads its sink before it exits.
      if (!mic_pid_file.empty())
        RunShellAndWait("p=$(cat " + mic_pid_file + ") && kill $p && while kill -0 $p 2>/dev/null; do sleep 0.05; done",
                        nullptr);
    }
  } cleanup;
  for (auto& s : extra) {
    UnloadSink(s);  // a leftover of an interrupted run
    ASSERT_TRUE(LoadSink(s)) << "pactl could not load " << s.name;
    cleanup.sinks.push_back(s);
  }
  static int runs = 0;  // a file of each run: an earlier run's "up" must not count
  std::string run = std::to_string(++runs), status = UnixScratch() + "/mic-status" + run + ".txt",
              pid = UnixScratch() + "/mic" + run + ".pid";
  if (mic) {
    ASSERT_TRUE(RunShell("echo $$ >" + pid + "; exec python3 " MARABEL_SOURCE_DIR "/tests/support/mic.py run --tone " +
                         std::to_string(kMicHz) + " --level " + std::to_string(kMicLevel) + " >" + status + " 2>&1"));
    cleanup.mic_pid_file = pid;
    for (int i = 0; i < 1000 && ReadUnixFile(status).find("up") == std::string::npos; ++i) Sleep(20);
    ASSERT_NE(ReadUnixFile(status).find("up"), std::string::npos)
        << "the test microphone did not come up: " << ReadUnixFile(status);
  }
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string cmd =
      std::string("\"") + exe + "\" --gtest_also_run_disabled_tests --gtest_filter=BassMonitorMic." + name;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  DWORD waited = WaitForSingleObject(pi.hProcess, 120000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  ASSERT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the process with the test devices hung";
  EXPECT_EQ(code, 0u) << "the process with the test devices failed (its output is above)";
}

TEST(BassMonitorMic, ExportsAreUndecoratedAndLoad) { ASSERT_NE(B().dll, nullptr); }

// Numbers without a device are refused with BASS_ERROR_DEVICE and leave the choice as it was; the choices
// can be made before BASS_Init, 0 turns them off, and they are kept across BASS_Free and BASS_Init.
TEST(BassMonitorMic, ChoicesAndNumbersWithoutDevice) {
  NEED_SINKS(s);
  struct Case {
    const char* what;
    std::function<BOOL(DWORD)> call;
  };
  BASS_DEVICEINFO info = {};
  for (const Case& c :
       {Case{"SetMonitor", [](DWORD d) { return B().MARABEL_SetMonitor(d); }},
        Case{"SetMic", [](DWORD d) { return B().MARABEL_SetMic(d); }},
        Case{"RecordGetDeviceInfo", [&](DWORD d) { return B().MARABEL_RecordGetDeviceInfo(d, &info); }}})
    for (DWORD n : {99u, 0xFFFFFFFFu}) {
      EXPECT_FALSE(c.call(n)) << c.what << "(" << n << ")";
      EXPECT_EQ(B().BASS_ErrorGetCode(), BASS_ERROR_DEVICE) << c.what << "(" << n << ")";
    }
  EXPECT_EQ(B().MARABEL_GetMonitor(), 0u);
  EXPECT_EQ(B().MARABEL_GetMic(), 0u);

  ASSERT_TRUE(B().MARABEL_SetMonitor(s.b)) << B().BASS_ErrorGetCode();
  EXPECT_FALSE(B().MARABEL_SetMonitor(99));
  EXPECT_EQ(B().MARABEL_GetMonitor(), static_cast<DWORD>(s.b)) << "a refused number changed the choice";
  ASSERT_TRUE(B().BASS_Init(s.a, 44100, 0, nullptr, nullptr)) << B().BASS_ErrorGetCode();
  EXPECT_EQ(B().MARABEL_GetMonitor(), static_cast<DWORD>(s.b));
  ASSERT_TRUE(B().BASS_Free());
  EXPECT_EQ(B().MARABEL_GetMonitor(), static_cast<DWORD>(s.b)) << "BASS_Free forgot the monitor";
  EXPECT_TRUE(B().MARABEL_SetMonitor(0));
  EXPECT_EQ(B().MARABEL_GetMonitor(), 0u);
  EXPECT_TRUE(B().MARABEL_SetMic(0));
  EXPECT_EQ(B().MARABEL_GetMic(), 0u);
}

// With the monitor off, on the main device itself, or on another sink, a tone at 0.4 is heard once on
// the main sink at its level, on the monitor sink at the same level, and nowhere else.
TEST(BassMonitorMic, TheMonitorPlaysWhatTheMainOutputPlaysAndNothingElseDoes) {
  NEED_SINKS(s);
  auto wav = Tone(1000, 0.4, 0.4);
  struct Case {
    const char* what;
    int monitor;
    bool b_hears;
  };
  for (const Case& c :
       {Case{"off", 0, false}, Case{"the main device itself", s.a, false}, Case{"Test Sink B", s.b, true}}) {
    SCOPED_TRACE(std::string("monitor ") + c.what);
    ASSERT_TRUE(B().MARABEL_SetMonitor(c.monitor)) << B().BASS_ErrorGetCode();
    ASSERT_TRUE(B().BASS_Init(s.a, 44100, 0, nullptr, nullptr)) << B().BASS_ErrorGetCode();
    std::vector<SinkRecording> rec;
    for (const char* n : {"sinkA", "sinkB", "sinkC"}) rec.emplace_back(n, 2.0);
    for (auto& r : rec) ASSERT_TRUE(r.Flowing()) << "parec does not record (is it installed?)";
    Sleep(300);
    HSTREAM h = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
    ASSERT_NE(h, 0u);
    PlayToEnd(h);
    Sleep(300);
    EXPECT_TRUE(B().BASS_Free());
    const bool hears[3] = {true, c.b_hears, false};
    for (int k = 0; k < 3; ++k) {
      auto track = LevelTrack(rec[k].Take().left, 1000);
      ASSERT_GT(track.size(), 20u) << "recording " << k << " too short";
      double peak = *std::max_element(track.begin(), track.end());
      if (!hears[k]) {
        EXPECT_LT(peak, 0.01) << "sink "
                              << "ABC"[k] << " heard the tone:" << Describe(track);
        continue;
      }
      std::vector<double> loud(track.begin(), track.end());
      std::sort(loud.begin(), loud.end(), std::greater<double>());
      EXPECT_NEAR(loud[3], 0.4, 0.04) << "sink "
                                      << "ABC"[k] << ":" << Describe(track);  // a played-twice tone would be 0.8
      size_t heard = static_cast<size_t>(std::count_if(track.begin(), track.end(), [](double v) { return v > 0.2; }));
      EXPECT_GE(heard, 6u) << "sink "
                           << "ABC"[k] << " heard less than 300 ms:" << Describe(track);
      EXPECT_LE(heard, 10u) << "sink "
                            << "ABC"[k] << " heard the tone longer than it lasts:" << Describe(track);
    }
  }
  EXPECT_TRUE(B().MARABEL_SetMonitor(0));
}

// Capture endpoints are listed by name, numbered from 1 in name order, the same on every call, enabled,
// and BASS_ERROR_DEVICE right after the last.
TEST(BassMonitorMic, CaptureDevicesAreListedByName) {
  NEED_SINKS(s);
  RunInFreshProcess("DISABLED_CaptureDevicesListed", true, {});
}

TEST(BassMonitorMic, DISABLED_CaptureDevicesListed) {
  std::vector<std::string> names;
  BASS_DEVICEINFO info = {};
  for (DWORD n = 1; n <= 64 && B().MARABEL_RecordGetDeviceInfo(n, &info); ++n) {
    ASSERT_NE(info.name, nullptr);
    names.push_back(info.name);
    EXPECT_TRUE(info.flags & BASS_DEVICE_ENABLED) << info.name;
  }
  EXPECT_FALSE(B().MARABEL_RecordGetDeviceInfo(static_cast<DWORD>(names.size() + 1), &info));
  EXPECT_EQ(B().BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  for (const char* want : {kMicName, "Monitor of Test Sink A", "Monitor of Test Sink C"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want << " is not listed";
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << "not in name order";
  for (int again = 0; again < 3; ++again)
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_TRUE(B().MARABEL_RecordGetDeviceInfo(static_cast<DWORD>(i + 1), &info));
      EXPECT_EQ(names[i], info.name) << "number " << i + 1 << " changed";
    }
}

// The microphone's 440 Hz is mixed at its level into the main sink, under a 1 kHz tone that keeps its own
// level, and never reaches the monitor; turned off, it is gone from the main sink.
TEST(BassMonitorMic, TheMicrophoneReachesTheMainSinkUnderAStreamAndNeverTheMonitor) {
  NEED_SINKS(s);
  RunInFreshProcess("DISABLED_MicrophoneMixedIntoTheMainOutput", true, {});
}

TEST(BassMonitorMic, DISABLED_MicrophoneMixedIntoTheMainOutput) {
  NEED_SINKS(s);
  int mic = DeviceNumber(kMicName, true);
  ASSERT_NE(mic, 0) << kMicName << " is not listed";
  ASSERT_TRUE(B().MARABEL_SetMonitor(s.b)) << B().BASS_ErrorGetCode();
  ASSERT_TRUE(B().MARABEL_SetMic(mic)) << B().BASS_ErrorGetCode();
  EXPECT_EQ(B().MARABEL_GetMic(), static_cast<DWORD>(mic));
  ASSERT_TRUE(B().BASS_Init(s.a, 44100, 0, nullptr, nullptr)) << B().BASS_ErrorGetCode();
  SinkRecording main_rec("sinkA", 4.0), monitor_rec("sinkB", 4.0);
  ASSERT_TRUE(main_rec.Flowing() && monitor_rec.Flowing());
  Sleep(800);
  auto wav = Tone(1000, 0.25, 1.0);
  HSTREAM h = B().BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
  ASSERT_NE(h, 0u);
  PlayToEnd(h);
  Sleep(300);
  ASSERT_TRUE(B().MARABEL_SetMic(0));
  Sleep(800);
  EXPECT_TRUE(B().BASS_Free());
  EXPECT_TRUE(B().MARABEL_SetMonitor(0));

  auto main_left = main_rec.Take().left;
  auto main_tone = Track(main_left, 1000), main_mic = Track(main_left, kMicHz);
  Stereo monitor = monitor_rec.Take();
  auto monitor_tone = Track(monitor.left, 1000), monitor_mic = Track(monitor.left, kMicHz);
  auto monitor_mic_right = Track(monitor.right, kMicHz);
  monitor_mic.insert(monitor_mic.end(), monitor_mic_right.begin(), monitor_mic_right.end());
  ASSERT_GT(main_tone.size(), 40u);
  // Windows wholly inside the tone (their neighbours sound too), and windows of the microphone alone.
  size_t under = 0, alone = 0;
  for (size_t w = 1; w + 1 < main_tone.size(); ++w) {
    if (main_tone[w - 1] > 0.2 && main_tone[w] > 0.2 && main_tone[w + 1] > 0.2) {
      ++under;
      EXPECT_NEAR(main_tone[w], 0.25, 0.03) << "the tone's level changed at " << w * 50 << " ms";
      EXPECT_NEAR(main_mic[w], kMicLevel, 0.08) << "no microphone under the tone at " << w * 50 << " ms";
    } else if (main_tone[w] < 0.01 && main_mic[w] > kMicLevel * 0.5) {
      ++alone;
    }
  }
  EXPECT_GE(under, 14u) << "the tone:" << Describe(main_tone);
  EXPECT_GE(alone, 5u) << "the microphone alone before the tone:" << Describe(main_mic);
  EXPECT_LT(main_mic.back(), 0.01) << "the microphone still plays after it was turned off:" << Describe(main_mic);
  EXPECT_LT(*std::max_element(monitor_mic.begin(), monitor_mic.end()), 0.01)
      << "the microphone reached the monitor:" << Describe(monitor_mic);
  EXPECT_GT(*std::max_element(monitor_tone.begin(), monitor_tone.end()), 0.2) << "the monitor did not play the tone";
}

}  // namespace
