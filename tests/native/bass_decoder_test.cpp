// Decoders of the audio library: WAV formats and downmix, MP3 gapless length and tags, broken input.
#include <gtest/gtest.h>

#include "audiolib/bass.h"
#include "audiolib/core/decoder.h"
#include "audiolib/core/format_probe.h"
#include "bass_test_util.h"

using namespace bass;
using namespace bass_test;

namespace {

std::unique_ptr<Decoder> Open(const std::vector<uint8_t>& bytes, int* error) {
  return OpenDecoder(std::make_unique<MemorySource>(bytes), error);
}

std::vector<float> DecodeAll(Decoder& d) {
  std::vector<float> out, chunk(1000 * d.channels());
  size_t got;
  while ((got = d.read(chunk.data(), 1000)) > 0)
    out.insert(out.end(), chunk.begin(), chunk.begin() + got * d.channels());
  return out;
}

struct WavCase {
  uint16_t bits;
  bool is_float;
  uint16_t channels;
  double tolerance;
};

class WavFormats : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavFormats, DecodesRampWithinQuantisation) {
  const WavCase c = GetParam();
  auto value = [](uint32_t f, uint16_t ch) { return ((f % 200) / 100.0 - 1.0) * 0.9 * (ch % 2 ? -1 : 1); };
  auto wav = MakeWav(22050, c.channels, c.bits, c.is_float, 1000, value);
  int error = -1;
  auto d = Open(wav, &error);
  ASSERT_TRUE(d) << "error " << error;
  EXPECT_EQ(d->rate(), 22050u);
  EXPECT_EQ(d->channels(), c.channels);
  EXPECT_EQ(d->length_frames(), 1000u);
  auto pcm = DecodeAll(*d);
  ASSERT_EQ(pcm.size(), 1000u * c.channels);
  for (uint32_t f = 0; f < 1000; ++f)
    for (uint16_t ch = 0; ch < c.channels; ++ch) ASSERT_NEAR(pcm[f * c.channels + ch], value(f, ch), c.tolerance) << f;
}

INSTANTIATE_TEST_SUITE_P(All, WavFormats,
                         ::testing::Values(WavCase{8, false, 1, 1.0 / 60}, WavCase{8, false, 2, 1.0 / 60},
                                           WavCase{16, false, 1, 1e-4}, WavCase{16, false, 2, 1e-4},
                                           WavCase{24, false, 2, 1e-6}, WavCase{32, false, 2, 1e-6},
                                           WavCase{32, true, 1, 1e-7}, WavCase{32, true, 2, 1e-7},
                                           WavCase{64, true, 2, 1e-7}));

TEST(WavDownmix, SixChannelsGoToStereoWithoutClipping) {
  // 5.1: FL=0.5, FR=-0.5, C=0.4, LFE=0.9 (dropped), BL=0.2, BR=-0.2
  const double v[6] = {0.5, -0.5, 0.4, 0.9, 0.2, -0.2};
  auto wav = MakeWav(48000, 6, 16, false, 100, [&](uint32_t, uint16_t ch) { return v[ch]; });
  int error = 0;
  auto d = Open(wav, &error);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->channels(), 2u);
  auto pcm = DecodeAll(*d);
  const double k = std::sqrt(0.5), norm = 1 + k + k;
  EXPECT_NEAR(pcm[0], (0.5 + k * 0.4 + k * 0.2) / norm, 1e-3);
  EXPECT_NEAR(pcm[1], (-0.5 + k * 0.4 - k * 0.2) / norm, 1e-3);
}

TEST(WavDownmix, FullScaleEightChannelsStayInRange) {
  auto wav = MakeWav(48000, 8, 16, false, 50, [](uint32_t, uint16_t) { return 1.0; });
  int error = 0;
  auto d = Open(wav, &error);
  ASSERT_TRUE(d);
  for (float s : DecodeAll(*d)) EXPECT_LE(std::fabs(s), 1.0001f);
}

TEST(WavSeek, ReadsFromTheFrame) {
  auto wav = MakeWav(8000, 1, 16, false, 500, [](uint32_t f, uint16_t) { return f / 1000.0; });
  int error = 0;
  auto d = Open(wav, &error);
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->seek(300));
  float x;
  ASSERT_EQ(d->read(&x, 1), 1u);
  EXPECT_NEAR(x, 0.3, 1e-3);
  EXPECT_FALSE(d->seek(501));
}

struct BadCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int error;
};

TEST(BrokenInput, IsRefusedWithACode) {
  auto good = ToneWav(44100, 440, 100);
  std::vector<uint8_t> no_data = good;
  no_data.resize(44);  // header only: data chunk declares bytes that are not there
  std::vector<uint8_t> cut_header(good.begin(), good.begin() + 30);
  std::vector<uint8_t> text(2000, 'a');
  auto adpcm = good;
  adpcm[20] = 2;  // format tag 2: ADPCM
  std::vector<BadCase> cases = {
      {"empty", {}, BASS_ERROR_EMPTY},
      {"header only", no_data, BASS_ERROR_FILEFORM},
      {"cut in fmt", cut_header, BASS_ERROR_FILEFORM},
      {"text", text, BASS_ERROR_FILEFORM},
      {"adpcm", adpcm, BASS_ERROR_FORMAT},
  };
  for (const auto& c : cases) {
    int error = 0;
    EXPECT_FALSE(Open(c.bytes, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(Mp3, GaplessLengthEqualsTheEncodedSamples) {
  const uint32_t frames = 44100 + 1234;
  auto mp3 = EncodeMp3(ToneWav(44100, 1000, frames), "gapless");
  if (mp3.empty()) GTEST_SKIP() << "lame is not installed: MP3 fixtures cannot be made";
  int error = 0;
  auto d = Open(mp3, &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->rate(), 44100u);
  EXPECT_EQ(d->channels(), 2u);
  EXPECT_EQ(d->length_frames(), frames);
  auto pcm = DecodeAll(*d);
  EXPECT_EQ(pcm.size(), frames * 2u);
  // No encoder delay at the start: the tone is there from the first samples.
  EXPECT_GT(Rms(pcm.data() + 2 * 100, 400, 2), 0.2);
  EXPECT_FALSE(d->id3v1());
}

// The length known at open comes from the Xing/Info header when its byte count matches the file, else from a
// scan of the frames: exact for whole files whatever their tags, and never the header's count for a cut file.
TEST(Mp3, LengthAtOpenEqualsTheDecodedFrames) {
  const uint32_t frames = 30000 + 77;
  struct Case {
    const char* name;
    const char* lame;
    uint16_t channels;
    size_t keep_percent;
    bool whole;
  } cases[] = {
      {"cbr stereo", "", 2, 100, true},
      {"cbr mono", "-m m", 1, 100, true},
      {"vbr", "-V 2", 2, 100, true},
      {"id3v1 tag", "--id3v1-only --tt Marabel", 2, 100, true},
      {"id3v2 tag", "--id3v2-only --tt Marabel", 2, 100, true},
      {"cut to three quarters", "", 2, 75, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mp3 = EncodeMp3(ToneWav(44100, 440, frames, 0.5, c.channels), "len", c.lame);
    ASSERT_FALSE(mp3.empty()) << "lame is needed to make the MP3 fixtures";
    mp3.resize(mp3.size() * c.keep_percent / 100);
    int error = 0;
    auto d = Open(mp3, &error);
    ASSERT_TRUE(d) << error;
    uint64_t announced = d->length_frames(), decoded = DecodeAll(*d).size() / d->channels();
    if (c.whole) {
      EXPECT_EQ(announced, frames);
      EXPECT_EQ(decoded, frames);
    } else {  // scanned, not the header's count; the cut frame's tail is known once decoding reaches it
      EXPECT_LT(announced, frames);
      EXPECT_NEAR(static_cast<double>(decoded), static_cast<double>(announced), 2 * 1152);
    }
  }
}

TEST(Mp3, SeekIsSampleAccurate) {
  auto mp3 = EncodeMp3(ToneWav(44100, 1000, 44100), "seek");
  if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
  int error = 0;
  auto d = Open(mp3, &error);
  ASSERT_TRUE(d);
  auto all = DecodeAll(*d);
  ASSERT_TRUE(d->seek(22050));
  std::vector<float> part(200);
  ASSERT_EQ(d->read(part.data(), 100), 100u);
  for (int i = 0; i < 200; ++i) EXPECT_NEAR(part[i], all[22050 * 2 + i], 1e-3);
}

TEST(Mp3, Id3v1BlockIsReported) {
  auto mp3 = EncodeMp3(ToneWav(44100, 1000, 4410), "tag", "--id3v1-only --tt Marabel");
  if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
  int error = 0;
  auto d = Open(mp3, &error);
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->id3v1());
  EXPECT_EQ(std::string(d->id3v1(), 10), std::string("TAGMarabel"));
}

TEST(Mp3, TruncatedToLessThanAFrameIsRefused) {
  auto mp3 = EncodeMp3(ToneWav(44100, 1000, 44100), "cut");
  if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
  std::vector<uint8_t> cut(mp3.begin(), mp3.begin() + 100);
  int error = 0;
  EXPECT_FALSE(Open(cut, &error));
  EXPECT_NE(error, 0);
}

TEST(Mp3, CutInTheMiddlePlaysWhatIsThere) {
  auto mp3 = EncodeMp3(ToneWav(44100, 1000, 44100), "half");
  if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
  std::vector<uint8_t> half(mp3.begin(), mp3.begin() + mp3.size() / 2);
  int error = 0;
  auto d = Open(half, &error);
  ASSERT_TRUE(d) << error;
  auto pcm = DecodeAll(*d);
  EXPECT_GT(pcm.size(), 2u * 15000);
  EXPECT_LT(pcm.size(), 2u * 30000);
}

// A file that ends inside a frame's header or side information: the frame guard reads only the bytes the
// file has (built with the container checks, a read past them fails right there).
TEST(Mp3, EndingInsideAFrameHeaderReadsOnlyWhatIsThere) {
  const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x00};  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz, stereo: 417 bytes
  std::vector<uint8_t> frames(10 * 417, 0);
  for (size_t at = 0; at < frames.size(); at += 417) std::copy(header, header + 4, frames.begin() + at);
  for (size_t cut = 4; cut <= 4 + 32 + 1; ++cut) {  // the side information of a stereo frame is 32 bytes
    std::vector<uint8_t> bytes = frames;
    bytes.insert(bytes.end(), header, header + 4);
    bytes.resize(frames.size() + cut, 0);
    int error = -1;
    auto d = Open(bytes, &error);
    ASSERT_TRUE(d) << "cut " << cut << " error " << error;
    for (float x : DecodeAll(*d)) ASSERT_EQ(x, 0.0f) << "cut " << cut;
  }
}

// Damage in the middle of an MP3 (a bad sector, a broken copy) is heard as silence, never as a burst: a run
// of noise replacing whole frames (odd trials), and frame bodies overwritten with noise behind intact
// headers (even trials).
TEST(Mp3, DamageInsideIsSilenceNotNoise) {
  struct Case {
    const char* name;
    const char* lame;
    uint32_t rate;
    uint16_t channels;
  } cases[] = {
      {"mpeg-1 stereo", "-b 128", 44100, 2},
      {"mpeg-1 mono vbr", "-V 4 -m m", 44100, 1},
      {"mpeg-2", "-b 48", 22050, 2},
  };
  uint32_t seed = 1;
  auto noise = [&seed] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
  for (const auto& c : cases) {
    auto mp3 = EncodeMp3(ToneWav(c.rate, 440, 3 * c.rate, 0.25, c.channels), "damage", c.lame);
    ASSERT_FALSE(mp3.empty()) << "lame is needed to make the MP3 fixtures";
    for (int trial = 0; trial < 8; ++trial) {
      SCOPED_TRACE(std::string(c.name) + " trial " + std::to_string(trial));
      auto damaged = mp3;
      const size_t from = damaged.size() * (30 + trial * 5) / 100, to = from + damaged.size() * (2 + trial) / 100;
      if (trial % 2) {
        for (size_t i = from; i < to; ++i) damaged[i] = noise();
      } else {
        size_t pos = 0;
        MpegHeader h;
        while (pos + 4 < damaged.size() && !ParseMpegHeader(&damaged[pos], &h)) ++pos;
        for (; pos + 4 < damaged.size() && ParseMpegHeader(&damaged[pos], &h); pos += h.bytes)
          if (pos >= from && pos < to)
            for (size_t i = pos + 4; i < pos + h.bytes && i < damaged.size(); ++i) damaged[i] = noise();
      }
      int error = 0;
      auto d = Open(damaged, &error);
      ASSERT_TRUE(d) << error;
      auto pcm = DecodeAll(*d);
      // Noise behind intact headers is caught by its side information; one frame in a hundred or so
      // looks exactly like an encoder's and decodes, within full scale: at most a frame of it.
      size_t loud = 0;
      for (float x : pcm) loud += std::fabs(x) > 0.4f;
      if (trial % 2)
        EXPECT_EQ(loud, 0u);
      else
        EXPECT_LE(loud, 1152u * c.channels);
      for (float x : pcm) ASSERT_LE(std::fabs(x), 1.0f);
      EXPECT_GT(pcm.size(), c.channels * 2u * c.rate);  // the tone goes on after the damage
    }
  }
}

// Two streams joined (44.1 kHz stereo, then 22.05 kHz mono): the second is resampled or ends the stream,
// it never plays at the first one's rate.
TEST(Mp3, FormatChangeNeverPlaysAtTheWrongSpeed) {
  auto first = EncodeMp3(ToneWav(44100, 440, 44100, 0.5), "first");
  auto second = EncodeMp3(ToneWav(22050, 440, 22050, 0.5, 1), "second", "-m m");
  ASSERT_FALSE(first.empty() || second.empty()) << "lame is needed to make the MP3 fixtures";
  first.insert(first.end(), second.begin(), second.end());
  int error = 0;
  auto d = Open(first, &error);
  ASSERT_TRUE(d) << error;
  ASSERT_EQ(d->rate(), 44100u);
  auto pcm = DecodeAll(*d);
  const size_t frames = pcm.size() / 2;
  EXPECT_EQ(d->length_frames(), frames);
  if (frames > 44100 + 4000) {  // went on: the rest is the same 440 Hz tone at the stream's rate
    std::vector<float> tail;
    for (size_t i = 44100 + 3000; i < frames - 1000; ++i) tail.push_back(pcm[2 * i]);
    EXPECT_LT(SpuriousDb(tail, 44100, 440), -20);
  } else {
    EXPECT_GE(frames, 44100u - 1152);
  }
}

}  // namespace
