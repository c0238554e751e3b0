// AAC (MP4/M4A and ADTS), FLAC, Ogg Vorbis and Ogg Opus over FFmpeg's demuxers and decoders, read
// from a byte source through a custom I/O context; float output, more than two channels mixed down.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "audiolib/bass.h"
#include "core/decoder.h"
#include "core/format_probe.h"

namespace bass {
namespace {

int ReadPacket(void* opaque, uint8_t* buf, int size) {
  size_t got = static_cast<ByteSource*>(opaque)->read(buf, static_cast<size_t>(size));
  return got ? static_cast<int>(got) : AVERROR_EOF;
}

int64_t SeekSource(void* opaque, int64_t offset, int whence) {
  auto* src = static_cast<ByteSource*>(opaque);
  if (whence & AVSEEK_SIZE) return static_cast<int64_t>(src->size());
  whence &= ~AVSEEK_FORCE;
  int64_t base = whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? static_cast<int64_t>(src->tell())
                                      : static_cast<int64_t>(src->size());
  int64_t target = base + offset;
  if (target < 0 || !src->seek(static_cast<uint64_t>(target))) return AVERROR(EIO);
  return target;
}

const char* DemuxerOf(ContentKind kind) {
  switch (kind) {
    case ContentKind::Mp4: return "mov";
    case ContentKind::Adts: return "aac";
    case ContentKind::Flac: return "flac";
    case ContentKind::Ogg: return "ogg";
    default: return nullptr;
  }
}

bool Plays(AVCodecID id) {
  return id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_OPUS;
}

// Left and right weights of each input channel: front pair as they are, centres at -3 dB into both,
// the other channels at -3 dB into their side, the LFE dropped; each side normalised to unity gain.
void DownmixWeights(const AVChannelLayout& layout, std::vector<float>* left, std::vector<float>* right) {
  const int n = layout.nb_channels;
  left->assign(n, 0.0f);
  right->assign(n, 0.0f);
  const float k = 0.70710678f;
  for (int i = 0; i < n; ++i) {
    AVChannel c = av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i));
    switch (c) {
      case AV_CHAN_FRONT_LEFT: (*left)[i] = 1.0f; break;
      case AV_CHAN_FRONT_RIGHT: (*right)[i] = 1.0f; break;
      case AV_CHAN_FRONT_CENTER:
      case AV_CHAN_BACK_CENTER:
      case AV_CHAN_TOP_CENTER:
        (*left)[i] = k;
        (*right)[i] = k;
        break;
      case AV_CHAN_LOW_FREQUENCY:
      case AV_CHAN_LOW_FREQUENCY_2: break;
      case AV_CHAN_BACK_LEFT:
      case AV_CHAN_SIDE_LEFT:
      case AV_CHAN_FRONT_LEFT_OF_CENTER:
      case AV_CHAN_WIDE_LEFT:
      case AV_CHAN_TOP_FRONT_LEFT:
      case AV_CHAN_TOP_BACK_LEFT: (*left)[i] = k; break;
      case AV_CHAN_BACK_RIGHT:
      case AV_CHAN_SIDE_RIGHT:
      case AV_CHAN_FRONT_RIGHT_OF_CENTER:
      case AV_CHAN_WIDE_RIGHT:
      case AV_CHAN_TOP_FRONT_RIGHT:
      case AV_CHAN_TOP_BACK_RIGHT: (*right)[i] = k; break;
      default:  // unknown order: alternate sides
        (i % 2 ? *right : *left)[i] = k;
        break;
    }
  }
  float sl = 0, sr = 0;
  for (int i = 0; i < n; ++i) {
    sl += (*left)[i];
    sr += (*right)[i];
  }
  for (int i = 0; i < n; ++i) {
    if (sl > 1.0f) (*left)[i] /= sl;
    if (sr > 1.0f) (*right)[i] /= sr;
  }
}

class AvDecoder final : public Decoder {
 public:
  ~AvDecoder() override { Close(); }
  uint32_t rate() const override { return rate_; }
  uint32_t channels() const override { return out_channels_; }
  uint64_t length_frames() const override { return frames_; }

  size_t read(float* out, size_t frames) override {
    size_t done = 0;
    while (done < frames) {
      if (pending_at_ < pending_.size()) {
        size_t n = std::min(frames - done, (pending_.size() - pending_at_) / out_channels_);
        std::copy_n(&pending_[pending_at_], n * out_channels_, out + done * out_channels_);
        pending_at_ += n * out_channels_;
        done += n;
        continue;
      }
      if (!DecodeMore()) break;
    }
    pos_ += done;
    if (done < frames || pos_ > frames_) frames_ = pos_;  // the data ends where decoding ends
    return done;
  }

  // Back to the start and decoded up to the frame: exact whatever the container's index holds.
  bool seek(uint64_t frame) override {
    if (frame > frames_) return false;
    if (frame == pos_) return true;
    if (frame < pos_) {
      const uint64_t known = frames_;
      Close();
      src_->seek(0);
      int error = 0;
      if (!Open(&error)) return false;
      frames_ = known;
    }
    std::vector<float> skip(4096 * out_channels_);
    while (pos_ < frame) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(4096, frame - pos_));
      if (read(skip.data(), n) != n) return false;
    }
    return true;
  }

  bool Start(std::unique_ptr<ByteSource> src, ContentKind kind, int* error) {
    src_ = std::move(src);
    kind_ = kind;
    if (!Open(error)) return false;
    // Proves that the first packet decodes, and learns the rate and channels a raw stream has; the
    // frame read stays pending for the first read.
    float probe[2];
    if (read(probe, 1) != 1) {
      *error = BASS_ERROR_FILEFORM;
      return false;
    }
    pending_at_ -= out_channels_;
    pos_ = 0;
    first_frame_samples_ = pending_.size() / out_channels_;
    if (kind_ == ContentKind::Adts) {  // counted through the source the demuxer reads: its cursor goes back
      const uint64_t cursor = src_->tell();
      frames_ = CountAdtsFrames(*src_, 0) * first_frame_samples_;
      src_->seek(cursor);
    }
    if (frames_ == 0) frames_ = first_frame_samples_;  // the end is found by decoding
    *error = BASS_OK;
    return true;
  }

 private:
  bool Open(int* error) {
    *error = BASS_ERROR_MEM;
    pos_ = 0;
    pending_.clear();
    pending_at_ = 0;
    held_.clear();
    ended_ = draining_ = mute_next_ = gap_ = false;
    next_pos_ = -1;
    const size_t kBuffer = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (!buffer) return false;
    io_ = avio_alloc_context(buffer, kBuffer, 0, src_.get(), ReadPacket, nullptr, SeekSource);
    if (!io_) {
      av_free(buffer);
      return false;
    }
    fmt_ = avformat_alloc_context();
    if (!fmt_) return false;
    fmt_->pb = io_;
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt_->probesize = 1 << 20;
    *error = BASS_ERROR_FILEFORM;
    const AVInputFormat* demuxer = av_find_input_format(DemuxerOf(kind_));
    if (!demuxer) return false;
    if (avformat_open_input(&fmt_, nullptr, demuxer, nullptr) < 0) {
      fmt_ = nullptr;  // freed by the failed open
      return false;
    }
    // The first audio stream; a container with audio only in codecs we do not decode is told apart
    // from one with no audio at all.
    AVStream* stream = nullptr;
    bool other_audio = false;
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
      AVStream* s = fmt_->streams[i];
      if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      if (!Plays(s->codecpar->codec_id)) {
        other_audio = true;
        continue;
      }
      stream = s;
      break;
    }
    if (!stream) {
      if (other_audio) *error = BASS_ERROR_FORMAT;
      return false;
    }
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
      if (fmt_->streams[i] != stream) fmt_->streams[i]->discard = AVDISCARD_ALL;
    stream_index_ = stream->index;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
      *error = BASS_ERROR_FORMAT;
      return false;
    }
    *error = BASS_ERROR_MEM;
    ctx_ = avcodec_alloc_context3(codec);
    if (!ctx_) return false;
    *error = BASS_ERROR_FILEFORM;
    if (avcodec_parameters_to_context(ctx_, stream->codecpar) < 0) return false;
    ctx_->thread_count = 1;
    // A damaged FLAC frame fails its checksum and is replaced by silence rather than played.
    ctx_->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM;
    ctx_->pkt_timebase = stream->time_base;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) return false;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) {
      *error = BASS_ERROR_MEM;
      return false;
    }
    if (rate_ == 0) {  // the first open: the format of the stream
      int rate = ctx_->sample_rate, channels = ctx_->ch_layout.nb_channels;
      if (rate <= 0 || channels <= 0) {  // a raw ADTS stream says it in its first frame
        rate = 0;
        channels = 0;
      }
      rate_ = static_cast<uint32_t>(rate);
      in_channels_ = static_cast<uint32_t>(channels);
      out_channels_ = in_channels_ >= 2 ? 2 : 1;
      frames_ = 0;
      if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE && rate > 0) {
        int64_t d = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
        if (stream->start_time != AV_NOPTS_VALUE && stream->start_time > 0)
          d -= av_rescale_q(stream->start_time, stream->time_base, AVRational{1, rate});
        if (d > 0) frames_ = static_cast<uint64_t>(d);
      }
    }
    *error = BASS_OK;
    return true;
  }

  void Close() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
    if (fmt_) avformat_close_input(&fmt_);
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
  }

  // The next decoded frame into pending_, one frame behind the decoder: a frame next to damage (a
  // packet that does not decode, or bytes the demuxer skipped to find the next ADTS header) is muted
  // on both sides, since a codec without checksums may have decoded the damaged bytes as noise.
  bool DecodeMore() {
    pending_.clear();
    pending_at_ = 0;
    while (true) {
      bool damaged = false;
      if (!NextFrame(&frame_pcm_, &damaged)) {
        if (held_.empty()) return false;
        pending_.swap(held_);
        held_.clear();
        return true;
      }
      if (damaged) std::fill(held_.begin(), held_.end(), 0.0f);
      if (damaged || mute_next_) std::fill(frame_pcm_.begin(), frame_pcm_.end(), 0.0f);
      mute_next_ = damaged;
      if (held_.empty()) {
        held_.swap(frame_pcm_);
        continue;
      }
      pending_.swap(held_);
      held_.swap(frame_pcm_);
      return true;
    }
  }

  // Decodes the next frame into *out; *damaged when it stands for a packet that did not decode (then
  // silence of its length) or follows skipped bytes. False at the end of the data.
  bool NextFrame(std::vector<float>* out, bool* damaged) {
    while (!ended_ || draining_) {
      int rc = avcodec_receive_frame(ctx_, frame_);
      if (rc == 0) {
        bool ok = Convert(out);
        av_frame_unref(frame_);
        if (!ok) continue;
        *damaged = gap_;
        gap_ = false;
        return true;
      }
      if (rc != AVERROR(EAGAIN) || draining_) {
        ended_ = true;
        draining_ = false;
        return false;
      }
      rc = av_read_frame(fmt_, packet_);
      if (rc < 0) {
        ended_ = true;
        draining_ = true;
        avcodec_send_packet(ctx_, nullptr);
        continue;
      }
      if (packet_->stream_index != stream_index_) {
        av_packet_unref(packet_);
        continue;
      }
      if (kind_ == ContentKind::Adts && packet_->pos >= 0) {
        if (next_pos_ >= 0 && packet_->pos != next_pos_) gap_ = true;
        next_pos_ = packet_->pos + packet_->size;
      }
      const int64_t duration = packet_->duration;
      rc = avcodec_send_packet(ctx_, packet_);
      av_packet_unref(packet_);
      if (rc < 0 && rc != AVERROR(EAGAIN)) {
        // A packet that does not decode is heard as silence of its length (when the container
        // gives it), never as noise.
        gap_ = false;
        *damaged = true;
        int64_t n = 0;
        if (rate_ && duration > 0)
          n = av_rescale_q(duration, fmt_->streams[stream_index_]->time_base, AVRational{1, static_cast<int>(rate_)});
        if (n > 0 && n <= 96000) {
          out->assign(static_cast<size_t>(n) * out_channels_, 0.0f);
          return true;
        }
        mute_next_ = true;
        std::fill(held_.begin(), held_.end(), 0.0f);
      }
    }
    return false;
  }

  // The frame as interleaved float, 1 or 2 channels; false for a frame that changes the format.
  bool Convert(std::vector<float>* out_pcm) {
    std::vector<float>& pcm = *out_pcm;
    const int n = frame_->nb_samples;
    const int channels = frame_->ch_layout.nb_channels;
    if (n <= 0 || channels <= 0) return false;
    if (rate_ == 0) {  // learnt from the first frame of a raw stream
      rate_ = static_cast<uint32_t>(frame_->sample_rate);
      in_channels_ = static_cast<uint32_t>(channels);
      out_channels_ = in_channels_ >= 2 ? 2 : 1;
    }
    if (static_cast<uint32_t>(frame_->sample_rate) != rate_ || static_cast<uint32_t>(channels) != in_channels_)
      return false;
    if (in_channels_ > 2 && left_.empty()) DownmixWeights(frame_->ch_layout, &left_, &right_);
    const auto format = static_cast<AVSampleFormat>(frame_->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    auto sample = [&](int i, int c) -> float {
      const uint8_t* base = planar ? frame_->extended_data[c] : frame_->extended_data[0];
      const size_t at = planar ? static_cast<size_t>(i) : static_cast<size_t>(i) * channels + c;
      float v;
      switch (packed) {
        case AV_SAMPLE_FMT_U8: v = (base[at] - 128) / 128.0f; break;
        case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(base)[at] / 32768.0f; break;
        case AV_SAMPLE_FMT_S32:
          v = static_cast<float>(reinterpret_cast<const int32_t*>(base)[at] / 2147483648.0);
          break;
        case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(base)[at]; break;
        case AV_SAMPLE_FMT_DBL: v = static_cast<float>(reinterpret_cast<const double*>(base)[at]); break;
        default: v = 0.0f; break;
      }
      return v;
    };
    pcm.resize(static_cast<size_t>(n) * out_channels_);
    for (int i = 0; i < n; ++i) {
      if (in_channels_ <= 2) {
        for (uint32_t c = 0; c < in_channels_; ++c) pcm[i * in_channels_ + c] = sample(i, static_cast<int>(c));
      } else {
        float l = 0, r = 0;
        for (uint32_t c = 0; c < in_channels_; ++c) {
          float s = sample(i, static_cast<int>(c));
          l += s * left_[c];
          r += s * right_[c];
        }
        pcm[2 * i] = l;
        pcm[2 * i + 1] = r;
      }
    }
    MuteDamagedBlock(pcm.data(), pcm.size());
    return true;
  }

  std::unique_ptr<ByteSource> src_;
  ContentKind kind_ = ContentKind::Refused;
  AVIOContext* io_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_index_ = -1;
  uint32_t rate_ = 0, in_channels_ = 0, out_channels_ = 1;
  uint64_t frames_ = 0, pos_ = 0;
  bool ended_ = false, draining_ = false, mute_next_ = false, gap_ = false;
  int64_t next_pos_ = -1;
  std::vector<float> pending_, held_, frame_pcm_, left_, right_;
  size_t pending_at_ = 0;
  uint64_t first_frame_samples_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> OpenAvDecoder(std::unique_ptr<ByteSource>& src, ContentKind kind, uint64_t start, int* error) {
  av_log_set_level(AV_LOG_QUIET);
  if (start > 0) {
    const uint64_t size = src->size();
    src = std::make_unique<WindowSource>(std::move(src), start, size - start);
  }
  auto dec = std::make_unique<AvDecoder>();
  if (!dec->Start(std::move(src), kind, error)) return nullptr;
  return dec;
}

}  // namespace bass
