// Files made by other programs (ffmpeg, lame, sox) and by our own tag writer: what decodes matches
// ffmpeg's decoding of the same file; everything else is refused with its code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "audiolib/bass.h"
#include "audiolib/core/decoder.h"
#include "audiolib/core/format_probe.h"
#include "bass_test_util.h"

using namespace bass;
using namespace bass_test;

namespace {

// The static's initialiser runs once per process, on the first call, so leftovers of an earlier
// run are wiped before the first fixture is written and later calls only return the path. The
// tests put this path between single quotes in shell commands, so it must not contain one itself.
std::string Dir() {
  static std::string dir = [] {
    std::string d = TempPath("realworld");
    std::system(("rm -rf '" + d + "' && mkdir -p '" + d + "'").c_str());
    return d;
  }();
  return dir;
}
std::string P(const std::string& name) { return Dir() + "/" + name; }

// An ASSERT leaves only the function it stands in, so a failed command marks the test as failed
// while the caller goes on to its next line. The redirection is appended to the text, so the
// tool's own messages are dropped and the failure prints the command instead.
void Shell(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

// The first argument is taken by value and returned, so nested calls pass their temporary along
// instead of copying it at each level.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ID3v2.3 with a title and an attached picture of `picture_bytes` (PNG signature first).
std::vector<uint8_t> Id3v2(size_t picture_bytes) {
  std::vector<uint8_t> frames;
  // A frame is a four-letter id, the body size, two flag bytes and the body. Version 2.3 stores
  // the frame size as a plain big-endian number with 8 bits per byte, unlike the 7 bits per byte
  // of the tag header below. The title's body is 1 + 12 bytes, so its size is written as 0 0 0 13.
  auto frame = [&](const char* id, const std::vector<uint8_t>& body) {
    frames.insert(frames.end(), id, id + 4);
    for (int s = 24; s >= 0; s -= 8) frames.push_back(static_cast<uint8_t>(body.size() >> s));
    frames.push_back(0);
    frames.push_back(0);
    frames.insert(frames.end(), body.begin(), body.end());
  };
  // The leading 0 is the text encoding, ISO-8859-1; it counts towards the body size.
  std::vector<uint8_t> title = {0};
  for (char c : std::string("Marabel test")) title.push_back(static_cast<uint8_t>(c));
  frame("TIT2", title);
  std::vector<uint8_t> apic = {0};
  for (char c : std::string("image/png")) apic.push_back(static_cast<uint8_t>(c));
  // In order: the end of the MIME string, the picture type (front cover) and the end of an empty
  // description. The image bytes must follow directly.
  apic.insert(apic.end(), {0, 3, 0});
  const uint8_t png[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  apic.insert(apic.end(), png, png + 8);
  // The fixed seed gives the same bytes on every run. Random bytes can look like the start of an
  // MPEG frame, so a reader has to step over the tag by its size and not search for sound inside
  // it.
  std::mt19937 rng(7);
  while (apic.size() < picture_bytes) apic.push_back(static_cast<uint8_t>(rng()));
  frame("APIC", apic);
  frames.resize(frames.size() + 1024);  // padding
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
  const size_t n = frames.size();
  // The tag size leaves out the 10-byte header, counts the padding and has only 7 bits in each
  // byte, so no size byte can be 0xFF. With a picture of 300000 bytes the frames take 23 + 300010
  // + 1024 = 301057 bytes, written as 0 18 48 1 (18 * 16384 + 48 * 128 + 1).
  for (int s = 21; s >= 0; s -= 7) tag.push_back(static_cast<uint8_t>((n >> s) & 0x7F));
  return Concat(tag, frames);
}

// An ID3v1 tag is exactly 128 bytes and is found by counting back from the end of the file, so it
// has to be the last thing appended, after an APE tag too. The text sets the marker and the title;
// the last byte is the genre.
std::vector<uint8_t> Id3v1() {
  std::vector<uint8_t> tag(128, 0);
  std::memcpy(tag.data(), "TAGMarabel", 10);
  tag[127] = 12;
  return tag;
}

// APEv2 with one item, header and footer.
std::vector<uint8_t> ApeTag() {
  std::vector<uint8_t> item;
  // The length of the value alone: it must match the 7 letters of the text pushed last, which has
  // no terminator. The key before it ends with a zero byte instead.
  Put32(item, 7);
  Put32(item, 0);
  for (char c : std::string("Title")) item.push_back(static_cast<uint8_t>(c));
  item.push_back(0);
  for (char c : std::string("Marabel")) item.push_back(static_cast<uint8_t>(c));
  // Header and footer are the same 32 bytes except for one flag bit: 8 of signature, four numbers
  // of 4, and 8 reserved zeros added by the resize.
  auto block = [&](bool header) {
    std::vector<uint8_t> b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    Put32(b, 2000);
    // The size counts the items and the footer but not the header: 21 + 32 = 53, while the whole
    // tag takes 85 bytes.
    Put32(b, static_cast<uint32_t>(item.size() + 32));
    Put32(b, 1);
    // The top bit says that the tag has a header, and the second constant marks the block that is
    // the header. A reader coming from the end of the file needs the first to know that 32 more
    // bytes belong to the tag.
    Put32(b, 0x80000000u | (header ? 0x20000000u : 0));
    b.resize(32, 0);
    return b;
  };
  return Concat(Concat(block(true), item), block(false));
}

// The chunks of a WAV rearranged: an odd-sized chunk first, then data, then fmt (each padded to even).
std::vector<uint8_t> Rearranged(const std::vector<uint8_t>& wav) {
  std::vector<uint8_t> fmt, data;
  // The walk starts behind "RIFF", its size and "WAVE". The condition keeps the 8 bytes of each
  // chunk header inside the file.
  for (size_t pos = 12; pos + 8 <= wav.size();) {
    // Sizes are little-endian. The last byte is widened to unsigned before its shift, because a
    // value of 128 or more moved up by 24 bits does not fit a signed int.
    uint32_t size = wav[pos + 4] | wav[pos + 5] << 8 | wav[pos + 6] << 16 | static_cast<uint32_t>(wav[pos + 7]) << 24;
    // The copy is clamped to the end of the file, for a chunk that declares more bytes than are
    // there.
    std::vector<uint8_t> chunk(wav.begin() + pos, wav.begin() + std::min(wav.size(), pos + 8 + size));
    if (size & 1) chunk.push_back(0);
    // Only these two chunks are carried over; the others are dropped, and if one of the two occurs
    // twice the later one is kept.
    if (!std::memcmp(&wav[pos], "fmt ", 4)) fmt = chunk;
    if (!std::memcmp(&wav[pos], "data", 4)) data = chunk;
    // The padding byte is not part of the declared size but has to be stepped over: a chunk of 5
    // bytes moves the position by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  std::vector<uint8_t> odd = {'j', 'u', 'n', 'k'};
  // Declares 5 bytes while 6 follow, the last being padding. A reader that trusts the size alone
  // lands one byte early and misses the data chunk.
  Put32(odd, 5);
  odd.insert(odd.end(), {1, 2, 3, 4, 5, 0});
  std::vector<uint8_t> body = Concat(Concat(Concat({'W', 'A', 'V', 'E'}, odd), data), fmt);
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  // The RIFF size counts "WAVE" and all the chunks, but not the 8 bytes of "RIFF" and the size
  // itself.
  Put32(out, static_cast<uint32_t>(body.size()));
  return Concat(out, body);
}

std::vector<float> DecodeAll(Decoder& d) {
  // read() counts in frames, the vectors in samples, hence the factor of the channel count here
  // and in the append. The first read that returns 0 ends the loop.
  std::vector<float> out, chunk(4096 * d.channels());
  for (size_t got; (got = d.read(chunk.data(), 4096)) > 0;)
    out.insert(out.end(), chunk.begin(), chunk.begin() + got * d.channels());
  return out;
}

// ffmpeg's decoding of the file at the given rate and channel count, as interleaved floats.
std::vector<float> FfmpegDecode(const std::string& path, uint32_t rate, uint32_t channels) {
  std::string raw = path + ".f32";
  Shell("ffmpeg -v error -y -i '" + path + "' -f f32le -acodec pcm_f32le -ac " + std::to_string(channels) + " -ar " +
        std::to_string(rate) + " '" + raw + "'");
  auto bytes = ReadFile(raw);
  std::vector<float> out(bytes.size() / 4);
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// Normalised correlation of the first channel at the best lag within +-max_lag frames.
double BestCorrelation(const std::vector<float>& a, const std::vector<float>& b, uint32_t ch, int max_lag) {
  const long n = static_cast<long>(std::min(a.size(), b.size()) / ch);
  // The lowest possible correlation, and what is returned when either side is empty or silent, so
  // such a pair fails the callers' limit.
  double best = -1;
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    // The start keeps i + lag from going below zero: at a lag of -4 the first pair is a[4] with
    // b[0]. Every third frame is enough for the sum and saves time.
    for (long i = std::max<long>(0, -lag); i < n && i + lag < n; i += 3) {
      double x = a[i * ch], y = b[(i + lag) * ch];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    // The test avoids a division by zero. Dividing by both energies takes the level out: the same
    // signal at half the amplitude still gives 1, so this compares shape and timing, not loudness.
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

// The directory is shared by all tests of the suite and removed after the last. Each test makes
// its own sources, so it can run alone under a filter; a name used by two tests, such as tone.wav,
// is simply overwritten.
class RealWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fixtures are made by these programs: a machine without them fails here, it does not skip.
    for (const char* tool : {"ffmpeg", "lame", "sox"})
      ASSERT_EQ(std::system((std::string("command -v ") + tool + " >/dev/null").c_str()), 0)
          << tool << " is needed to make the fixtures (scripts/setup.sh installs it)";
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + Dir() + "'").c_str()); }
};

struct Decodable {
  const char* name;
  std::string file;
};

TEST_F(RealWorld, DecodesLikeFfmpeg) {
  const std::string src = P("sweep.wav"), src22 = P("sweep22.wav"), src8 = P("sweep8.wav"), multi = P("multi.wav");
  // A sweep rather than a steady tone, which would match itself again one period later. Its top of
  // 4000 Hz is half of 8000, the lowest rate derived from it.
  Shell("sox -n -r 44100 -c 2 -b 16 '" + src + "' synth 2 sine 200-4000 gain -6");
  Shell("sox '" + src + "' -r 22050 '" + src22 + "'");
  Shell("sox '" + src + "' -r 8000 '" + src8 + "'");
  Shell("lame --quiet -b 128 '" + src + "' '" + P("cbr.mp3") + "'");
  Shell("lame --quiet -V 2 '" + src + "' '" + P("vbr.mp3") + "'");
  Shell("lame --quiet -m m -b 64 '" + src + "' '" + P("mono.mp3") + "'");
  // The sample rate decides the MPEG version: 22050 Hz makes an MPEG-2 file and 8000 Hz an
  // MPEG-2.5 one.
  Shell("lame --quiet -b 64 '" + src22 + "' '" + P("mpeg2.mp3") + "'");
  Shell("lame --quiet -b 24 '" + src8 + "' '" + P("mpeg25.mp3") + "'");
  Shell("ffmpeg -v error -y -i '" + src + "' -c:a libmp3lame -b:a 160k '" + P("ffmpeg.mp3") + "'");
  auto cbr = ReadFile(P("cbr.mp3"));
  ASSERT_FALSE(cbr.empty());
  ASSERT_TRUE(WriteFile(P("picture.mp3"), Concat(Id3v2(300000), cbr)));
  ASSERT_TRUE(WriteFile(P("tails.mp3"), Concat(Concat(cbr, ApeTag()), Id3v1())));
  ASSERT_TRUE(WriteFile(P("all_tags.mp3"), Concat(Concat(Concat(Id3v2(2000), cbr), ApeTag()), Id3v1())));

  const std::vector<std::pair<std::string, std::string>> sox_wavs = {
      {"u8.wav", "-c 1 -b 8"},
      {"s16.wav", "-b 16"},
      {"s24.wav", "-b 24"},
      {"s32.wav", "-b 32"},
      {"f32.wav", "-e floating-point -b 32"},
      {"f64.wav", "-e floating-point -b 64"},
      {"ch3.wav", "-c 3 -b 16"},
      {"ch6.wav", "-c 6 -b 24"},
      {"ch8.wav", "-c 8 -b 16"},
      {"ch12.wav", "-c 12 -b 16"},
  };
  // sox applies format options to the file name that follows them, so they have to stand between
  // the source and the output.
  for (const auto& w : sox_wavs) Shell("sox '" + src + "' " + w.second + " '" + P(w.first) + "'");
  Shell("ffmpeg -v error -y -i '" + src + "' -ac 6 -c:a pcm_f32le '" + P("ext_float6.wav") + "'");
  Shell("ffmpeg -v error -y -i '" + src + "' -c:a pcm_s16le -metadata title=Marabel '" + P("ffmpeg_list.wav") + "'");
  // Mono at 8 bits takes one byte per frame, so an odd number of frames is enough to make the data
  // chunk odd.
  Shell("sox '" + src + "' -c 1 -b 8 '" + multi + "' trim 0 0.99997");  // an odd number of bytes of data
  ASSERT_TRUE(WriteFile(P("reordered.wav"), Rearranged(ReadFile(P("s24.wav")))));
  ASSERT_TRUE(WriteFile(P("odd_reordered.wav"), Rearranged(ReadFile(multi))));

  const std::vector<Decodable> cases = {
      {"mp3 cbr", P("cbr.mp3")},
      {"mp3 vbr", P("vbr.mp3")},
      {"mp3 mono", P("mono.mp3")},
      {"mpeg-2", P("mpeg2.mp3")},
      {"mpeg-2.5", P("mpeg25.mp3")},
      {"ffmpeg mp3", P("ffmpeg.mp3")},
      {"id3v2 with a large picture", P("picture.mp3")},
      {"ape and id3v1 tails", P("tails.mp3")},
      {"id3v2, ape and id3v1", P("all_tags.mp3")},
      {"wav u8 mono", P("u8.wav")},
      {"wav s16", P("s16.wav")},
      {"wav s24 extensible", P("s24.wav")},
      {"wav s32 extensible", P("s32.wav")},
      {"wav float", P("f32.wav")},
      {"wav double", P("f64.wav")},
      {"wav 3 channels", P("ch3.wav")},
      {"wav 5.1 s24", P("ch6.wav")},
      {"wav 7.1", P("ch8.wav")},
      {"wav extensible float 5.1", P("ext_float6.wav")},
      {"wav with a LIST chunk", P("ffmpeg_list.wav")},
  };
  // Compared with ffmpeg's decoding of the file they were made from (ffmpeg reads neither chunks out of
  // order nor 12 channels without a layout).
  const std::vector<std::pair<std::string, std::string>> derived = {
      {P("reordered.wav"), P("s24.wav")}, {P("odd_reordered.wav"), multi}, {P("ch12.wav"), src}};

  // The ASSERTs in here leave only the lambda, so one refused or wrong file does not keep the
  // others from being checked.
  auto check = [](const std::string& path, const std::string& reference, const char* name) {
    SCOPED_TRACE(name);
    int error = -1;
    auto d = OpenDecoder(std::make_unique<MemorySource>(ReadFile(path)), &error);
    ASSERT_TRUE(d) << "refused with " << error;
    auto ours = DecodeAll(*d);
    // ffmpeg is asked for the rate and channel count that our decoder reports, so both results
    // interleave alike and their sizes can be compared.
    auto theirs = FfmpegDecode(reference, d->rate(), d->channels());
    const uint32_t ch = d->channels();
    EXPECT_EQ(d->length_frames(), ours.size() / ch);
    // Equal counts mean that the silence an encoder adds at both ends is trimmed by as much as
    // ffmpeg trims.
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_GT(BestCorrelation(ours, theirs, ch, 4), 0.99);
    // ASSERT stops at the first bad sample instead of reporting thousands. A NaN fails as well,
    // since it compares false with everything.
    for (float s : ours) ASSERT_LE(std::fabs(s), 1.0f);
  };
  for (const auto& c : cases) check(c.file, c.file, c.name);
  for (const auto& r : derived) check(r.first, r.second, r.first.c_str());
}

TEST_F(RealWorld, OtherFormatsAreRefused) {
  const std::string src = P("tone.wav");
  Shell("sox -n -r 44100 -c 2 -b 16 '" + src + "' synth 1 sine 440 gain -6");
  struct Made {
    const char* file;
    std::string command;
    int error;
  };
  const std::string in = "ffmpeg -v error -y -i '" + src + "' ";
  // Two codes are told apart: BASS_ERROR_FORMAT where the container is known but the codec in it
  // is not supported, BASS_ERROR_FILEFORM where nothing playable is recognised.
  const std::vector<Made> made = {
      {"alac.m4a", in + "-c:a alac", BASS_ERROR_FORMAT},
      {"mp3.m4a", in + "-c:a libmp3lame -f mp4", BASS_ERROR_FORMAT},
      {"speex.ogg", in + "-ar 16000 -ac 1 -c:a libspeex", BASS_ERROR_FORMAT},
      {"video.mp4", "ffmpeg -v error -y -f lavfi -i testsrc=size=64x64:duration=1 -c:v mpeg4", BASS_ERROR_FILEFORM},
      {"wma.wma", in + "-c:a wmav2", BASS_ERROR_FILEFORM},
      {"aiff.aiff", "sox '" + src + "'", BASS_ERROR_FILEFORM},
      {"picture.png", "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240 -frames:v 1", BASS_ERROR_FILEFORM},
      {"picture.jpg", "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240 -frames:v 1", BASS_ERROR_FILEFORM},
      {"adpcm.wav", "sox '" + src + "' -e ms-adpcm", BASS_ERROR_FORMAT},
      {"ulaw.wav", "sox '" + src + "' -e u-law", BASS_ERROR_FORMAT},
      {"mp3_in.wav", in + "-c:a libmp3lame -f wav", BASS_ERROR_FORMAT},
  };
  std::vector<std::pair<std::string, int>> files;
  for (const auto& m : made) {
    // Where a command names no format with -f, the extension of the output file picks it.
    Shell(m.command + " '" + P(m.file) + "'");
    files.push_back({P(m.file), m.error});
  }
  std::mt19937 rng(42);
  std::vector<uint8_t> noise(1 << 20);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  ASSERT_TRUE(WriteFile(P("noise.mp3"), noise));
  ASSERT_TRUE(WriteFile(P("tagged_noise.mp3"), Concat(Id3v2(1000), noise)));
  // An executable under an .mp3 name. The decoder receives only the bytes, so the name cannot
  // influence the result.
  ASSERT_TRUE(WriteFile(P("program.mp3"), ReadFile("/bin/true")));
  // The box declares 20 bytes and 12 are given here, so the first 8 bytes of noise complete it and
  // the next box header is already random.
  ASSERT_TRUE(WriteFile(P("noise.m4a"), Concat({0, 0, 0, 20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' '}, noise)));
  ASSERT_TRUE(WriteFile(P("noise.ogg"), Concat({'O', 'g', 'g', 'S'}, noise)));
  ASSERT_TRUE(WriteFile(P("noise.flac"), Concat({'f', 'L', 'a', 'C'}, noise)));
  for (const char* f : {"noise.mp3", "tagged_noise.mp3", "program.mp3", "noise.m4a", "noise.ogg", "noise.flac"})
    files.push_back({P(f), BASS_ERROR_FILEFORM});

  for (const auto& f : files) {
    SCOPED_TRACE(f.first);
    auto bytes = ReadFile(f.first);
    // A missing or empty fixture would be refused too and could pass for the wrong reason.
    ASSERT_GT(bytes.size(), 100u);
    // Starts as BASS_OK, so a refusal that sets no code fails the comparison below.
    int error = 0;
    EXPECT_FALSE(OpenDecoder(std::make_unique<MemorySource>(bytes), &error));
    EXPECT_EQ(error, f.second);
  }
}

}  // namespace

namespace {

// Windows of 5 ms that are neither near-silent nor a 440 Hz tone: noise made from damaged data. The
// tone's start and end and the edges of a muted stretch count too, a window each.
int NoisyWindows(const std::vector<float>& pcm, uint32_t rate, uint32_t ch) {
  // 220 frames at 44100 Hz, 240 at 48000. An incomplete window at the end is left out.
  const size_t n = rate / 200, frames = pcm.size() / ch;
  int noisy = 0;
  for (size_t at = 0; at + n <= frames; at += n) {
    double s = 0, c = 0, e = 0;
    for (size_t i = 0; i < n; ++i) {
      // Only the first channel is looked at. The phase restarts with each window, which does no
      // harm: the sine and cosine sums together catch a tone of any phase.
      const double x = pcm[(at + i) * ch], w = 2 * M_PI * 440.0 * static_cast<double>(i) / rate;
      s += x * std::sin(w);
      c += x * std::cos(w);
      e += x * x;
    }
    // The energy of the 440 Hz part, on the same scale as e. A tone of amplitude 0.5 over 220
    // frames gives s * s + c * c of about 55 * 55 = 3025, so 2 * 3025 / 220 = 27.5, and its e is
    // 0.25 * 220 / 2 = 27.5 as well.
    const double tone = 2.0 * (s * s + c * c) / static_cast<double>(n);
    // The first condition skips windows with an RMS below 0.01; the second asks for more than a
    // tenth of the energy outside the tone.
    if (e / n > 1e-4 && e - tone > 0.1 * e) ++noisy;
  }
  return noisy;
}

}  // namespace

TEST_F(RealWorld, OtherEncodersFormatsDecodeLikeFfmpeg) {
  const std::string src = P("fsweep.wav"), mono = P("fmono.wav"), src48 = P("fsweep48.wav"), hi = P("fhi.wav");
  Shell("sox -n -r 44100 -c 2 -b 16 '" + src + "' synth 2 sine 200-4000 gain -6");
  Shell("sox '" + src + "' -c 1 '" + mono + "'");
  Shell("sox '" + src + "' -r 48000 '" + src48 + "'");
  Shell("sox -n -r 96000 -c 2 -b 24 '" + hi + "' synth 2 sine 200-20000 gain -6");
  const std::string in = "ffmpeg -v error -y -i '" + src + "' ";
  struct Made {
    const char* name;
    std::string command;
    const char* file;
  };
  const std::vector<Made> made = {
      {"m4a, index at the end", in + "-c:a aac -b:a 128k", "end.m4a"},
      {"m4a, index at the start", in + "-c:a aac -b:a 128k -movflags +faststart", "start.m4a"},
      {"m4a mono", "ffmpeg -v error -y -i '" + mono + "' -c:a aac", "mono.m4a"},
      {"m4a 48 kHz", "ffmpeg -v error -y -i '" + src48 + "' -c:a aac", "48k.m4a"},
      {"adts", in + "-c:a aac -f adts", "adts.aac"},
      {"flac 16-bit", in + "-c:a flac", "s16.flac"},
      {"flac mono", "ffmpeg -v error -y -i '" + mono + "' -c:a flac", "mono.flac"},
      {"flac 24-bit 96 kHz", "ffmpeg -v error -y -i '" + hi + "' -c:a flac", "hi.flac"},
      {"flac 5.1", in + "-ac 6 -c:a flac", "ch6.flac"},
      {"ogg vorbis", in + "-c:a libvorbis", "vorbis.ogg"},
      {"ogg vorbis mono", "ffmpeg -v error -y -i '" + mono + "' -c:a libvorbis", "vmono.ogg"},
      {"opus from 44.1 kHz", in + "-c:a libopus", "opus.opus"},
      {"opus named .ogg", in + "-c:a libopus -f ogg", "opus.ogg"},
      {"flac in ogg", in + "-c:a flac -f ogg", "flac_in.ogg"},
      {"flac by sox", "sox '" + hi + "'", "sox.flac"},
  };
  for (const auto& m : made) Shell(m.command + " '" + P(m.file) + "'");
  ASSERT_TRUE(WriteFile(P("tagged.flac"), Concat(Id3v2(1000), ReadFile(P("s16.flac")))));
  ASSERT_TRUE(WriteFile(P("tagged.aac"), Concat(Id3v2(1000), ReadFile(P("adts.aac")))));
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& m : made) files.push_back({m.name, P(m.file)});
  files.push_back({"id3v2 before flac", P("tagged.flac")});
  files.push_back({"id3v2 before adts", P("tagged.aac")});
  // Keyed by file name; a file not listed is checked only against ffmpeg. Opus decodes at 48000 Hz
  // whatever its source had, and the six-channel FLAC is expected as stereo.
  const std::map<std::string, std::pair<uint32_t, uint32_t>> formats = {
      {"mono.m4a", {44100, 1}}, {"48k.m4a", {48000, 2}},   {"hi.flac", {96000, 2}},   {"mono.flac", {44100, 1}},
      {"ch6.flac", {44100, 2}}, {"opus.opus", {48000, 2}}, {"vmono.ogg", {44100, 1}}, {"end.m4a", {44100, 2}}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.first);
    int error = -1;
    auto d = OpenDecoder(std::make_unique<MemorySource>(ReadFile(f.second)), &error);
    ASSERT_TRUE(d) << "refused with " << error;
    const std::string base = f.second.substr(f.second.rfind('/') + 1);
    if (formats.count(base)) {
      EXPECT_EQ(d->rate(), formats.at(base).first);
      EXPECT_EQ(d->channels(), formats.at(base).second);
    }
    auto ours = DecodeAll(*d);
    auto theirs = FfmpegDecode(f.second, d->rate(), d->channels());
    const uint32_t ch = d->channels();
    EXPECT_EQ(d->length_frames(), ours.size() / ch);
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_GT(BestCorrelation(ours, theirs, ch, 4), 0.99);
    for (float s : ours) ASSERT_LE(std::fabs(s), 1.0f);
    // A seek back decodes the same samples again.
    ASSERT_TRUE(d->seek(ours.size() / ch / 3));
    std::vector<float> again(256 * ch);
    ASSERT_EQ(d->read(again.data(), 256), 256u);
    // Dividing by ch first and multiplying last keeps the index on a frame boundary: 10 stereo
    // samples give 10 / 2 / 3 * 2 = 2, where 10 / 3 = 3 would be a right-hand sample. The
    // comparison is exact, so a codec that carries state between packets must have rebuilt it
    // before the first frame it returns.
    for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], ours[ours.size() / ch / 3 * ch + i]) << i;
  }
}

TEST_F(RealWorld, DamagedAndTruncatedFilesAreSilenceNotNoise) {
  const std::string src = P("tone.wav");
  Shell("sox -n -r 44100 -c 2 -b 16 '" + src + "' synth 3 sine 440 gain -6");
  const std::string in = "ffmpeg -v error -y -i '" + src + "' ";
  const std::vector<std::pair<std::string, std::string>> made = {{"d.m4a", in + "-c:a aac"},
                                                                 {"d.aac", in + "-c:a aac -f adts"},
                                                                 {"d.flac", in + "-c:a flac"},
                                                                 {"d.ogg", in + "-c:a libvorbis"},
                                                                 {"d.opus", in + "-c:a libopus"}};
  for (const auto& m : made) {
    SCOPED_TRACE(m.first);
    Shell(m.second + " '" + P(m.first) + "'");
    const auto clean = ReadFile(P(m.first));
    // Makes sure that the 300 bytes overwritten from the middle on lie inside the file.
    ASSERT_GT(clean.size(), 4000u);
    std::mt19937 rng(3);
    auto damaged = clean;
    // Only the middle is hit, so the headers at the start stay intact and the damage falls within
    // the stream.
    for (size_t i = clean.size() / 2; i < clean.size() / 2 + 300; ++i) damaged[i] = static_cast<uint8_t>(rng());
    auto truncated = std::vector<uint8_t>(clean.begin(), clean.begin() + static_cast<long>(clean.size() * 2 / 3));
    // Pointers instead of copies: the address also tells the two cases apart in the failure
    // message.
    for (const auto* bytes : {&damaged, &truncated}) {
      int error = -1;
      auto d = OpenDecoder(std::make_unique<MemorySource>(*bytes), &error);
      if (!d) {  // refused is fine (an index cut off), as long as it says why
        EXPECT_NE(error, BASS_OK);
        continue;
      }
      auto pcm = DecodeAll(*d);
      for (float s : pcm) ASSERT_LE(std::fabs(s), 1.0f);
      // Four windows, 20 ms in all, cover the tone's start and end and the two edges of one muted
      // stretch. Damage played as sound would last longer.
      EXPECT_LE(NoisyWindows(pcm, d->rate(), d->channels()), 4) << (bytes == &damaged ? "damaged" : "truncated");
    }
  }
}
