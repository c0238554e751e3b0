// The monitor output and the microphone mixed into the main output: their devices, threads and rings.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/backend.h"
#include "core/drift_resampler.h"

namespace bass {

struct SidePlatform {
  const BackendOps* output = nullptr;  // the monitor's backend
  const CaptureOps* capture = nullptr;
  double (*now)() = nullptr;  // seconds, monotonic; nullptr: the steady clock
};

// The main output's render thread hands every block of the streams' mix to the monitor through a ring;
// the monitor's own thread plays it through a drift-correcting resampler. A capture thread writes the
// microphone into another ring that the main render drains the same way. Callers serialise the control
// calls (the engine's device mutex); OnMainBlock comes from the main render thread.
class SideChannels {
 public:
  SideChannels();
  SideChannels(const SideChannels&) = delete;
  SideChannels& operator=(const SideChannels&) = delete;
  ~SideChannels();

  // The chosen endpoints (nullptr: off); they act at once while an output runs, else at Start.
  void SetMonitor(const OutputDevice* endpoint);
  void SetMic(const OutputDevice* endpoint);
  // The main output was opened, or opened again, on `main_id` (empty: the null device) at `main_rate`.
  void Start(const SidePlatform& platform, uint32_t main_rate, const std::wstring& main_id);
  void Stop();  // the main output is closed
  // Before a play: opens the chosen monitor again when it failed or went away and is back.
  void EnsureMonitor();
  // Main render thread: `streams` (the streams' mix, clamped) goes to the monitor; the microphone is
  // added into `out`. Returns whether a microphone is chosen or a monitor is open: the main output then
  // keeps running, and so does the monitor, so that a play starts on two devices already in step
  // (two devices woken apart start their streams at moments that differ by tens of milliseconds).
  bool OnMainBlock(const float* streams, float* out, uint32_t frames);
  // Main render thread, before each write: the frames the main output keeps queued, given what it keeps
  // by default (`buffer_frames`, which rides out a late wake-up best) and its period. While the microphone
  // passes through, two periods, so the voice is not held back a third period behind the effects' safety
  // margin. While a monitor is open, as long again as the monitor's ring holds a frame back, so the
  // monitor can keep as much queued as the main output would alone and still leave in step with it.
  uint32_t MainQueue(uint32_t buffer_frames, uint32_t period_frames);

  // Test access: the microphone's resampler state.
  struct MicStats {
    bool open = false;
    size_t ring_fill = 0, target = 0;
    uint64_t underruns = 0;
    double ratio = 1.0;
  };
  MicStats mic_stats();

 private:
  struct MonitorLink;
  struct MicLink;

  void EnsureMonitorLocked();
  void CloseMonitorLocked();
  void ReopenMic(std::unique_lock<std::mutex>& lock);
  void CloseMicLocked();
  void StopMicThread();
  void MicLoop();
  static bool RenderMonitor(void* ctx, float* stereo, uint32_t frames);
  static void MonitorLost(void* ctx);
  static uint32_t MonitorQueue(void* ctx, uint32_t buffer_frames, uint32_t period_frames);
  static void DeliverMic(void* ctx, const float* stereo, uint32_t frames, double age);
  static void MicLost(void* ctx);

  std::mutex ctl_m_;  // everything below but the live part; taken before live_m_
  std::condition_variable mic_cv_;
  bool started_ = false;
  SidePlatform platform_;
  uint32_t main_rate_ = 0;
  std::wstring main_id_;
  bool monitor_chosen_ = false, mic_chosen_ = false;
  OutputDevice monitor_endpoint_, mic_endpoint_;
  std::unique_ptr<MonitorLink> monitor_;
  void* monitor_backend_ = nullptr;
  std::unique_ptr<MicLink> mic_;
  void* mic_backend_ = nullptr;
  bool mic_quit_ = false;
  std::thread mic_thread_;

  std::mutex live_m_;  // what the main render uses
  MonitorLink* monitor_live_ = nullptr;
  MicLink* mic_live_ = nullptr;
  std::unique_ptr<DriftResampler> mic_resampler_;
  bool mic_live_chosen_ = false;
  std::vector<float> scratch_;
  std::atomic<uint32_t> main_queue_{0};    // frames the main output queued after its last write (0: none yet)
  std::atomic<uint32_t> monitor_hold_{0};  // the open monitor's ring hold, in main output frames
};

}  // namespace bass
