// Contact status images: fetching over WinINet from a server of the test's own, decoding, hand-over.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/picture_box.h"
#include "common/owners.h"
#include "links/links.h"
#include "links/links_internal.h"

namespace {
// The Wine tests link only the program's libraries, so Winsock is reached by name.
struct Winsock {
  HMODULE module = LoadLibraryA("ws2_32.dll");
  template <typename Fn>
  Fn Get(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  decltype(&::WSAStartup) startup = Get<decltype(&::WSAStartup)>("WSAStartup");
  decltype(&::socket) socket = Get<decltype(&::socket)>("socket");
  decltype(&::bind) bind = Get<decltype(&::bind)>("bind");
  decltype(&::listen) listen = Get<decltype(&::listen)>("listen");
  decltype(&::accept) accept = Get<decltype(&::accept)>("accept");
  decltype(&::recv) recv = Get<decltype(&::recv)>("recv");
  decltype(&::send) send = Get<decltype(&::send)>("send");
  decltype(&::shutdown) shutdown = Get<decltype(&::shutdown)>("shutdown");
  decltype(&::closesocket) close = Get<decltype(&::closesocket)>("closesocket");
  decltype(&::getsockname) name = Get<decltype(&::getsockname)>("getsockname");
  decltype(&::setsockopt) option = Get<decltype(&::setsockopt)>("setsockopt");
};

Winsock& Sockets() {
  static Winsock sockets;
  return sockets;
}

// A route's response that starts with one of these markers is sent without it, and then the
// connection is held open until the server ends: without another byte (a stalled server), or with
// one byte every 200 ms (a trickling one).
const std::string kStall = "\x01stall", kTrickle = "\x01trickle";

// An HTTP server on 127.0.0.1: each path answers with its raw response; an unknown path gets a bare
// 404. One request per connection.
class TestServer {
 public:
  explicit TestServer(std::map<std::string, std::string> routes) : routes_(std::move(routes)) {
    Winsock& ws = Sockets();
    WSADATA data;
    ws.startup(MAKEWORD(2, 2), &data);
    listener_ = ws.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.S_un.S_un_b = {127, 0, 0, 1};
    int length = sizeof address;
    if (ws.bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ws.listen(listener_, 8) != 0 || ws.name(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ((address.sin_port & 0xFF) << 8) | (address.sin_port >> 8);  // network byte order
    thread_ = std::thread([this] { Serve(); });
  }

  ~TestServer() {
    SetEvent(stop_);
    Sockets().close(listener_);  // ends the accept loop
    if (thread_.joinable()) thread_.join();
  }

  int Port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Serve() {
    Winsock& ws = Sockets();
    for (;;) {
      SOCKET client = ws.accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      // A client that gives up may leave its connection open without reading: no send or receive
      // here waits on it for longer than this, so the server always ends.
      const DWORD waitMs = 3000;
      ws.option(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&waitMs), sizeof waitMs);
      ws.option(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs), sizeof waitMs);
      std::string request;
      char buffer[2048];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        int n = ws.recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      size_t start = request.find(' ') + 1, end = request.find(' ', start);
      std::string path = start > 0 && end != std::string::npos ? request.substr(start, end - start) : std::string();
      std::string response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      auto route = routes_.find(path);
      if (route != routes_.end()) response = route->second;
      const bool stall = response.compare(0, kStall.size(), kStall) == 0;
      const bool trickle = response.compare(0, kTrickle.size(), kTrickle) == 0;
      if (stall) response.erase(0, kStall.size());
      if (trickle) response.erase(0, kTrickle.size());
      for (size_t sent = 0; sent < response.size();) {
        int n = ws.send(client, response.data() + sent, static_cast<int>(response.size() - sent), 0);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (stall) WaitForSingleObject(stop_, 30000);
      for (int i = 0; trickle && i < 150 && WaitForSingleObject(stop_, 200) == WAIT_TIMEOUT; ++i) {
        if (ws.send(client, "x", 1, 0) != 1) break;
      }
      ws.shutdown(client, SD_SEND);
      while (ws.recv(client, buffer, sizeof buffer, 0) > 0) {
      }
      ws.close(client);
    }
  }

  std::map<std::string, std::string> routes_;
  HANDLE stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
};

std::string Response(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Every byte value, in a length that is no multiple of the 1000-byte read.
std::string BinaryBody(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return body;
}

// A port on which nothing listens: bound once to learn a free number, then closed.
int ClosedPort() {
  TestServer probe({});
  return probe.Port();
}

TEST(FetchUrlBytes, ReturnsTheWholeBodyWhateverTheStatus) {
  const std::string big = BinaryBody(2345), unsized = BinaryBody(3001);
  TestServer server({
      {"/small", Response("200 OK", "GIF89a")},
      {"/big", Response("200 OK", big)},
      // No length: the body ends when the server closes the connection.
      {"/unsized", "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n" + unsized},
      {"/missing", Response("404 Not Found", "<html>no such image</html>")},
      {"/empty", Response("200 OK", "")},
  });
  ASSERT_NE(server.Port(), 0) << "the test server could not listen on 127.0.0.1";
  struct Case {
    const char* path;
    const std::string& body;
  };
  const std::string small = "GIF89a", missing = "<html>no such image</html>", empty;
  const Case cases[] = {{"/small", small}, {"/big", big}, {"/unsized", unsized}, {"/missing", missing},
                        {"/empty", empty}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string got = FetchUrlBytes(server.Url(c.path).c_str());
    EXPECT_EQ(got.size(), c.body.size());
    EXPECT_TRUE(got == c.body);
  }
}

TEST(FetchUrlBytes, GivesNothingWhenNothingCanBeRead) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/shop.gif";
  for (const std::string& url : {refused, std::string("not a web address"), std::string()}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(FetchUrlBytes(url.c_str()), "");
  }
}

// A status picture is small: a larger body, an endless one, or one that stalls gives nothing, and the
// thread is free again within the limits.
TEST(FetchUrlBytes, BodiesBeyondTheLimitsGiveNothing) {
  FetchLimits limits;
  limits.maxBytes = 5000;
  limits.receiveTimeoutMs = 1500;
  limits.totalMs = 4000;
  const std::string atLimit = BinaryBody(5000), overLimit = BinaryBody(5001), huge = BinaryBody(3 << 20);
  TestServer server({
      {"/at-limit", Response("200 OK", atLimit)},
      {"/over-limit", Response("200 OK", overLimit)},
      {"/huge-unsized", "HTTP/1.0 200 OK\r\n\r\n" + huge},
      {"/stalled", kStall + "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nGIF89a"},
      {"/silent", kStall},
      {"/trickling", kTrickle + "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"},
  });
  ASSERT_NE(server.Port(), 0) << "the test server could not listen on 127.0.0.1";
  EXPECT_TRUE(FetchUrlBytes(server.Url("/at-limit").c_str(), limits) == atLimit);
  for (const char* path : {"/over-limit", "/huge-unsized", "/stalled", "/silent", "/trickling"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FetchUrlBytes(server.Url(path).c_str(), limits), "");
  }
}

// Images made for the decoder: GIFs written out byte by byte, PNG and JPEG through WIC's encoders.
std::string OnePixelGif(BYTE r, BYTE g, BYTE b, bool transparent) {
  const BYTE bytes[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // 2-colour table follows
                        r, g, b, 0, 0, 0,                                      // colour 0, colour 1
                        0x21, 0xF9, 4, static_cast<BYTE>(transparent ? 1 : 0), 0, 0, 0, 0,  // index 0 clear?
                        0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,                       // image descriptor
                        2, 2, 0x44, 1, 0,                                      // LZW: clear, 0, end
                        0x3B};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string Encode(const GUID& container, UINT width, UINT height, BYTE r, BYTE g, BYTE b, BYTE alpha) {
  std::vector<BYTE> pixels;
  for (UINT i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {b, g, r, alpha});
  ComRef<IWICImagingFactory> factory;
  ComRef<IWICBitmap> bitmap;
  ComRef<IStream> stream;
  ComRef<IWICBitmapEncoder> encoder;
  ComRef<IWICBitmapFrameEncode> frame;
  ComRef<IPropertyBag2> options;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              factory.PutVoid())) ||
      FAILED(factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGRA, width * 4,
                                             static_cast<UINT>(pixels.size()), pixels.data(), bitmap.Put())) ||
      FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put())) ||
      FAILED(factory->CreateEncoder(container, nullptr, encoder.Put())) ||
      FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(frame.Put(), options.Put())) || FAILED(frame->Initialize(options.Get())) ||
      FAILED(frame->SetSize(width, height)) || FAILED(frame->WriteSource(bitmap.Get(), nullptr)) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit())) {
    return std::string();
  }
  HGLOBAL memory = nullptr;
  GetHGlobalFromStream(stream.Get(), &memory);
  STATSTG stat = {};
  stream->Stat(&stat, STATFLAG_NONAME);
  const char* data = static_cast<const char*>(GlobalLock(memory));
  std::string bytes(data, static_cast<size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return bytes;
}

struct Pixel {
  int r, g, b;
};

// Size and top-left pixel of a decoded bitmap, which is a 32-bit DIB section.
bool Inspect(HBITMAP bitmap, int* width, int* height, Pixel* first) {
  BITMAP info;
  if (!GetObjectW(bitmap, sizeof info, &info) || !info.bmBits || info.bmBitsPixel != 32) return false;
  *width = info.bmWidth;
  *height = info.bmHeight;
  const BYTE* p = static_cast<const BYTE*>(info.bmBits);
  *first = {p[2], p[1], p[0]};
  return true;
}

class ComTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

using DecodeImageTest = ComTest;

TEST_F(DecodeImageTest, WebImagesBecomeBitmapsWithTransparencyOverTheBackground) {
  const COLORREF background = RGB(10, 20, 30);
  struct Case {
    const char* name;
    std::string bytes;
    int width, height;
    Pixel expected;
    int tolerance;
  };
  const Case cases[] = {
      {"gif", OnePixelGif(200, 30, 60, false), 1, 1, {200, 30, 60}, 0},
      {"transparent gif", OnePixelGif(200, 30, 60, true), 1, 1, {10, 20, 30}, 0},
      {"png", Encode(GUID_ContainerFormatPng, 5, 3, 40, 160, 220, 255), 5, 3, {40, 160, 220}, 0},
      {"clear png", Encode(GUID_ContainerFormatPng, 5, 3, 40, 160, 220, 0), 5, 3, {10, 20, 30}, 0},
      {"half-clear png", Encode(GUID_ContainerFormatPng, 5, 3, 240, 160, 220, 128), 5, 3, {125, 90, 125}, 2},
      {"jpeg", Encode(GUID_ContainerFormatJpeg, 16, 8, 230, 120, 20, 255), 16, 8, {230, 120, 20}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty()) << "the test could not make its image";
    HBITMAP bitmap = DecodeImage(c.bytes, background);
    ASSERT_NE(bitmap, nullptr);
    int width = 0, height = 0;
    Pixel pixel = {};
    EXPECT_TRUE(Inspect(bitmap, &width, &height, &pixel));
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_NEAR(pixel.r, c.expected.r, c.tolerance);
    EXPECT_NEAR(pixel.g, c.expected.g, c.tolerance);
    EXPECT_NEAR(pixel.b, c.expected.b, c.tolerance);
    DeleteObject(bitmap);
  }
}

TEST_F(DecodeImageTest, ALargerImageIsScaledDownToItsBox) {
  struct Case {
    UINT width, height;
    int fitWidth, fitHeight, expectWidth, expectHeight;
  };
  const Case cases[] = {
      {400, 100, 77, 22, 77, 19},  // the width decides
      {100, 400, 77, 22, 6, 22},   // the height decides
      {40, 10, 77, 22, 40, 10},    // smaller than the box: as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    HBITMAP bitmap = DecodeImage(Encode(GUID_ContainerFormatPng, c.width, c.height, 40, 160, 220, 255), RGB(0, 0, 0),
                                 c.fitWidth, c.fitHeight);
    ASSERT_NE(bitmap, nullptr);
    int width = 0, height = 0;
    Pixel pixel = {};
    EXPECT_TRUE(Inspect(bitmap, &width, &height, &pixel));
    EXPECT_EQ(width, c.expectWidth);
    EXPECT_EQ(height, c.expectHeight);
    EXPECT_NEAR(pixel.b, 220, 2);
    DeleteObject(bitmap);
  }
}

TEST_F(DecodeImageTest, WhatIsNoImageGivesNoBitmap) {
  const std::string png = Encode(GUID_ContainerFormatPng, 40, 40, 1, 2, 3, 255);
  ASSERT_GT(png.size(), 60u);
  const std::string cases[] = {
      "",
      "<html><body>404 Not Found</body></html>",
      png.substr(0, 40),               // a PNG cut short after its header
      png.substr(0, png.size() - 30),  // a PNG without its last bytes
      BinaryBody(1500),
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    HBITMAP bitmap = DecodeImage(bytes, RGB(0, 0, 0));
    EXPECT_EQ(bitmap, nullptr);
    if (bitmap) DeleteObject(bitmap);
  }
}

// The GUI side of the hand-over: a window with the two picture boxes given to the links.
class HandOverTest : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterPictureBoxClass(instance);
    parent_ = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, instance, nullptr);
    ASSERT_NE(parent_, nullptr);
    for (HWND* box : {&shop_, &chat_}) {
      *box = CreateWindowExW(0, kPictureBoxClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 77, 20, parent_, nullptr,
                             instance, nullptr);
      ASSERT_NE(*box, nullptr);
    }
    LinkWindows windows;
    windows.shopBox = shop_;
    windows.chatBox = chat_;
    windows.showPicture = [](HWND box, HBITMAP bitmap) {
      return SendMessageW(box, kSetPictureMessage, 0, reinterpret_cast<LPARAM>(bitmap)) != 0;
    };
    AttachLinkWindows(windows);
  }
  void TearDown() override {
    AttachLinkWindows({});
    DestroyWindow(parent_);
    ComTest::TearDown();
  }
  // The box keeps its bitmap in its window's user data.
  static HBITMAP PictureOf(HWND box) {
    auto* slot = reinterpret_cast<UniqueBitmap*>(GetWindowLongPtrW(box, GWLP_USERDATA));
    return slot ? slot->Get() : nullptr;
  }
  HWND parent_ = nullptr, shop_ = nullptr, chat_ = nullptr;
};

TEST_F(HandOverTest, EachBoxShowsItsOwnImageAndABadBodyLeavesItsBoxEmpty) {
  const std::string png = Encode(GUID_ContainerFormatPng, 7, 2, 0, 128, 255, 255);
  OnContactImages(0, reinterpret_cast<LPARAM>(new ContactImages{png, "<html>404</html>"}));
  HBITMAP shop = PictureOf(shop_);
  ASSERT_NE(shop, nullptr);
  BITMAP info;
  ASSERT_TRUE(GetObjectW(shop, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 7);
  EXPECT_EQ(PictureOf(chat_), nullptr);

  OnContactImages(0, reinterpret_cast<LPARAM>(new ContactImages{"", OnePixelGif(1, 2, 3, false)}));
  EXPECT_NE(PictureOf(chat_), nullptr);
  EXPECT_EQ(PictureOf(shop_), shop) << "an empty body must not clear a box";
}

TEST_F(HandOverTest, ABoxThatIsGoneIsSkipped) {
  DestroyWindow(shop_);
  const std::string gif = OnePixelGif(9, 9, 9, false);
  OnContactImages(0, reinterpret_cast<LPARAM>(new ContactImages{gif, gif}));
  EXPECT_NE(PictureOf(chat_), nullptr);
}
}  // namespace
