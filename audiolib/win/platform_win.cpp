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
    Win32Reader(HANDLE f, uint64_t size) : f_(f), size_(size) {}
    ~Win32Reader() override { CloseHandle(f_); }
    uint64_t size() const override { return size_; }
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
    HANDLE f_;
    uint64_t size_;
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

bool Download(const char* url, std::vector<uint8_t>* body, int* error) {
    *error = BASS_ERROR_NONET;
    struct WinInet {
        decltype(&InternetOpenA) open = SystemFunctionAs<decltype(open)>("wininet.dll", "InternetOpenA");
        decltype(&InternetOpenUrlA) openUrl = SystemFunctionAs<decltype(openUrl)>("wininet.dll", "InternetOpenUrlA");
        decltype(&InternetReadFile) read = SystemFunctionAs<decltype(read)>("wininet.dll", "InternetReadFile");
        decltype(&InternetCloseHandle) close = SystemFunctionAs<decltype(close)>("wininet.dll", "InternetCloseHandle");
    };
    static const WinInet net_api;
    if (!net_api.open || !net_api.openUrl || !net_api.read || !net_api.close) return false;
    HINTERNET net = net_api.open("Marabel", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!net) return false;
    HINTERNET req = net_api.openUrl(net, url, nullptr, 0, INTERNET_FLAG_NO_UI | INTERNET_FLAG_RELOAD, 0);
    bool ok = req != nullptr;
    while (ok) {
        char buf[16384];
        DWORD got = 0;
        if (!net_api.read(req, buf, sizeof buf, &got)) { ok = false; break; }
        if (got == 0) break;
        body->insert(body->end(), buf, buf + got);
    }
    if (req) net_api.close(req);
    net_api.close(net);
    if (ok) *error = BASS_OK;
    return ok;
}

}  // namespace platform
}  // namespace bass
