// Helpers for the audio library's native tests: WAV builders, tone analysis, temp files.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace bass_test {

// Builds WAV images in memory, measures float samples, and moves bytes through temp files. MakeWav
// assembles samples and header with the little-endian writers, ToneWav feeds it a sine, and
// EncodeMp3 writes an image to disk, runs the lame command and reads the result back. SpuriousDb
// and Rms only compute on samples. Calls share nothing but the file system, where paths are keyed
// by process id and name, so reusing a name within one process reaches the same file.
inline void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(x & 0xFF);
  v.push_back((x >> 8) & 0xFF);
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// A WAV file of `frames` frames; sample(frame, channel) gives the value in [-1, 1].
template <typename F>
std::vector<uint8_t> MakeWav(uint32_t rate, uint16_t channels, uint16_t bits, bool is_float, uint32_t frames,
                             F sample) {
  std::vector<uint8_t> data;
  for (uint32_t f = 0; f < frames; ++f)
    for (uint16_t c = 0; c < channels; ++c) {
      double s = sample(f, c);
      // The header sizes come from bits while these branches decide the bytes written, so bits
      // must be 32 or 64 for float and 8, 16, 24 or 32 for integer. Eight-bit samples are unsigned
      // around 128: -1, 0 and 1 become 1, 128 and 255.
      if (is_float && bits == 32) {
        float x = static_cast<float>(s);
        uint32_t u;
        // Copies the bit pattern rather than the value: 1.0 becomes 0x3F800000, stored as 00 00 80
        // 3F.
        std::memcpy(&u, &x, 4);
        Put32(data, u);
      } else if (is_float) {
        uint64_t u;
        std::memcpy(&u, &s, 8);
        Put32(data, u & 0xFFFFFFFF);
        Put32(data, u >> 32);
      } else if (bits == 8)
        data.push_back(static_cast<uint8_t>(std::lround(s * 127.0) + 128));
      else if (bits == 16)
        Put16(data, static_cast<uint32_t>(static_cast<int32_t>(std::lround(s * 32767.0))));
      else if (bits == 24) {
        // Only the low three bytes are kept, so a sample outside [-1, 1] wraps instead of
        // clipping: 1.5 gives 0xBFFFFF, which reads back as negative.
        int32_t v = static_cast<int32_t>(std::lround(s * 8388607.0));
        data.push_back(v & 0xFF);
        data.push_back((v >> 8) & 0xFF);
        data.push_back((v >> 16) & 0xFF);
      } else
        Put32(data, static_cast<uint32_t>(static_cast<int32_t>(std::llround(s * 2147483647.0))));
    }
  std::vector<uint8_t> w = {'R', 'I', 'F', 'F'};
  // 36 counts what follows this field before the samples: 4 for WAVE, 24 for the fmt chunk, 8 for
  // the data chunk header.
  Put32(w, 36 + static_cast<uint32_t>(data.size()));
  for (char ch : std::string("WAVEfmt ")) w.push_back(static_cast<uint8_t>(ch));
  Put32(w, 16);
  Put16(w, is_float ? 3 : 1);
  Put16(w, channels);
  Put32(w, rate);
  Put32(w, rate * channels * bits / 8);
  Put16(w, channels * bits / 8);
  Put16(w, bits);
  for (char ch : std::string("data")) w.push_back(static_cast<uint8_t>(ch));
  Put32(w, static_cast<uint32_t>(data.size()));
  w.insert(w.end(), data.begin(), data.end());
  return w;
}

inline std::vector<uint8_t> ToneWav(uint32_t rate, double freq, uint32_t frames, double amp = 0.5,
                                    uint16_t channels = 2) {
  return MakeWav(rate, channels, 16, false, frames,
                 [&](uint32_t f, uint16_t) { return amp * std::sin(2 * M_PI * freq * f / rate); });
}

// Energy left after the best-fitting sine at `freq` (plus DC) is removed, relative to the sine, in dB.
inline double SpuriousDb(const std::vector<float>& x, double rate, double freq) {
  double sxx = 0, syy = 0, sxy = 0, sxa = 0, sya = 0, sa = 0, n = static_cast<double>(x.size());
  double cs = 0, cc = 0, c1 = 0, s1 = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double s = std::sin(2 * M_PI * freq * i / rate), c = std::cos(2 * M_PI * freq * i / rate);
    sxx += s * s;
    syy += c * c;
    sxy += s * c;
    sxa += s * x[i];
    sya += c * x[i];
    sa += x[i];
    cs += s;
    cc += c;
    (void)c1;
    (void)s1;
  }
  // Solve the 3x3 normal equations [s c 1].
  double A[3][4] = {{sxx, sxy, cs, sxa}, {sxy, syy, cc, sya}, {cs, cc, n, sa}};
  for (int i = 0; i < 3; ++i)
    for (int k = i + 1; k < 3; ++k) {
      double m = A[k][i] / A[i][i];
      for (int j = i; j < 4; ++j) A[k][j] -= m * A[i][j];
    }
  double coef[3];
  // Back substitution runs upwards because each row needs the coefficients below it.
  for (int i = 2; i >= 0; --i) {
    double v = A[i][3];
    for (int j = i + 1; j < 3; ++j) v -= A[i][j] * coef[j];
    coef[i] = v / A[i][i];
  }
  double tone = 0, rest = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double fit = coef[0] * std::sin(2 * M_PI * freq * i / rate) + coef[1] * std::cos(2 * M_PI * freq * i / rate);
    tone += fit * fit;
    double r = x[i] - fit - coef[2];
    rest += r * r;
  }
  return 10 * std::log10(rest / tone);
}

// n counts the samples read, not the array length: for interleaved stereo pass the frame count and
// stride 2. With n of 0 the result is NaN.
inline double Rms(const float* x, size_t n, size_t stride = 1) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += x[i * stride] * x[i * stride];
  return std::sqrt(s / n);
}

inline std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/bass_test_" + std::to_string(::getpid()) + "_" + name;
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first so the file is released even after a short write, and buffered data that
  // fails to flush still counts as failure.
  return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + got);
  std::fclose(f);
  return out;
}

// Encodes a WAV with lame (gapless info in the LAME tag); empty when lame is not installed.
inline std::vector<uint8_t> EncodeMp3(const std::vector<uint8_t>& wav, const std::string& name,
                                      const char* extra = "") {
  std::string in = TempPath(name + ".wav"), out = TempPath(name + ".mp3");
  if (!WriteFile(in, wav)) return {};
  // extra stays unquoted so it can carry several options.
  std::string cmd = "lame --quiet -b 128 " + std::string(extra) + " '" + in + "' '" + out + "' 2>/dev/null";
  int rc = std::system(cmd.c_str());
  std::remove(in.c_str());
  std::vector<uint8_t> mp3 = rc == 0 ? ReadFile(out) : std::vector<uint8_t>();
  std::remove(out.c_str());
  return mp3;
}

}  // namespace bass_test
