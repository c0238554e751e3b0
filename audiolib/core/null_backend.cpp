// The null device: a thread that mixes in real time into memory while something plays, idle otherwise.
#include "core/null_backend.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audiolib/bass.h"
#include "core/backend.h"

namespace bass {
namespace {

// A thread sleeps until Wake, then calls the target's render once per 10 ms deadline and discards
// the samples. With g_manual set at opening no thread is started, and NullRender pulls the mix
// instead. The mutex in each state covers its woken and quit flags, while g_null_mutex covers the
// mode and the state that NullRender uses.
struct NullState {
  RenderTarget target;
  uint32_t rate;
  std::mutex m;
  std::condition_variable cv;
  bool woken = false, quit = false;
  std::thread thread;
};

std::mutex g_null_mutex;  // guards g_manual and g_open
bool g_manual = false;
NullState* g_open = nullptr;

void Run(NullState* s) {
  const uint32_t period = s->rate / 100;  // 10 ms
  std::vector<float> block(period * 2);
  std::unique_lock<std::mutex> lock(s->m);
  while (!s->quit) {
    s->cv.wait(lock, [s] { return s->woken || s->quit; });
    s->woken = false;
    auto next = std::chrono::steady_clock::now();
    while (!s->quit) {
      lock.unlock();
      // The lock is dropped while rendering so that Wake and Close can set their flags meanwhile.
      bool active = s->target.render(s->target.ctx, block.data(), period);
      lock.lock();
      // A wake that came during an inactive render earns another render at the next deadline
      // instead of a return to idle.
      if (!active && !s->woken) break;
      s->woken = false;
      // Deadlines advance from the previous one, not from the current time, so a late render
      // shortens the next sleep and the average pace holds.
      next += std::chrono::milliseconds(10);
      s->cv.wait_until(lock, next, [s] { return s->quit; });
    }
  }
}

void* Open(const OutputDevice*, uint32_t freq, RenderTarget target, uint32_t* rate, int* error) {
  auto* s = new NullState{target, freq >= 8000 && freq <= 192000 ? freq : 48000, {}, {}, false, false, {}};
  *rate = s->rate;
  std::lock_guard<std::mutex> g(g_null_mutex);
  if (!g_manual) s->thread = std::thread(Run, s);
  g_open = s;
  *error = BASS_OK;
  return s;
}

void Wake(void* state) {
  auto* s = static_cast<NullState*>(state);
  std::lock_guard<std::mutex> lock(s->m);
  s->woken = true;
  s->cv.notify_one();
}

void Close(void* state) {
  auto* s = static_cast<NullState*>(state);
  {
    // Taking this mutex waits out a NullRender in progress; with the join below, neither renderer
    // still uses the state when it is deleted.
    std::lock_guard<std::mutex> g(g_null_mutex);
    if (g_open == s) g_open = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(s->m);
    s->quit = true;
    s->cv.notify_one();
  }
  if (s->thread.joinable()) s->thread.join();
  delete s;
}

bool Alive(void*) { return true; }

bool Clocked(void* state) { return static_cast<NullState*>(state)->thread.joinable(); }

const BackendOps kNullOps = {"null", Open, Wake, Close, Alive, Clocked};

}  // namespace

const BackendOps* NullBackend() { return &kNullOps; }

void NullSetManual(bool manual) {
  std::lock_guard<std::mutex> g(g_null_mutex);
  g_manual = manual;
}

bool NullRender(size_t frames, std::vector<float>* out) {
  std::lock_guard<std::mutex> g(g_null_mutex);
  if (!g_open) return false;
  size_t at = out->size();
  out->resize(at + frames * 2);
  g_open->target.render(g_open->target.ctx, out->data() + at, static_cast<uint32_t>(frames));
  return true;
}

}  // namespace bass
