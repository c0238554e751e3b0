// The contact status images: downloaded on a thread of their own, shown by the GUI thread.
#include <windows.h>
#include <wininet.h>

#include <memory>

#include "common/library_loader.h"
#include "common/owners.h"
#include "links/links.h"
#include "links/links_internal.h"

namespace {
// WinINet is loaded by name when the first download starts, on the download's thread: loading it and
// the libraries it needs is no part of the program's start.
struct WinInet {
  template <typename Fn>
  static Fn Find(const char* name) {
    return RequireFunctionAs<Fn>("wininet.dll", name);
  }
  decltype(&::InternetOpenA) InternetOpenA = Find<decltype(InternetOpenA)>("InternetOpenA");
  decltype(&::InternetSetOptionA) InternetSetOptionA = Find<decltype(InternetSetOptionA)>("InternetSetOptionA");
  decltype(&::InternetCrackUrlA) InternetCrackUrlA = Find<decltype(InternetCrackUrlA)>("InternetCrackUrlA");
  decltype(&::InternetOpenUrlA) InternetOpenUrlA = Find<decltype(InternetOpenUrlA)>("InternetOpenUrlA");
  decltype(&::InternetConnectA) InternetConnectA = Find<decltype(InternetConnectA)>("InternetConnectA");
  decltype(&::HttpOpenRequestA) HttpOpenRequestA = Find<decltype(HttpOpenRequestA)>("HttpOpenRequestA");
  decltype(&::HttpSendRequestA) HttpSendRequestA = Find<decltype(HttpSendRequestA)>("HttpSendRequestA");
  decltype(&::InternetReadFile) InternetReadFile = Find<decltype(InternetReadFile)>("InternetReadFile");
  decltype(&::InternetCloseHandle) InternetCloseHandle = Find<decltype(InternetCloseHandle)>("InternetCloseHandle");
};

const WinInet& Net() {
  static const WinInet functions;
  return functions;
}

// Bounds a download in time: when the time is up, closes its handles, which ends a blocked call on
// them (as WinINet documents); otherwise closes them when the download is done.
class DownloadWatch {
 public:
  explicit DownloadWatch(unsigned ms) {
    CreateTimerQueueTimer(&timer_, nullptr, Expire, this, ms, 0, WT_EXECUTEONLYONCE);
  }
  ~DownloadWatch() {
    if (timer_) DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);  // waits for a running Expire
    CloseAll();
  }
  DownloadWatch(const DownloadWatch&) = delete;
  DownloadWatch& operator=(const DownloadWatch&) = delete;

  // Takes `handle` into the watch's care; false (handle closed) when the time is already up.
  bool Track(HINTERNET handle) {
    bool open;
    {
      CriticalSectionLock hold(lock_);
      open = !expired_;
      if (open) handles_[count_++] = handle;
    }
    if (!open) Net().InternetCloseHandle(handle);
    return open;
  }
  bool Expired() {
    CriticalSectionLock hold(lock_);
    return expired_;
  }

 private:
  static VOID CALLBACK Expire(PVOID self, BOOLEAN) {
    auto* watch = static_cast<DownloadWatch*>(self);
    {
      CriticalSectionLock hold(watch->lock_);
      watch->expired_ = true;
    }
    watch->CloseAll();
  }
  // The newest first: request, session, root. Only one caller gets each handle.
  void CloseAll() {
    for (;;) {
      HINTERNET handle;
      {
        CriticalSectionLock hold(lock_);
        handle = count_ > 0 ? handles_[--count_] : nullptr;
      }
      if (!handle) return;
      Net().InternetCloseHandle(handle);
    }
  }

  CriticalSection lock_;
  HANDLE timer_ = nullptr;
  HINTERNET handles_[3] = {};
  int count_ = 0;
  bool expired_ = false;
};

// The request for `url`, with `bound` applied to each handle before anything is sent. For http and
// https the request is built step by step, because Wine applies timeouts only to handles that have
// them before the request goes out; other addresses go through InternetOpenUrl. Null on failure.
template <typename Bound>
HINTERNET OpenBoundedRequest(HINTERNET root, const char* url, const Bound& bound, DownloadWatch& watch) {
  char host[256] = {}, path[2048] = {}, extra[2048] = {};
  URL_COMPONENTSA parts = {};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = sizeof path;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = sizeof extra;
  const bool http = Net().InternetCrackUrlA(url, 0, 0, &parts) &&
                    (parts.nScheme == INTERNET_SCHEME_HTTP || parts.nScheme == INTERNET_SCHEME_HTTPS);
  if (!http) {
    HINTERNET request = Net().InternetOpenUrlA(root, url, "", 0, INTERNET_FLAG_RELOAD, 0);
    return request && watch.Track(request) ? request : nullptr;
  }
  HINTERNET session = Net().InternetConnectA(root, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (!session || !watch.Track(session)) return nullptr;
  bound(session);
  const std::string object = std::string(path[0] ? path : "/") + extra;
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
  HINTERNET request = Net().HttpOpenRequestA(session, "GET", object.c_str(), nullptr, nullptr, nullptr, flags, 0);
  if (!request || !watch.Track(request)) return nullptr;
  bound(request);
  return Net().HttpSendRequestA(request, nullptr, 0, nullptr, 0) ? request : nullptr;
}

DWORD WINAPI ContactImageThread(void*) {
  try {
    auto images = std::make_unique<ContactImages>();
    images->shop = FetchUrlBytes(MARABEL_SHOP_IMAGE_URL);
    images->chat = FetchUrlBytes(MARABEL_CHAT_IMAGE_URL);
    // A window that is gone refuses the post, and the buffers are freed here.
    const HWND window = AttachedLinkWindows().owner;
    if (window && PostMessageW(window, kContactImagesMessage, 0, reinterpret_cast<LPARAM>(images.get()))) {
      images.release();
    }
  } catch (...) {
  }
  return 0;
}

void ShowImage(HWND box, const std::string& bytes) {
  const auto show = AttachedLinkWindows().showPicture;
  if (!box || !IsWindow(box) || !show) return;
  RECT client = {};
  GetClientRect(box, &client);
  UniqueBitmap bitmap(DecodeImage(bytes, GetSysColor(COLOR_BTNFACE), client.right, client.bottom));
  if (bitmap && show(box, bitmap.Get())) bitmap.Release();
}
}  // namespace

std::string FetchUrlBytes(const char* url, const FetchLimits& limits) {
  std::string body;
  DownloadWatch watch(limits.totalMs);
  HINTERNET root = Net().InternetOpenA("", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
  if (!root || !watch.Track(root)) return body;
  DWORD connect = limits.connectTimeoutMs, receive = limits.receiveTimeoutMs;
  const auto bound = [&](HINTERNET handle) {
    Net().InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    Net().InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &receive, sizeof receive);
    Net().InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
  };
  bound(root);
  HINTERNET request = OpenBoundedRequest(root, url, bound, watch);
  if (!request) return body;
  char buffer[1000];
  DWORD count = 0;
  while (Net().InternetReadFile(request, buffer, sizeof buffer, &count) && count > 0) {
    if (count > limits.maxBytes - body.size()) return std::string();
    body.append(buffer, count);
  }
  return watch.Expired() ? std::string() : body;  // the watch closes the request handle, then the root
}

void StartContactImageThread() {
  const UniqueHandle thread(CreateThread(nullptr, 0, ContactImageThread, nullptr, 0, nullptr));
}

void OnContactImages(WPARAM, LPARAM lParam) {
  std::unique_ptr<ContactImages> images(reinterpret_cast<ContactImages*>(lParam));
  if (!images) return;
  try {
    ShowImage(AttachedLinkWindows().shopBox, images->shop);
    ShowImage(AttachedLinkWindows().chatBox, images->chat);
  } catch (...) {
  }
}
