// The Linux side of the Wine tests: shell commands through /bin/sh, files under Z:, parec recordings.
#include "tests/wine/support/host.h"

#include <cstring>
#include <fstream>
#include <iterator>

// Runs Linux commands from a Wine process and learns their outcome through files, since the
// started process reports nothing back. Both sides meet in the UnixScratch folder: the shell
// writes to the plain Linux path, and the Windows calls reach the same file with "Z:" in front.
// RunShellAndWait polls a marker file written after the command, while SinkRecording polls the
// growing recording itself.
bool RunShell(const std::string& script) {
  std::string cmd = "/bin/sh -c \"" + script + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  return true;
}

std::string UnixScratch() {
  // Wine hands out the same small process ids run after run: the tick count keeps runs apart.
  static std::string dir =
      "/tmp/marabel-wine-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  static bool made = CreateDirectoryA(("Z:" + dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
  (void)made;
  return dir;
}

std::string ReadUnixFile(const std::string& unix_path) {
  std::ifstream f("Z:" + unix_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool RunShellAndWait(const std::string& script, std::string* output, DWORD timeout_ms) {
  static int n = 0;
  std::string out = UnixScratch() + "/cmd" + std::to_string(++n) + ".txt", mark = out + ".done";
  DeleteFileA(("Z:" + mark).c_str());
  DeleteFileA(("Z:" + out).c_str());
  // The ";" writes the marker whatever the script's exit status, so true means the command ended,
  // not that it succeeded.
  if (!RunShell(script + " >" + out + " 2>&1; echo done >" + mark)) return false;
  for (DWORD waited = 0; waited < timeout_ms; waited += 20) {
    // The shell creates the marker empty before echo fills it, so the content is tested, not the
    // file's existence.
    if (ReadUnixFile(mark).find("done") != std::string::npos) {
      if (output) *output = ReadUnixFile(out);
      return true;
    }
    Sleep(20);
  }
  return false;
}

SinkRecording::SinkRecording(const std::string& sink, double seconds) : seconds_(seconds) {
  static int count = 0;
  path_ = UnixScratch() + "/" + sink + "-" + std::to_string(++count) + ".raw";
  started_ = GetTickCount();
  // ok_ only says that the shell was started; whether parec records shows in Flowing.
  ok_ = RunShell("exec timeout -s INT " + std::to_string(seconds) + " parec -d " + sink +
                 ".monitor --raw --format=s16le --rate=48000 --channels=2 --latency-msec=10 >" + path_);
}

bool SinkRecording::Flowing() const {
  for (int i = 0; ok_ && i < 250; ++i, Sleep(20))
    if (ReadUnixFile(path_).size() > 0) return true;
  return false;
}

Stereo SinkRecording::Take() const {
  // Counted from the start of the recording, so time the test has already spent is not waited
  // again: of 2.5 s with 2 s gone, 500 ms remain.
  DWORD until = started_ + static_cast<DWORD>(seconds_ * 1000), now = GetTickCount();
  if (until > now) Sleep(until - now);
  std::string raw;
  // Two equal, non-empty reads 50 ms apart count as finished; an empty file is retried for up to
  // 100 rounds.
  for (int i = 0; i < 100; ++i, Sleep(50)) {  // until the file stops growing
    std::string now = ReadUnixFile(path_);
    if (now.size() == raw.size() && !now.empty()) break;
    raw = now;
  }
  Stereo s;
  // A frame is 4 bytes, left sample first; an incomplete frame at the end is dropped.
  for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
    int16_t l, r;
    std::memcpy(&l, raw.data() + i, 2);
    std::memcpy(&r, raw.data() + i + 2, 2);
    s.left.push_back(l / 32768.0f);
    s.right.push_back(r / 32768.0f);
  }
  return s;
}

HMODULE LoadTestBass() {
  char path[MAX_PATH] = {};
  HMODULE dll = nullptr;
  if (GetEnvironmentVariableA("BASS_DLL", path, MAX_PATH)) dll = LoadLibraryA(path);
  if (!dll) dll = LoadLibraryA("bass.dll");
  if (!dll) {
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path);
    // From C:\b\tests\wine\t.exe this leads to C:\b\audiolib\bass.dll.
    p = p.substr(0, p.find_last_of('\\')) + "\\..\\..\\audiolib\\bass.dll";
    dll = LoadLibraryA(p.c_str());
  }
  return dll;
}
