// The contact status images: downloaded on a thread of their own, shown by the GUI thread.
#include <windows.h>
#include <wininet.h>

#include <memory>

#include "app/picture_box.h"
#include "links/links.h"
#include "links/links_internal.h"

namespace {
// WinINet is linked, not loaded by name: the loader's table of libraries belongs to the GUI thread.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() {
    if (handle_) InternetCloseHandle(handle_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET Get() const { return handle_; }

 private:
  HINTERNET handle_;
};

DWORD WINAPI ContactImageThread(void*) {
  try {
    auto images = std::make_unique<ContactImages>();
    images->shop = FetchUrlBytes(MARABEL_SHOP_IMAGE_URL);
    images->chat = FetchUrlBytes(MARABEL_CHAT_IMAGE_URL);
    // A window that is gone refuses the post, and the buffers are freed here.
    HWND window = MainWindowHandle();
    if (window && PostMessageW(window, kContactImagesMessage, 0, reinterpret_cast<LPARAM>(images.get()))) {
      images.release();
    }
  } catch (...) {
  }
  return 0;
}

void ShowImage(const std::string& boxName, const std::string& bytes) {
  Control* box = FindControl(boxName);
  if (!box || !box->hwnd || !IsWindow(box->hwnd)) return;
  HBITMAP bitmap = DecodeImage(bytes, GetSysColor(COLOR_BTNFACE));
  if (bitmap && !SendMessageW(box->hwnd, kSetPictureMessage, 0, reinterpret_cast<LPARAM>(bitmap))) {
    DeleteObject(bitmap);
  }
}
}  // namespace

std::string FetchUrlBytes(const char* url) {
  std::string body;
  InternetHandle root(InternetOpenA("", INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
  InternetHandle request(InternetOpenUrlA(root.Get(), url, "", 0, INTERNET_FLAG_RELOAD, 0));
  char buffer[1000];
  DWORD count = 0;
  while (InternetReadFile(request.Get(), buffer, sizeof buffer, &count) && count > 0) body.append(buffer, count);
  return body;  // the request handle closes before the root handle
}

void StartContactImageThread() {
  HANDLE thread = CreateThread(nullptr, 0, ContactImageThread, nullptr, 0, nullptr);
  if (thread) CloseHandle(thread);
}

void OnContactImages(WPARAM, LPARAM lParam) {
  std::unique_ptr<ContactImages> images(reinterpret_cast<ContactImages*>(lParam));
  if (!images) return;
  try {
    ShowImage(names::kShopPicture, images->shop);
    ShowImage(names::kChatPicture, images->chat);
  } catch (...) {
  }
}
