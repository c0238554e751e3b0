// What the Wine tests reach of the Linux side: shell commands, a scratch folder, recordings of a test
// sink, and the audio library under test.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// A Linux command line through /bin/sh; Wine starts Unix programs but hands back no process handle, so
// callers wait for the files the command writes. False when it could not be started.
bool RunShell(const std::string& script);
// Runs the command and waits until it has ended; `output` (if given) receives what it printed. False when
// it could not be started or did not end within `timeout_ms`.
bool RunShellAndWait(const std::string& script, std::string* output, DWORD timeout_ms = 10000);

// This test process's own Linux folder under /tmp, made at the first call.
std::string UnixScratch();
// The whole file at a Linux path, empty when it cannot be read.
std::string ReadUnixFile(const std::string& unix_path);

struct Stereo {
  std::vector<float> left, right;
};

// Records a sink's monitor with parec for a fixed time (s16le stereo 48 kHz) into the scratch folder.
class SinkRecording {
 public:
  SinkRecording(const std::string& sink, double seconds);
  // True once parec writes (it writes silence as soon as it records); waits up to 5 s.
  bool Flowing() const;
  // Waits for the recording to end; both channels as floats in [-1, 1].
  Stereo Take() const;

 private:
  std::string path_;
  double seconds_;
  DWORD started_ = 0;
  bool ok_ = false;
};

// bass.dll: the one BASS_DLL names, else the one beside the test, else the build tree's; null when none loads.
HMODULE LoadTestBass();
