// The monitor output and the microphone pass-through: opening, losing and reopening their devices.
#include "core/side_channels.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "audiolib/bass.h"

namespace bass {

namespace {
// Fill held back in each ring: enough for the jitter between two threads woken by different clocks,
// growing (up to the maximum) each time the ring runs dry.
constexpr uint32_t kMonitorTargetMs = 2, kMonitorMaxTargetMs = 20;
// A monitor that fell this far behind (its thread stalled, and the device already played a gap) skips
// back into step at once: drawn back by the ratio, it would stay audibly late for seconds.
constexpr uint32_t kMonitorCatchUpMs = 5;
constexpr uint32_t kMicTargetMs = 2, kMicMaxTargetMs = 40;
constexpr auto kMicRetry = std::chrono::milliseconds(500);  // a lost microphone is looked for this often
constexpr auto kMicCheck = std::chrono::seconds(1);         // and an open one checked this often
constexpr double kAgeFloorRise = 0.001;                     // seconds a second: how fast the least packet age forgets

size_t Frames(uint32_t rate, uint32_t ms) { return static_cast<size_t>(rate) * ms / 1000; }

// The least an output keeps queued when it keeps less than its buffer: two of its periods.
uint32_t TwoPeriods(uint32_t buffer_frames, uint32_t period_frames) {
  return std::min(buffer_frames, 2 * period_frames);
}

double SteadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

struct SideChannels::MonitorLink {
  MonitorLink(uint32_t main, double (*clock)(), const std::atomic<uint32_t>* queue, std::atomic<uint32_t>* held)
      : main_rate(main), now(clock), main_queue(queue), hold(held), ring(main / 2) {}
  uint32_t main_rate;
  double (*now)();
  const std::atomic<uint32_t>* main_queue;
  std::atomic<uint32_t>* hold;  // what the ring holds a frame back, in main output frames (the monitor thread's figure)
  FrameRing ring;
  std::atomic<uint32_t> rate{0};              // the monitor's, known once it is open
  std::unique_ptr<DriftResampler> resampler;  // the monitor thread's, made at its first block
  const BackendOps* ops = nullptr;
  void* backend = nullptr;
  std::mutex m;      // guards idle (with the push that tests it)
  bool idle = true;  // not woken yet: the first push wakes it, then it keeps running
  std::atomic<bool> lost{false};

  DriftResampler* Resampler() {  // the monitor thread's; nullptr until the monitor's rate is known
    uint32_t out = rate;
    if (!resampler && out)
      resampler = std::make_unique<DriftResampler>(main_rate, out, Frames(main_rate, kMonitorTargetMs),
                                                   Frames(main_rate, kMonitorMaxTargetMs), false,
                                                   Frames(main_rate, kMonitorCatchUpMs));
    return resampler.get();
  }
};

struct SideChannels::MicLink {
  MicLink(SideChannels* o, double (*clock)()) : owner(o), now(clock), ring(48000) {}
  SideChannels* owner;
  double (*now)();
  FrameRing ring;
  std::atomic<bool> lost{false};
  // The least packet age seen lately, which rises slowly so that it follows a capture client whose
  // own delay grows: what a packet's age has beyond it is how late the capture thread took it.
  double least_age = 0.0, least_at = -1.0;
};

SideChannels::SideChannels() = default;
SideChannels::~SideChannels() { Stop(); }

bool SideChannels::RenderMonitor(void* ctx, float* stereo, uint32_t frames) {
  auto* link = static_cast<MonitorLink*>(ctx);
  if (DriftResampler* resampler = link->Resampler())
    resampler->Render(link->ring, stereo, frames, link->now());
  else
    std::fill(stereo, stereo + 2 * static_cast<size_t>(frames), 0.0f);
  return true;
}

void SideChannels::MonitorLost(void* ctx) { static_cast<MonitorLink*>(ctx)->lost = true; }

// The monitor queues less than the main output by as long as its ring holds a frame back, so a frame
// leaves both devices together: the main output plays a frame after its queue, the monitor after the
// ring's hold and its own queue. The main output queues that hold on top of what it keeps anyway (see
// MainQueue), so the monitor keeps as much as the main output would alone: a hold that grew on a busy
// machine (the ring ran dry) no longer leaves the monitor at its floor and late. Never under two periods of
// its own, which keeps its wake-ups as safe as the main output's.
uint32_t SideChannels::MonitorQueue(void* ctx, uint32_t buffer_frames, uint32_t period_frames) {
  auto* link = static_cast<MonitorLink*>(ctx);
  DriftResampler* resampler = link->Resampler();
  if (!resampler) return buffer_frames;
  const double held = resampler->HeldSeconds(link->ring, link->now());
  *link->hold = static_cast<uint32_t>(std::lround(held * link->main_rate));
  const uint32_t main_queue = *link->main_queue;
  if (!main_queue) return buffer_frames;
  const double ahead = static_cast<double>(main_queue) / link->main_rate - held;
  const double frames = std::floor(ahead * link->rate + 0.5);
  const uint32_t least = TwoPeriods(buffer_frames, period_frames);
  return frames <= least ? least : frames >= buffer_frames ? buffer_frames : static_cast<uint32_t>(frames);
}

uint32_t SideChannels::MainQueue(uint32_t buffer_frames, uint32_t period_frames) {
  bool mic, monitor;
  {
    std::lock_guard<std::mutex> lock(live_m_);
    mic = mic_live_chosen_;
    monitor = monitor_live_ && !monitor_live_->lost;
  }
  const uint32_t queue =
      (mic ? TwoPeriods(buffer_frames, period_frames) : buffer_frames) + (monitor ? monitor_hold_.load() : 0);
  main_queue_ = queue;
  return queue;
}

void SideChannels::DeliverMic(void* ctx, const float* stereo, uint32_t frames, double age) {
  auto* link = static_cast<MicLink*>(ctx);
  const double now = link->now();
  double least = link->least_at < 0 ? age : link->least_age + kAgeFloorRise * (now - link->least_at);
  least = std::min(least, age);
  link->least_age = least;
  link->least_at = now;
  // Stamped with when the frames came in, not with when this thread got to them.
  link->ring.Push(stereo, frames, now - (age - least));
}

void SideChannels::MicLost(void* ctx) {
  auto* link = static_cast<MicLink*>(ctx);
  SideChannels* owner = link->owner;  // read first: once `lost` is seen the link may be closed and freed
  link->lost = true;
  owner->mic_cv_.notify_all();
}

bool SideChannels::OnMainBlock(const float* streams, float* out, uint32_t frames) {
  std::lock_guard<std::mutex> lock(live_m_);
  if (MonitorLink* link = monitor_live_) {
    std::lock_guard<std::mutex> idle_lock(link->m);
    link->ring.Push(streams, frames, link->now());
    if (link->idle) {
      link->idle = false;
      link->ops->wake(link->backend);
    }
  }
  if (mic_live_ && mic_resampler_) {
    scratch_.resize(static_cast<size_t>(frames) * 2);
    mic_resampler_->Render(mic_live_->ring, scratch_.data(), frames, mic_live_->now());
    for (size_t i = 0; i < scratch_.size(); ++i) out[i] += scratch_[i];
  }
  return mic_live_chosen_ || (monitor_live_ && !monitor_live_->lost);
}

void SideChannels::CloseMonitorLocked() {
  if (!monitor_) return;
  {
    std::lock_guard<std::mutex> lock(live_m_);
    monitor_live_ = nullptr;
  }
  if (monitor_backend_) monitor_->ops->close(monitor_backend_);
  monitor_backend_ = nullptr;
  monitor_.reset();
}

void SideChannels::EnsureMonitorLocked() {
  // The endpoint of the main output already plays everything once.
  if (!started_ || !monitor_chosen_ || !platform_.output || monitor_endpoint_.id == main_id_) {
    CloseMonitorLocked();
    return;
  }
  if (monitor_ && !monitor_->lost && monitor_->ops->alive(monitor_backend_)) return;
  CloseMonitorLocked();
  monitor_hold_ = 0;
  auto link = std::make_unique<MonitorLink>(main_rate_, platform_.now, &main_queue_, &monitor_hold_);
  uint32_t rate = 0;
  int error = BASS_OK;
  void* backend =
      platform_.output->open(&monitor_endpoint_, main_rate_,
                             RenderTarget{link.get(), RenderMonitor, MonitorLost, MonitorQueue}, &rate, &error);
  if (!backend) return;
  link->rate = rate;
  link->ops = platform_.output;
  link->backend = backend;
  monitor_ = std::move(link);
  monitor_backend_ = backend;
  std::lock_guard<std::mutex> lock(live_m_);
  monitor_live_ = monitor_.get();
}

void SideChannels::CloseMicLocked() {
  if (!mic_) return;
  {
    std::lock_guard<std::mutex> lock(live_m_);
    mic_live_ = nullptr;
    mic_resampler_.reset();
  }
  if (mic_backend_) platform_.capture->close(mic_backend_);
  mic_backend_ = nullptr;
  mic_.reset();
}

// On the microphone's thread, with `lock` on ctl_m_: closes the capture and opens the chosen endpoint
// again. The devices are closed and opened without the lock, which a play or BASS_Free may need, and the
// endpoint is opened by its id: the capture endpoints are never listed while the output plays (under
// Wine that disturbs it); an endpoint that is gone simply fails to open until it is back.
void SideChannels::ReopenMic(std::unique_lock<std::mutex>& lock) {
  std::unique_ptr<MicLink> old = std::move(mic_);
  void* old_backend = mic_backend_;
  mic_backend_ = nullptr;
  {
    std::lock_guard<std::mutex> live(live_m_);
    mic_live_ = nullptr;
    mic_resampler_.reset();
  }
  const CaptureOps* capture = platform_.capture;
  const OutputDevice endpoint = mic_endpoint_;
  const uint32_t main_rate = main_rate_;
  auto link = std::make_unique<MicLink>(this, platform_.now);
  lock.unlock();
  if (old_backend) capture->close(old_backend);
  old.reset();
  uint32_t rate = 0;
  int error = BASS_OK;
  void* backend = capture->open(endpoint, CaptureTarget{link.get(), DeliverMic, MicLost}, &rate, &error);
  std::unique_ptr<DriftResampler> resampler;
  if (backend)
    resampler = std::make_unique<DriftResampler>(rate, main_rate, Frames(rate, kMicTargetMs),
                                                 Frames(rate, kMicMaxTargetMs), true);
  lock.lock();
  if (!backend) return;
  mic_ = std::move(link);
  mic_backend_ = backend;
  std::lock_guard<std::mutex> live(live_m_);
  mic_live_ = mic_.get();
  mic_resampler_ = std::move(resampler);
}

void SideChannels::MicLoop() {
  std::unique_lock<std::mutex> lock(ctl_m_);
  while (!mic_quit_) {
    if (!mic_ || mic_->lost || !platform_.capture->alive(mic_backend_)) ReopenMic(lock);
    if (mic_quit_) break;
    mic_cv_.wait_for(lock, mic_ ? kMicCheck : kMicRetry, [this] { return mic_quit_ || (mic_ && mic_->lost); });
  }
  CloseMicLocked();
}

void SideChannels::StopMicThread() {
  {
    std::lock_guard<std::mutex> lock(ctl_m_);
    mic_quit_ = true;
  }
  mic_cv_.notify_all();
  if (mic_thread_.joinable()) mic_thread_.join();
  std::lock_guard<std::mutex> lock(ctl_m_);
  mic_quit_ = false;
}

void SideChannels::SetMonitor(const OutputDevice* endpoint) {
  std::lock_guard<std::mutex> lock(ctl_m_);
  bool same = monitor_chosen_ && endpoint && endpoint->id == monitor_endpoint_.id;
  monitor_chosen_ = endpoint != nullptr;
  if (endpoint) monitor_endpoint_ = *endpoint;
  if (!same) CloseMonitorLocked();
  EnsureMonitorLocked();
}

void SideChannels::SetMic(const OutputDevice* endpoint) {
  bool same;
  {
    std::lock_guard<std::mutex> lock(ctl_m_);
    same = mic_chosen_ && endpoint && endpoint->id == mic_endpoint_.id;
    if (same) return;
  }
  StopMicThread();
  std::lock_guard<std::mutex> lock(ctl_m_);
  mic_chosen_ = endpoint != nullptr;
  if (endpoint) mic_endpoint_ = *endpoint;
  {
    std::lock_guard<std::mutex> live(live_m_);
    mic_live_chosen_ = started_ && mic_chosen_;
  }
  if (started_ && mic_chosen_ && platform_.capture) mic_thread_ = std::thread(&SideChannels::MicLoop, this);
}

void SideChannels::Start(const SidePlatform& platform, uint32_t main_rate, const std::wstring& main_id) {
  bool start_mic;
  {
    std::lock_guard<std::mutex> lock(ctl_m_);
    bool rate_changed = started_ && main_rate != main_rate_;
    started_ = true;
    platform_ = platform;
    if (!platform_.now) platform_.now = SteadyNow;
    main_rate_ = main_rate;
    main_id_ = main_id;
    main_queue_ = 0;  // until the output's first write says
    if (rate_changed) CloseMonitorLocked();
    EnsureMonitorLocked();
    {
      std::lock_guard<std::mutex> live(live_m_);
      mic_live_chosen_ = mic_chosen_;
    }
    start_mic = mic_chosen_ && platform_.capture && (rate_changed || !mic_thread_.joinable());
  }
  if (!start_mic) return;
  StopMicThread();  // a capture resampled for the old rate goes; the thread opens it again
  std::lock_guard<std::mutex> lock(ctl_m_);
  mic_thread_ = std::thread(&SideChannels::MicLoop, this);
}

void SideChannels::Stop() {
  StopMicThread();
  std::lock_guard<std::mutex> lock(ctl_m_);
  started_ = false;
  CloseMonitorLocked();
  CloseMicLocked();
  std::lock_guard<std::mutex> live(live_m_);
  mic_live_chosen_ = false;
}

void SideChannels::EnsureMonitor() {
  std::lock_guard<std::mutex> lock(ctl_m_);
  EnsureMonitorLocked();
}

SideChannels::MicStats SideChannels::mic_stats() {
  std::lock_guard<std::mutex> lock(live_m_);
  MicStats s;
  s.open = mic_live_ != nullptr;
  if (mic_live_) s.ring_fill = mic_live_->ring.Fill();
  if (mic_resampler_) {
    s.target = mic_resampler_->target();
    s.underruns = mic_resampler_->underruns();
    s.ratio = mic_resampler_->ratio();
  }
  return s;
}

}  // namespace bass
