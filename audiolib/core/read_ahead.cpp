// Decoding ahead on a worker thread: the opening, the ring, seeks handed to the worker, and the end of the data.
#include "core/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "audiolib/bass.h"
#include "core/backend.h"

namespace bass {
namespace {

constexpr size_t kChunk = 4096;
// Decoded before the stream is handed out (the worker has this long to get going); kept small, since it
// is paid on every play.
constexpr size_t kPrefill = 4096;
// A stream whose file was rewritten under it ends with its last frames ramped to silence over this long.
constexpr uint32_t kEndRampMs = 5;

// What the decoder and its worker share. The last of the two to let go frees it, so a worker stuck in a
// read outlives the decoder that was freed.
struct Ahead {
  std::mutex m;
  std::condition_variable space, data;     // the worker waits on `space`; readers and the opener on `data`
  bool open_done = false, opened = false;  // the opener returned, and gave a decoder
  int open_error = BASS_OK;
  bool quit = false;                    // the decoder was destroyed, or the opening given up
  bool busy = true;                     // the worker is inside the inner decoder (opening, reading or seeking)
  std::atomic<uint64_t> file_reads{0};  // reads from the file while opening

  uint32_t rate = 0, channels = 0;
  std::atomic<uint64_t> length{0};
  const char* id3v1 = nullptr;
  size_t capacity = 0;
  std::unique_ptr<float[]> ring;  // not zeroed: only stored frames are read
  size_t head = 0, count = 0;     // frames ready in ring, from head
  uint64_t read_pos = 0;          // frame of the stream at head
  uint64_t fill_pos = 0;          // inner position of the next frame the worker stores
  bool finished = false;          // the inner decoder has nothing after the ring's last frame
  bool seek_pending = false;
  uint64_t seek_to = 0, generation = 0;

  // Under m: appends decoded frames; fewer than asked means the inner decoder reached its end.
  void Store(const float* frames, size_t got, size_t asked, bool source_changed) {
    size_t tail = (head + count) % capacity;
    for (size_t i = 0; i < got; ++i) {
      std::copy_n(frames + i * channels, channels, &ring[tail * channels]);
      tail = (tail + 1) % capacity;
    }
    count += got;
    fill_pos += got;
    if (got < asked) {
      finished = true;
      if (fill_pos < length.load()) length.store(fill_pos);
      if (source_changed) RampOutTail();
    }
  }

  // Under m: the frames not read yet end in a ramp to silence, not mid-waveform.
  void RampOutTail() {
    const size_t n = std::min<size_t>(count, std::max<size_t>(1, static_cast<size_t>(rate) * kEndRampMs / 1000));
    size_t at = (head + count - n) % capacity;
    for (size_t i = 0; i < n; ++i) {
      const float gain = static_cast<float>(n - 1 - i) / static_cast<float>(n);
      for (uint32_t c = 0; c < channels; ++c) ring[at * channels + c] *= gain;
      at = (at + 1) % capacity;
    }
  }
};

// The worker's loop once the inner decoder is open; returns on quit, with `lock` held.
void FillAhead(Ahead& a, std::unique_lock<std::mutex>& lock, Decoder& inner) {
  std::vector<float> chunk(kChunk * a.channels);
  for (;;) {
    a.space.wait(lock, [&a] { return a.quit || a.seek_pending || (!a.finished && a.count < a.capacity); });
    if (a.quit) return;
    const uint64_t generation = a.generation;
    a.busy = true;
    if (a.seek_pending) {
      a.seek_pending = false;
      const uint64_t target = a.seek_to;
      lock.unlock();
      const bool ok = inner.seek(target);
      lock.lock();
      a.busy = false;
      if (generation != a.generation) continue;  // another seek came meanwhile
      a.fill_pos = target;
      if (!ok) {
        a.finished = true;
        a.length.store(std::min(a.length.load(), target));
        a.data.notify_all();
      }
      continue;
    }
    const size_t want = std::min(kChunk, a.capacity - a.count);
    lock.unlock();
    const size_t got = inner.read(chunk.data(), want);
    const bool changed = got < want && inner.source_changed();
    lock.lock();
    a.busy = false;
    if (generation != a.generation) continue;  // decoded before a seek: dropped
    a.Store(chunk.data(), got, want, changed);
    a.data.notify_all();
  }
}

// The first frames of a newly opened inner decoder, decoded before its stream is handed out.
struct FirstFrames {
  std::unique_ptr<float[]> ring;
  std::vector<float> frames;
  size_t capacity = 0, asked = 0, got = 0;
};

FirstFrames DecodeFirstFrames(Decoder& inner, size_t buffer_frames) {
  FirstFrames f;
  f.capacity = std::max(buffer_frames, kChunk);
  f.ring.reset(new float[f.capacity * inner.channels()]);
  f.asked = std::min(f.capacity, kPrefill);
  f.frames.resize(f.asked * inner.channels());
  f.got = inner.read(f.frames.data(), f.asked);
  return f;
}

// Under a.m: the opening is done, with the inner decoder's format and its first frames.
void Publish(Ahead& a, Decoder& inner, FirstFrames& f) {
  a.busy = false;
  a.open_done = true;
  a.opened = true;
  a.rate = inner.rate();
  a.channels = inner.channels();
  a.length.store(inner.length_frames());
  a.id3v1 = inner.id3v1();
  a.capacity = f.capacity;
  a.ring = std::move(f.ring);
  a.Store(f.frames.data(), f.got, f.asked, f.got < f.asked && inner.source_changed());
}

// The worker: opens, decodes the first frames, hands them over, then keeps the ring full. The inner
// decoder (and with it the file) is closed on this thread.
void Work(std::shared_ptr<Ahead> a, DecoderOpener open, size_t buffer_frames) {
  platform::RaiseDecodingThreadPriority();
  std::unique_ptr<Decoder> inner;
  SetFileProgressCounter(&a->file_reads);
  try {
    int error = BASS_OK;
    inner = open(&error);
    FirstFrames first;
    if (inner) first = DecodeFirstFrames(*inner, buffer_frames);
    SetFileProgressCounter(nullptr);
    std::unique_lock<std::mutex> lock(a->m);
    if (inner) {
      Publish(*a, *inner, first);
    } else {
      a->busy = false;
      a->open_done = true;
      a->open_error = error ? error : BASS_ERROR_UNKNOWN;
    }
    a->data.notify_all();
    if (inner) FillAhead(*a, lock, *inner);
  } catch (...) {
    SetFileProgressCounter(nullptr);
    std::lock_guard<std::mutex> lock(a->m);
    a->busy = false;
    if (!a->open_done) a->open_error = BASS_ERROR_MEM;
    a->open_done = a->finished = true;
    a->data.notify_all();
  }
  inner.reset();
}

// The worker of a decoder opened by the caller: keeps the ring full.
void KeepAhead(std::shared_ptr<Ahead> a, std::unique_ptr<Decoder> inner) {
  platform::RaiseDecodingThreadPriority();
  try {
    std::unique_lock<std::mutex> lock(a->m);
    FillAhead(*a, lock, *inner);
  } catch (...) {
    std::lock_guard<std::mutex> lock(a->m);
    a->busy = false;
    a->finished = true;
    a->data.notify_all();
  }
  inner.reset();
}

class ReadAheadDecoder final : public Decoder {
 public:
  ReadAheadDecoder(std::shared_ptr<Ahead> a, std::thread worker)
      : a_(std::move(a)), worker_(std::move(worker)), rate_(a_->rate), channels_(a_->channels), id3v1_(a_->id3v1) {}
  // A worker inside a read is not waited for: it sees `quit` when the read returns.
  ~ReadAheadDecoder() override {
    bool busy;
    {
      std::lock_guard<std::mutex> lock(a_->m);
      a_->quit = true;
      busy = a_->busy;
    }
    a_->space.notify_all();
    a_->data.notify_all();
    if (busy)
      worker_.detach();
    else
      worker_.join();
  }

  uint32_t rate() const override { return rate_; }
  uint32_t channels() const override { return channels_; }
  uint64_t length_frames() const override { return a_->length.load(); }
  const char* id3v1() const override { return id3v1_; }

  bool ready() override {
    std::lock_guard<std::mutex> lock(a_->m);
    return a_->count > 0 || a_->finished;
  }

  // Copies what the ring holds and never waits: frames the worker has not delivered yet (a stalled
  // file) are silence.
  size_t read(float* out, size_t frames) override {
    Ahead& a = *a_;
    std::unique_lock<std::mutex> lock(a.m);
    size_t done = 0;
    while (done < frames && a.count > 0) {
      const size_t n = std::min({frames - done, a.count, a.capacity - a.head});
      std::copy_n(&a.ring[a.head * channels_], n * channels_, out + done * channels_);
      a.head = (a.head + n) % a.capacity;
      a.count -= n;
      done += n;
      a.read_pos += n;
    }
    const bool underrun = done < frames && !a.finished;
    // The worker tops the ring up whenever a chunk fits: a worker that is late (a loaded machine)
    // then has most of the ring before the stream falls silent.
    const bool wake = a.count + kChunk <= a.capacity && !a.finished;
    lock.unlock();
    if (underrun) {
      std::fill(out + done * channels_, out + frames * channels_, 0.0f);
      done = frames;
    }
    if (wake) a.space.notify_one();
    return done;
  }

  // The ring is dropped and the worker seeks the inner decoder; until its first frames the stream waits.
  bool seek(uint64_t frame) override {
    Ahead& a = *a_;
    if (frame > a.length.load()) return false;
    {
      std::lock_guard<std::mutex> lock(a.m);
      if (frame == a.read_pos && !a.seek_pending) return true;
      ++a.generation;
      a.seek_pending = true;
      a.seek_to = frame;
      a.read_pos = frame;
      a.head = a.count = 0;
      a.finished = false;
    }
    a.space.notify_one();
    return true;
  }

  const std::shared_ptr<Ahead>& shared() const { return a_; }

 private:
  std::shared_ptr<Ahead> a_;
  std::thread worker_;
  const uint32_t rate_, channels_;
  const char* const id3v1_;
};

}  // namespace

std::unique_ptr<Decoder> DecodeAhead(DecoderOpener open, int* error, std::chrono::milliseconds open_limit,
                                     size_t buffer_frames) {
  auto a = std::make_shared<Ahead>();
  std::thread worker(Work, a, std::move(open), buffer_frames);
  // Given up when no read from the file came back for `open_limit` (a file that does not answer), not
  // when a busy machine makes a file that answers slow to open; even so, at most kOpenCap in all.
  constexpr auto kOpenCap = std::chrono::seconds(3);
  const auto cap = std::chrono::steady_clock::now() + kOpenCap;
  uint64_t reads = a->file_reads.load();
  std::unique_lock<std::mutex> lock(a->m);
  while (!a->data.wait_for(lock, open_limit, [&a] { return a->open_done; })) {
    const uint64_t now_reads = a->file_reads.load();
    if (now_reads != reads && std::chrono::steady_clock::now() < cap) {
      reads = now_reads;
      continue;
    }
    a->quit = true;  // the worker ends once the opening returns, and frees what it opened
    lock.unlock();
    worker.detach();
    *error = BASS_ERROR_TIMEOUT;
    return nullptr;
  }
  if (!a->opened) {
    *error = a->open_error;
    lock.unlock();
    worker.join();
    return nullptr;
  }
  lock.unlock();
  *error = BASS_OK;
  return std::make_unique<ReadAheadDecoder>(std::move(a), std::move(worker));
}

std::unique_ptr<Decoder> DecodeAheadOpened(std::unique_ptr<Decoder> inner, size_t buffer_frames) {
  auto a = std::make_shared<Ahead>();
  FirstFrames first = DecodeFirstFrames(*inner, buffer_frames);
  {
    std::lock_guard<std::mutex> lock(a->m);
    Publish(*a, *inner, first);
  }
  std::thread worker(KeepAhead, a, std::move(inner));
  return std::make_unique<ReadAheadDecoder>(std::move(a), std::move(worker));
}

std::function<void()> WaitForFramesAfterSeek(Decoder& decoder, std::chrono::milliseconds limit) {
  auto* ahead = dynamic_cast<ReadAheadDecoder*>(&decoder);
  if (!ahead) return {};
  std::shared_ptr<Ahead> a = ahead->shared();
  return [a, limit] {
    std::unique_lock<std::mutex> lock(a->m);
    a->data.wait_for(lock, limit, [&a] { return a->count > 0 || a->finished || a->quit; });
  };
}

}  // namespace bass
