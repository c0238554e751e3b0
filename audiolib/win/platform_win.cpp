// Windows platform services: files read on demand through CreateFileA, downloads through WinINet, endpoint enumeration.
#include <windows.h>
#include <wininet.h>
#include <mmdeviceapi.h>
#include <initguid.h>  // defines PKEY_Device_FriendlyName here (not in libuuid)
#include <functiondiscoverykeys_devpkey.h>

#include <algorithm>

#include "audiolib/bass.h"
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

// COM for the calling thread: joins whatever apartment it already has (the GUI thread is STA).
struct ComScope {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComScope() { if (SUCCEEDED(hr)) CoUninitialize(); }
};

// Active endpoints of one direction, sorted by name then id.
std::vector<OutputDevice> EnumerateEndpoints(EDataFlow flow) {
    std::vector<OutputDevice> out;
    ComScope com;
    IMMDeviceEnumerator* en = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&en))))
        return out;
    std::wstring default_id;
    IMMDevice* def = nullptr;
    if (SUCCEEDED(en->GetDefaultAudioEndpoint(flow, eConsole, &def))) {
        LPWSTR id = nullptr;
        if (SUCCEEDED(def->GetId(&id))) { default_id = id; CoTaskMemFree(id); }
        def->Release();
    }
    IMMDeviceCollection* all = nullptr;
    if (SUCCEEDED(en->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &all))) {
        UINT count = 0;
        all->GetCount(&count);
        for (UINT i = 0; i < count; ++i) {
            IMMDevice* dev = nullptr;
            if (FAILED(all->Item(i, &dev))) continue;
            OutputDevice d;
            LPWSTR id = nullptr;
            if (SUCCEEDED(dev->GetId(&id))) { d.id = id; d.driver = ToAnsi(id); CoTaskMemFree(id); }
            IPropertyStore* props = nullptr;
            if (SUCCEEDED(dev->OpenPropertyStore(STGM_READ, &props))) {
                PROPVARIANT v;
                PropVariantInit(&v);
                if (SUCCEEDED(props->GetValue(PKEY_Device_FriendlyName, &v)) && v.vt == VT_LPWSTR) d.name = ToAnsi(v.pwszVal);
                PropVariantClear(&v);
                props->Release();
            }
            d.is_default = !default_id.empty() && d.id == default_id;
            dev->Release();
            if (!d.id.empty()) out.push_back(std::move(d));
        }
        all->Release();
    }
    en->Release();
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

// Positional reads through the file pointer; one thread at a time (FileSource's contract).
class Win32Reader final : public FileReader {
public:
    Win32Reader(HANDLE f, uint64_t size) : f_(f), size_(size), opened_(Stamp()) {}
    ~Win32Reader() override { CloseHandle(f_); }
    uint64_t size() const override { return size_; }
    bool unchanged() override { return Stamp() == opened_; }
    size_t read_at(uint64_t pos, void* out, size_t n) override {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(pos);
        if (!SetFilePointerEx(f_, at, nullptr, FILE_BEGIN)) return 0;
        size_t done = 0;
        while (done < n) {
            DWORD got = 0;
            DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 20));
            if (!ReadFile(f_, static_cast<uint8_t*>(out) + done, want, &got, nullptr) || got == 0) break;
            done += got;
        }
        return done;
    }

private:
    // The size and last-write time the file has now, through the handle (0 when they cannot be read).
    uint64_t Stamp() const {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(f_, &info)) return 0;
        const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        const uint64_t time = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
        return size * 0x9E3779B97F4A7C15ull ^ time;
    }

    HANDLE f_;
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
            module = LoadLibraryExA((std::string(folder, n) + "\\" + library).c_str(), nullptr,
                                    LOAD_WITH_ALTERED_SEARCH_PATH);
        }
    }
    return module ? GetProcAddress(module, function) : nullptr;
}

std::unique_ptr<ByteSource> OpenFile(const char* path, uint64_t offset, uint64_t length, int* error) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE) { *error = BASS_ERROR_FILEOPEN; return nullptr; }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f, &size)) { CloseHandle(f); *error = BASS_ERROR_FILEOPEN; return nullptr; }
    // The file stays open and is read as the stream plays (FileSource), never whole into memory.
    return OpenFileWindow(std::make_unique<Win32Reader>(f, static_cast<uint64_t>(size.QuadPart)), offset, length, error);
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

// Closes a download's request when its time is up, which ends a read blocked on it.
class DownloadTimer {
public:
    DownloadTimer(HINTERNET request, unsigned ms) : request_(request) {
        InitializeCriticalSection(&lock_);
        if (!CreateTimerQueueTimer(&timer_, nullptr, Expire, this, ms, 0, WT_EXECUTEONLYONCE)) timer_ = nullptr;
    }
    ~DownloadTimer() {
        if (timer_) DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);  // waits for a running Expire
        if (request_) Net().close(request_);
        DeleteCriticalSection(&lock_);
    }
    DownloadTimer(const DownloadTimer&) = delete;
    DownloadTimer& operator=(const DownloadTimer&) = delete;
    bool Expired() {
        EnterCriticalSection(&lock_);
        const bool expired = request_ == nullptr;
        LeaveCriticalSection(&lock_);
        return expired;
    }

private:
    static VOID CALLBACK Expire(PVOID self, BOOLEAN) {
        auto* t = static_cast<DownloadTimer*>(self);
        EnterCriticalSection(&t->lock_);
        HINTERNET request = t->request_;
        t->request_ = nullptr;
        LeaveCriticalSection(&t->lock_);
        if (request) Net().close(request);
    }

    CRITICAL_SECTION lock_;
    HANDLE timer_ = nullptr;
    HINTERNET request_;
};

}  // namespace

bool Download(const char* url, const DownloadLimits& limits, std::vector<uint8_t>* body, int* error) {
    *error = BASS_ERROR_NONET;
    const WinInet& net_api = Net();
    if (!net_api.Complete()) return false;
    HINTERNET net = net_api.open("Marabel", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!net) return false;
    DWORD connect = limits.connect_ms, receive = limits.receive_ms;
    net_api.setOption(net, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    net_api.setOption(net, INTERNET_OPTION_SEND_TIMEOUT, &receive, sizeof receive);
    net_api.setOption(net, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
    const ULONGLONG start = GetTickCount64();
    HINTERNET req = net_api.openUrl(net, url, nullptr, 0, INTERNET_FLAG_NO_UI | INTERNET_FLAG_RELOAD, 0);
    bool ok = req != nullptr;
    if (ok) {
        const ULONGLONG spent = GetTickCount64() - start;
        DownloadTimer timer(req, spent < limits.total_ms ? static_cast<unsigned>(limits.total_ms - spent) : 1);
        for (;;) {
            char buf[16384];
            DWORD got = 0;
            if (!net_api.read(req, buf, sizeof buf, &got)) { ok = false; break; }
            if (got == 0) break;
            if (got > limits.max_bytes - body->size()) {
                *error = BASS_ERROR_MEM;
                ok = false;
                break;
            }
            body->insert(body->end(), buf, buf + got);
        }
        if (timer.Expired()) {
            *error = BASS_ERROR_TIMEOUT;
            ok = false;
        }
    }
    net_api.close(net);
    if (ok) *error = BASS_OK;
    else body->clear();
    return ok;
}

}  // namespace platform
}  // namespace bass
