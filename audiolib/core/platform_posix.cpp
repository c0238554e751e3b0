// Platform services for native builds: files through stdio; no output endpoints, no network.
#include <sys/stat.h>

#include <cstdio>
#include <tuple>

#include "audiolib/bass.h"
#include "core/backend.h"

namespace bass {
namespace platform {

// Device queries answer with empty lists and null backends, and Download fails at once, so the
// working service here is file reading. OpenFile gives the stdio handle to a StdioReader, which
// passes to OpenFileWindow with the requested offset and length; the reader closes the handle when
// it is destroyed.
std::vector<OutputDevice> EnumerateOutputs() { return {}; }

const BackendOps* OutputBackend() { return nullptr; }

std::vector<OutputDevice> EnumerateCaptures() { return {}; }

const CaptureOps* CaptureBackend() { return nullptr; }

namespace {

class StdioReader final : public FileReader {
 public:
  explicit StdioReader(FILE* f) : f_(f) {
    std::fseek(f_, 0, SEEK_END);
    long end = std::ftell(f_);
    size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    // The stamp comes from the open handle, so unchanged() notices a rewrite in place but not
    // another file renamed over the path.
    opened_ = Stamp();
  }
  bool unchanged() override { return Stamp() == opened_; }
  ~StdioReader() override { std::fclose(f_); }
  uint64_t size() const override { return size_; }
  // Each call moves the handle's single file position before reading, so calls on one reader must
  // not overlap. A count below n means the end of the file or an error.
  size_t read_at(uint64_t pos, void* out, size_t n) override {
    if (std::fseek(f_, static_cast<long>(pos), SEEK_SET) != 0) return 0;
    return std::fread(out, 1, n, f_);
  }

 private:
  // Size and last-write time (0 when they cannot be read).
  std::tuple<uint64_t, long long, long> Stamp() const {
    struct stat st;
    if (fstat(fileno(f_), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
  }

  FILE* f_;
  uint64_t size_ = 0;
  std::tuple<uint64_t, long long, long> opened_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFile(const char* path, uint64_t offset, uint64_t length, int* error) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    *error = BASS_ERROR_FILEOPEN;
    return nullptr;
  }
  return OpenFileWindow(std::make_unique<StdioReader>(f), offset, length, error);
}

bool FileMayStall(const char*) { return false; }

void RaiseDecodingThreadPriority() {}

bool Download(const char*, const DownloadLimits&, std::vector<uint8_t>*, int* error) {
  *error = BASS_ERROR_NONET;
  return false;
}

}  // namespace platform
}  // namespace bass
