// Windows platform services: files read on demand through CreateFileA, downloads through WinINet, endpoint enumeration.
#include <windows.h>
#include <wininet.h>
#include <mmdeviceapi.h>
#include <initguid.h>  // defines PKEY_Device_FriendlyName here (not in libuuid)
#include <functiondiscoverykeys_devpkey.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audiolib/bass.h"
#include "common/owners.h"
#include "core/backend.h"
#include "win/system_library.h"

namespace bass {
namespace platform {
namespace {

std::string ToAnsi(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, w, -1, &s[0], n, nullptr, nullptr);
  s.resize(n - 1);
  return s;
}

// Active endpoints of one direction, sorted by name then id. COM for the calling thread: joins whatever
// apartment it already has (the GUI thread is STA).
std::vector<OutputDevice> EnumerateEndpoints(EDataFlow flow) {
  std::vector<OutputDevice> out;
  ComApartment com;
  ComRef<IMMDeviceEnumerator> en;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              en.PutVoid())))
    return out;
  std::wstring default_id;
  // The default device is let go before the listing: held across it, Wine's later audio clients stayed
  // silent or hung.
  {
    ComRef<IMMDevice> def;
    if (SUCCEEDED(en->GetDefaultAudioEndpoint(flow, eConsole, def.Put()))) {
      CoTaskMem<WCHAR> id;
      if (SUCCEEDED(def->GetId(id.Put()))) default_id = id.Get();
    }
  }
  ComRef<IMMDeviceCollection> all;
  if (SUCCEEDED(en->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, all.Put()))) {
    UINT count = 0;
    all->GetCount(&count);
    for (UINT i = 0; i < count; ++i) {
      ComRef<IMMDevice> dev;
      if (FAILED(all->Item(i, dev.Put()))) continue;
      OutputDevice d;
      CoTaskMem<WCHAR> id;
      if (SUCCEEDED(dev->GetId(id.Put()))) {
        d.id = id.Get();
        d.driver = ToAnsi(id.Get());
      }
      ComRef<IPropertyStore> props;
      if (SUCCEEDED(dev->OpenPropertyStore(STGM_READ, props.Put()))) {
        PROPVARIANT v;
        PropVariantInit(&v);
        if (SUCCEEDED(props->GetValue(PKEY_Device_FriendlyName, &v)) && v.vt == VT_LPWSTR) d.name = ToAnsi(v.pwszVal);
        PropVariantClear(&v);
      }
      d.is_default = !default_id.empty() && d.id == default_id;
      if (!d.id.empty()) out.push_back(std::move(d));
    }
  }
  // Wine enumerates in varying order: sort by a stable key so numbers do not move between starts.
  std::sort(out.begin(), out.end(), [](const OutputDevice& a, const OutputDevice& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  return out;
}

}  // namespace

std::vector<OutputDevice> EnumerateOutputs() { return EnumerateEndpoints(eRender); }

std::vector<OutputDevice> EnumerateCaptures() { return EnumerateEndpoints(eCapture); }

namespace {

// Positional reads; one thread at a time (FileSource's contract).
class Win32Reader final : public FileReader {
 public:
  Win32Reader(UniqueFile f, uint64_t size) : f_(std::move(f)), size_(size), opened_(Stamp()) {}
  uint64_t size() const override { return size_; }
  bool unchanged() override { return Stamp() == opened_; }
  // Each read names its position (OVERLAPPED on a handle opened for synchronous reads): one call to
  // the system per read, not a seek and a read.
  size_t read_at(uint64_t pos, void* out, size_t n) override {
    size_t done = 0;
    while (done < n) {
      OVERLAPPED at = {};
      at.Offset = static_cast<DWORD>(pos + done);
      at.OffsetHigh = static_cast<DWORD>((pos + done) >> 32);
      DWORD got = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 20));
      if (!ReadFile(f_.Get(), static_cast<uint8_t*>(out) + done, want, &got, &at) || got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  // The size and last-write time the file has now, through the handle (0 when they cannot be read).
  uint64_t Stamp() const {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f_.Get(), &info)) return 0;
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const uint64_t time =
        (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    return size * 0x9E3779B97F4A7C15ull ^ time;
  }

  UniqueFile f_;
  uint64_t size_;
  uint64_t opened_;
};

}  // namespace

FARPROC SystemFunction(const char* library, const char* function) {
  // The search flag is refused as an invalid parameter where the system lacks it (Windows 7 without
  // its loader update): the full path into the system folder does the same there.
  HMODULE module = LoadLibraryExA(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module && GetLastError() == ERROR_INVALID_PARAMETER) {
    char folder[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryA(folder, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      module =
          LoadLibraryExA((std::string(folder, n) + "\\" + library).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
  }
  return module ? GetProcAddress(module, function) : nullptr;
}

std::unique_ptr<ByteSource> OpenFile(const char* path, uint64_t offset, uint64_t length, int* error) {
  UniqueFile f(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!f) {
    *error = BASS_ERROR_FILEOPEN;
    return nullptr;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f.Get(), &size)) {
    *error = BASS_ERROR_FILEOPEN;
    return nullptr;
  }
  // The file stays open and is read as the stream plays (FileSource), never whole into memory.
  return OpenFileWindow(std::make_unique<Win32Reader>(std::move(f), static_cast<uint64_t>(size.QuadPart)), offset,
                        length, error);
}

bool FileMayStall(const char* path) {
  char full[MAX_PATH];
  char* name = nullptr;
  const DWORD n = GetFullPathNameA(path, MAX_PATH, full, &name);
  if (n == 0 || n >= MAX_PATH) return true;
  if (full[0] == '\\' || full[1] != ':') return true;  // a share (\\server\share) or a device path
  const char root[] = {full[0], ':', '\\', '\0'};
  const UINT kind = GetDriveTypeA(root);
  return kind != DRIVE_FIXED && kind != DRIVE_RAMDISK;
}

void RaiseDecodingThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }

namespace {

// WinINet, taken from the system folder at the first download.
struct WinInet {
  decltype(&InternetOpenA) open = SystemFunctionAs<decltype(open)>("wininet.dll", "InternetOpenA");
  decltype(&InternetOpenUrlA) openUrl = SystemFunctionAs<decltype(openUrl)>("wininet.dll", "InternetOpenUrlA");
  decltype(&InternetReadFile) read = SystemFunctionAs<decltype(read)>("wininet.dll", "InternetReadFile");
  decltype(&InternetSetOptionA) setOption = SystemFunctionAs<decltype(setOption)>("wininet.dll", "InternetSetOptionA");
  decltype(&InternetCloseHandle) close = SystemFunctionAs<decltype(close)>("wininet.dll", "InternetCloseHandle");
  bool Complete() const { return open && openUrl && read && setOption && close; }
};

const WinInet& Net() {
  static const WinInet net;
  return net;
}

// One download, shared by the caller and the thread that reads it. A blocked WinINet read is not ended by
// closing its handle under every WinINet (Wine's goes on until the server lets go), so the caller waits
// for the thread only until its time is up; the thread finishes its read on its own and cleans up.
struct DownloadJob {
  std::string url;
  DownloadLimits limits;
  std::mutex lock;
  std::condition_variable finished_changed;
  bool finished = false;
  bool ok = false;
  int error = BASS_ERROR_NONET;
  std::vector<uint8_t> body;
  HINTERNET request = nullptr;  // closed by the side that takes it out first
};

void CloseRequest(DownloadJob& job) {
  HINTERNET request = nullptr;
  {
    std::lock_guard<std::mutex> hold(job.lock);
    std::swap(request, job.request);
  }
  if (request) Net().close(request);
}

void ReadDownload(const std::shared_ptr<DownloadJob>& job) {
  const WinInet& net_api = Net();
  std::vector<uint8_t> body;
  bool ok = false;
  int error = BASS_ERROR_NONET;
  HINTERNET net = net_api.open("Marabel", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (net) {
    DWORD connect = job->limits.connect_ms, receive = job->limits.receive_ms;
    net_api.setOption(net, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    net_api.setOption(net, INTERNET_OPTION_SEND_TIMEOUT, &receive, sizeof receive);
    net_api.setOption(net, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
    HINTERNET request =
        net_api.openUrl(net, job->url.c_str(), nullptr, 0, INTERNET_FLAG_NO_UI | INTERNET_FLAG_RELOAD, 0);
    if (request) {
      {
        std::lock_guard<std::mutex> hold(job->lock);
        job->request = request;
      }
      ok = true;
      for (;;) {
        char buf[16384];
        DWORD got = 0;
        if (!net_api.read(request, buf, sizeof buf, &got)) {
          ok = false;
          break;
        }
        if (got == 0) break;
        if (got > job->limits.max_bytes - body.size()) {
          error = BASS_ERROR_MEM;
          ok = false;
          break;
        }
        body.insert(body.end(), buf, buf + got);
      }
      CloseRequest(*job);
    }
    net_api.close(net);
  }
  std::lock_guard<std::mutex> hold(job->lock);
  job->finished = true;
  job->ok = ok;
  job->error = ok ? BASS_OK : error;
  if (ok) job->body = std::move(body);
  job->finished_changed.notify_all();
}

}  // namespace

bool Download(const char* url, const DownloadLimits& limits, std::vector<uint8_t>* body, int* error) {
  *error = BASS_ERROR_NONET;
  body->clear();
  if (!Net().Complete()) return false;
  auto job = std::make_shared<DownloadJob>();
  job->url = url;
  job->limits = limits;
  try {
    std::thread([job] { ReadDownload(job); }).detach();
  } catch (const std::exception&) {
    return false;  // no thread to read with
  }
  std::unique_lock<std::mutex> hold(job->lock);
  if (!job->finished_changed.wait_for(hold, std::chrono::milliseconds(limits.total_ms),
                                      [&] { return job->finished; })) {
    hold.unlock();
    CloseRequest(*job);  // ends the read where WinINet allows it; the thread cleans up either way
    *error = BASS_ERROR_TIMEOUT;
    return false;
  }
  *error = job->error;
  if (job->ok) *body = std::move(job->body);
  return job->ok;
}

}  // namespace platform
}  // namespace bass
