// Decoding ahead on a worker thread: the ring, seeks handed to the worker, and the end of the data.
#include "core/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/backend.h"

namespace bass {
namespace {

class ReadAheadDecoder final : public Decoder {
public:
    ReadAheadDecoder(std::unique_ptr<Decoder> inner, size_t buffer_frames)
        : inner_(std::move(inner)), rate_(inner_->rate()), channels_(inner_->channels()),
          length_(inner_->length_frames()), capacity_(std::max<size_t>(buffer_frames, kChunk)),
          ring_(new float[capacity_ * channels_]) {  // not zeroed: only stored frames are read
        const size_t prefill = std::min(capacity_, kPrefill);
        std::vector<float> first(prefill * channels_);
        Store(first.data(), inner_->read(first.data(), prefill), prefill);
        worker_ = std::thread([this] { Work(); });
    }
    ~ReadAheadDecoder() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        space_.notify_one();
        worker_.join();
    }

    uint32_t rate() const override { return rate_; }
    uint32_t channels() const override { return channels_; }
    uint64_t length_frames() const override { return length_.load(); }
    const char* id3v1() const override { return inner_->id3v1(); }

    // Waits for the worker only when the ring ran dry (the start after a seek, or a stalled disk): a wait
    // that lasts too long gives silence instead of holding the mixer.
    size_t read(float* out, size_t frames) override {
        std::unique_lock<std::mutex> lock(m_);
        size_t done = 0;
        while (done < frames) {
            if (count_ == 0) {
                if (finished_) break;
                if (!data_.wait_for(lock, kUnderrunWait, [this] { return count_ > 0 || finished_; })) {
                    std::fill(out + done * channels_, out + frames * channels_, 0.0f);
                    done = frames;
                    break;
                }
                continue;
            }
            size_t n = std::min({frames - done, count_, capacity_ - head_});
            std::copy_n(&ring_[head_ * channels_], n * channels_, out + done * channels_);
            head_ = (head_ + n) % capacity_;
            count_ -= n;
            done += n;
            read_pos_ += n;
        }
        const bool wake = count_ <= capacity_ / 2 && !finished_;
        lock.unlock();
        if (wake) space_.notify_one();
        return done;
    }

    // The ring is dropped and the worker seeks the inner decoder; reads wait for its first frames.
    bool seek(uint64_t frame) override {
        if (frame > length_.load()) return false;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (frame == read_pos_ && !seek_pending_) return true;
            ++generation_;
            seek_pending_ = true;
            seek_to_ = frame;
            read_pos_ = frame;
            head_ = count_ = 0;
            finished_ = false;
        }
        space_.notify_one();
        return true;
    }

private:
    static constexpr size_t kChunk = 4096;
    // Decoded before the stream is handed out (the worker has this long to get going); kept small, since it
    // is paid on every play.
    static constexpr size_t kPrefill = 4096;
    static constexpr std::chrono::milliseconds kUnderrunWait{100};

    // Appends decoded frames under m_; fewer than asked means the inner decoder reached its end.
    void Store(const float* frames, size_t got, size_t asked) {
        size_t tail = (head_ + count_) % capacity_;
        for (size_t i = 0; i < got; ++i) {
            std::copy_n(frames + i * channels_, channels_, &ring_[tail * channels_]);
            tail = (tail + 1) % capacity_;
        }
        count_ += got;
        fill_pos_ += got;
        if (got < asked) {
            finished_ = true;
            if (fill_pos_ < length_.load()) length_.store(fill_pos_);
        }
    }

    void Work() {
        platform::RaiseDecodingThreadPriority();
        std::vector<float> chunk(kChunk * channels_);
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            space_.wait(lock, [this] { return quit_ || seek_pending_ || (!finished_ && count_ < capacity_); });
            if (quit_) return;
            const uint64_t generation = generation_;
            if (seek_pending_) {
                seek_pending_ = false;
                const uint64_t target = seek_to_;
                lock.unlock();
                const bool ok = inner_->seek(target);
                lock.lock();
                if (generation != generation_) continue;  // another seek came meanwhile
                fill_pos_ = target;
                if (!ok) {
                    finished_ = true;
                    length_.store(std::min(length_.load(), target));
                    data_.notify_all();
                }
                continue;
            }
            const size_t want = std::min(kChunk, capacity_ - count_);
            lock.unlock();
            const size_t got = inner_->read(chunk.data(), want);
            lock.lock();
            if (generation != generation_) continue;  // decoded before a seek: dropped
            Store(chunk.data(), got, want);
            data_.notify_all();
        }
    }

    std::unique_ptr<Decoder> inner_;  // used by the worker only, once it runs
    const uint32_t rate_, channels_;
    std::atomic<uint64_t> length_;
    const size_t capacity_;

    std::mutex m_;
    std::condition_variable space_, data_;
    std::unique_ptr<float[]> ring_;
    size_t head_ = 0, count_ = 0;       // frames ready in ring_, from head_
    uint64_t read_pos_ = 0;             // frame of the stream at head_
    uint64_t fill_pos_ = 0;             // inner position of the next frame the worker stores
    bool finished_ = false;             // the inner decoder has nothing after the ring's last frame
    bool seek_pending_ = false, quit_ = false;
    uint64_t seek_to_ = 0, generation_ = 0;
    std::thread worker_;
};

}  // namespace

std::unique_ptr<Decoder> DecodeAhead(std::unique_ptr<Decoder> inner, size_t buffer_frames) {
    return std::make_unique<ReadAheadDecoder>(std::move(inner), buffer_frames);
}

}  // namespace bass
