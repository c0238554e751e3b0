// MP3 decoder over libmpg123: reads through the byte source, float output, gapless (delay/padding trimmed).
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <mpg123.h>

#include "audiolib/bass.h"
#include "core/decoder.h"

namespace bass {
namespace {

#if defined(_WIN32) && !defined(_SSIZE_T_DEFINED)
typedef long ssize_t;
#endif

ssize_t ReadCallback(void* handle, void* buf, size_t n) {
    return static_cast<ssize_t>(static_cast<ByteSource*>(handle)->read(buf, n));
}

off_t SeekCallback(void* handle, off_t offset, int whence) {
    auto* src = static_cast<ByteSource*>(handle);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(src->tell())
                                                               : static_cast<int64_t>(src->size());
    int64_t target = base + static_cast<int64_t>(offset);
    if (target < 0 || !src->seek(static_cast<uint64_t>(target))) return -1;
    return static_cast<off_t>(target);
}

class Mp3Decoder final : public Decoder {
public:
    ~Mp3Decoder() override {
        if (mh_) {
            mpg123_close(mh_);
            mpg123_delete(mh_);
        }
    }
    uint32_t rate() const override { return rate_; }
    uint32_t channels() const override { return channels_; }
    uint64_t length_frames() const override { return frames_; }
    const char* id3v1() const override { return has_id3v1_ ? id3v1_ : nullptr; }

    size_t read(float* out, size_t frames) override {
        size_t done = 0;
        while (done < frames && pos_ < frames_) {
            size_t got = 0;
            size_t want = static_cast<size_t>(std::min<uint64_t>(frames - done, frames_ - pos_));
            int rc = mpg123_read(mh_, reinterpret_cast<unsigned char*>(out + done * channels_),
                                 want * channels_ * sizeof(float), &got);
            size_t f = got / (channels_ * sizeof(float));
            done += f;
            pos_ += f;
            if (rc == MPG123_NEW_FORMAT) continue;  // format fixed at open; the library repeats it after seeks
            if (rc != MPG123_OK || f == 0) {
                frames_ = pos_;  // a broken or short tail ends the stream here
                break;
            }
        }
        return done;
    }

    // Reopens and decodes up to the frame: exact with gapless trimming, where libmpg123's own seek
    // after decoding was seen to land off by part of a frame.
    bool seek(uint64_t frame) override {
        if (frame > frames_) return false;
        if (frame == pos_) return true;
        mpg123_close(mh_);
        src_->seek(0);
        pos_ = 0;
        if (mpg123_open_handle(mh_, src_.get()) != MPG123_OK) return false;
        std::vector<float> skip(4096 * channels_);
        while (pos_ < frame) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(4096, frame - pos_));
            if (read(skip.data(), n) != n) return false;
        }
        return true;
    }

    bool Open(std::unique_ptr<ByteSource> src, int* error) {
        src_ = std::move(src);
        *error = BASS_ERROR_MEM;
        mh_ = mpg123_new(nullptr, nullptr);
        if (!mh_) return false;
        mpg123_param(mh_, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);
        mpg123_param(mh_, MPG123_RESYNC_LIMIT, 16384, 0.0);
        mpg123_format_none(mh_);
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i) mpg123_format(mh_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        *error = BASS_ERROR_NOTAUDIO;
        if (mpg123_replace_reader_handle(mh_, ReadCallback, SeekCallback, nullptr) != MPG123_OK) return false;
        if (mpg123_open_handle(mh_, src_.get()) != MPG123_OK) return false;
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(mh_, &rate, &channels, &encoding) != MPG123_OK) return false;
        if (channels < 1 || channels > 2 || encoding != MPG123_ENC_FLOAT_32 || rate <= 0) return false;
        if (mpg123_scan(mh_) != MPG123_OK) return false;
        off_t length = mpg123_length(mh_);
        if (length <= 0) {
            *error = src_->size() == 0 ? BASS_ERROR_EMPTY : BASS_ERROR_NOTAUDIO;
            return false;
        }
        rate_ = static_cast<uint32_t>(rate);
        channels_ = static_cast<uint32_t>(channels);
        frames_ = static_cast<uint64_t>(length);
        // Proves that at least one frame decodes, so garbage that happened to sync is refused.
        float probe[1152 * 2];
        if (read(probe, 1) != 1) return false;
        if (!seek(0)) return false;
        frames_ = static_cast<uint64_t>(length);
        uint64_t size = src_->size();
        if (size >= 128 && src_->read_at(size - 128, id3v1_, 128) && !std::memcmp(id3v1_, "TAG", 3)) has_id3v1_ = true;
        id3v1_[128] = 0;
        src_->seek(0);
        *error = BASS_OK;
        return true;
    }

private:
    std::unique_ptr<ByteSource> src_;
    mpg123_handle* mh_ = nullptr;
    uint32_t rate_ = 0, channels_ = 0;
    uint64_t frames_ = 0, pos_ = 0;
    char id3v1_[129] = {};
    bool has_id3v1_ = false;
};

}  // namespace

std::unique_ptr<Decoder> OpenMp3Decoder(std::unique_ptr<ByteSource>& src, int* error) {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    if (src->size() == 0) {
        *error = BASS_ERROR_EMPTY;
        return nullptr;
    }
    auto dec = std::make_unique<Mp3Decoder>();
    if (!dec->Open(std::move(src), error)) return nullptr;
    return dec;
}

std::unique_ptr<Decoder> OpenDecoder(std::unique_ptr<ByteSource> src, int* error) {
    uint8_t head[12] = {};
    if (src->size() == 0) {
        *error = BASS_ERROR_EMPTY;
        return nullptr;
    }
    if (src->size() >= 12 && src->read_at(0, head, 12) && !std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "WAVE", 4))
        return OpenWavDecoder(src, error);
    if (src->size() >= 4 && !std::memcmp(head, "RIFF", 4)) {
        *error = BASS_ERROR_NOTAUDIO;
        return nullptr;
    }
    src->seek(0);
    return OpenMp3Decoder(src, error);
}

}  // namespace bass
