// Windows platform services: files through CreateFileA, downloads through WinINet, endpoint enumeration.
#include <windows.h>
#include <wininet.h>
#include <mmdeviceapi.h>
#include <initguid.h>  // defines PKEY_Device_FriendlyName here (not in libuuid)
#include <functiondiscoverykeys_devpkey.h>

#include <algorithm>

#include "audiolib/bass.h"
#include "core/backend.h"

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

}  // namespace

std::vector<OutputDevice> EnumerateOutputs() {
    std::vector<OutputDevice> out;
    ComScope com;
    IMMDeviceEnumerator* en = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&en))))
        return out;
    std::wstring default_id;
    IMMDevice* def = nullptr;
    if (SUCCEEDED(en->GetDefaultAudioEndpoint(eRender, eConsole, &def))) {
        LPWSTR id = nullptr;
        if (SUCCEEDED(def->GetId(&id))) { default_id = id; CoTaskMemFree(id); }
        def->Release();
    }
    IMMDeviceCollection* all = nullptr;
    if (SUCCEEDED(en->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &all))) {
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

std::unique_ptr<ByteSource> OpenFile(const char* path, uint64_t offset, uint64_t length, int* error) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) { *error = BASS_ERROR_FILEOPEN; return nullptr; }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f, &size)) { CloseHandle(f); *error = BASS_ERROR_FILEOPEN; return nullptr; }
    uint64_t total = static_cast<uint64_t>(size.QuadPart);
    if (total == 0) { CloseHandle(f); *error = BASS_ERROR_EMPTY; return nullptr; }
    if (offset >= total) { CloseHandle(f); *error = BASS_ERROR_ILLPARAM; return nullptr; }
    uint64_t end = length ? std::min(total, offset + length) : total;
    if (end - offset > (1u << 30)) { CloseHandle(f); *error = BASS_ERROR_MEM; return nullptr; }
    // Clips are small: the window is read into memory once and decoded from there.
    std::vector<uint8_t> bytes(static_cast<size_t>(end - offset));
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    size_t done = 0;
    bool ok = SetFilePointerEx(f, at, nullptr, FILE_BEGIN) != 0;
    while (ok && done < bytes.size()) {
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        ok = ReadFile(f, bytes.data() + done, want, &got, nullptr) && got > 0;
        done += got;
    }
    CloseHandle(f);
    if (!ok) { *error = BASS_ERROR_FILEOPEN; return nullptr; }
    return std::make_unique<MemorySource>(std::move(bytes));
}

bool Download(const char* url, std::vector<uint8_t>* body, int* error) {
    *error = BASS_ERROR_NONET;
    HINTERNET net = InternetOpenA("Marabel", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!net) return false;
    HINTERNET req = InternetOpenUrlA(net, url, nullptr, 0, INTERNET_FLAG_NO_UI | INTERNET_FLAG_RELOAD, 0);
    bool ok = req != nullptr;
    while (ok) {
        char buf[16384];
        DWORD got = 0;
        if (!InternetReadFile(req, buf, sizeof buf, &got)) { ok = false; break; }
        if (got == 0) break;
        body->insert(body->end(), buf, buf + got);
    }
    if (req) InternetCloseHandle(req);
    InternetCloseHandle(net);
    if (ok) *error = BASS_OK;
    return ok;
}

}  // namespace platform
}  // namespace bass
