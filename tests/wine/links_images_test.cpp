// Contact status images: fetching over WinINet from a server of the test's own, decoding, hand-over.
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/picture_box.h"
#include "common/owners.h"
#include "links/links.h"
#include "links/links_internal.h"
#include "tests/wine/support/test_server.h"

namespace {

// The tests follow a status picture along its path: FetchUrlBytes reads the bytes, DecodeImage
// turns them into a bitmap, and OnContactImages puts the pictures into their boxes. The stages are
// tested apart, each with input made in memory, so a failure points to one stage. A failed fetch
// shows as an empty string and a failed decode as a null bitmap, and the hand-over must cope with
// both. Decoding and the hand-over need COM on the thread, which ComTest provides.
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
    // The cases refer to the strings instead of copying them, so those strings must live as long
    // as the table.
    const std::string& body;
  };
  const std::string small = "GIF89a", missing = "<html>no such image</html>", empty;
  const Case cases[] = {
      {"/small", small}, {"/big", big}, {"/unsized", unsized}, {"/missing", missing}, {"/empty", empty}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string got = FetchUrlBytes(server.Url(c.path).c_str());
    EXPECT_EQ(got.size(), c.body.size());
    // A plain comparison keeps thousands of binary bytes out of the failure message; the size
    // check above already tells how far off the body is.
    EXPECT_TRUE(got == c.body);
  }
}

TEST(FetchUrlBytes, GivesNothingWhenNothingCanBeRead) {
  // The three addresses fail at different points: a connection to a closed port, a text that is no
  // URL, and no text at all.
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
  // The limit itself is still allowed: 5000 bytes must arrive whole, while 5001 must give nothing
  // rather than the first 5000.
  limits.maxBytes = 5000;
  limits.receiveTimeoutMs = 1500;
  limits.totalMs = 4000;
  // The 3 MiB body is sent without a length, so its size shows only while it is being read.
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
  // The single pixel uses colour 0, which holds the given colour. When transparent is set, the
  // control block declares that same index clear. The image data has 3-bit codes packed from the
  // lowest bit: clear is 4, the pixel 0 and end 5, so 4 + (0 << 3) + (5 << 6) = 0x144, stored as
  // 0x44 and 1.
  const BYTE bytes[] = {'G',  'I',  'F',  '8',
                        '9',  'a',  1,    0,
                        1,    0,    0x80, 0,
                        0,  // 2-colour table follows
                        r,    g,    b,    0,
                        0,    0,  // colour 0, colour 1
                        0x21, 0xF9, 4,    static_cast<BYTE>(transparent ? 1 : 0),
                        0,    0,    0,    0,  // index 0 clear?
                        0x2C, 0,    0,    0,
                        0,    1,    0,    1,
                        0,    0,  // image descriptor
                        2,    2,    0x44, 1,
                        0,  // LZW: clear, 0, end
                        0x3B};
  // The length is passed because the data contains zero bytes, at which a C string would end.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The image has one colour throughout, so checking a single pixel is enough. COM must be
// initialised on the calling thread; a failure at any step gives an empty string, which callers
// check for.
std::string Encode(const GUID& container, UINT width, UINT height, BYTE r, BYTE g, BYTE b, BYTE alpha) {
  std::vector<BYTE> pixels;
  // The pixel format stores blue first, hence the swapped order. Each row takes width * 4 bytes.
  for (UINT i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {b, g, r, alpha});
  ComRef<IWICImagingFactory> factory;
  ComRef<IWICBitmap> bitmap;
  ComRef<IStream> stream;
  ComRef<IWICBitmapEncoder> encoder;
  ComRef<IWICBitmapFrameEncode> frame;
  ComRef<IPropertyBag2> options;
  // The chain stops at the first failure, and its order matters: the encoder needs its stream
  // before it can make a frame, the frame must be initialised before its size and pixels are set,
  // and the frame is committed before the encoder.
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
  // The length comes from the stream, because the memory block behind it may be larger than what
  // was written.
  STATSTG stat = {};
  stream->Stat(&stat, STATFLAG_NONAME);
  const char* data = static_cast<const char*>(GlobalLock(memory));
  // The bytes are copied out here because the stream owns the memory and frees it when its last
  // reference goes.
  std::string bytes(data, static_cast<size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return bytes;
}

struct Pixel {
  int r, g, b;
};

// Size and top-left pixel of a decoded bitmap, which is a 32-bit DIB section.
bool Inspect(HBITMAP bitmap, int* width, int* height, Pixel* first) {
  // Only a DIB section reports a pointer to its pixels, so a device-dependent bitmap is turned
  // down here.
  BITMAP info;
  if (!GetObjectW(bitmap, sizeof info, &info) || !info.bmBits || info.bmBitsPixel != 32) return false;
  *width = info.bmWidth;
  *height = info.bmHeight;
  // Pixels lie in memory as blue, green, red. The first one stored is the top-left only if the
  // rows run from the top down, which makes no difference for the one-colour images used here.
  const BYTE* p = static_cast<const BYTE*>(info.bmBits);
  *first = {p[2], p[1], p[0]};
  return true;
}

class ComTest : public ::testing::Test {
 protected:
  // CoInitializeEx also succeeds with S_FALSE when COM is already initialised on the thread, and
  // that call needs its CoUninitialize as well.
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
  // Alpha 128 is about 0.502, so the half-clear red is 240 * 0.502 + 10 * 0.498, about 125; green
  // comes to 90 and blue to 125 in the same way. Blending may round either way, hence the
  // tolerance of 2. JPEG is lossy and gets 8, while the remaining cases must match exactly.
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
    // The bitmap belongs to the caller, so each round deletes its own.
    DeleteObject(bitmap);
  }
}

TEST_F(DecodeImageTest, ALargerImageIsScaledDownToItsBox) {
  struct Case {
    UINT width, height;
    int fitWidth, fitHeight, expectWidth, expectHeight;
  };
  // The smaller of the two scales applies to both sides. For 400x100 that is 77 / 400 = 0.1925, so
  // the height 19.25 becomes 19. For 100x400 it is 22 / 400 = 0.055, and the width 5.5 becomes 6,
  // so sizes are rounded, not cut off.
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
    // The colour must survive the scaling as well, so a blank bitmap of the right size does not
    // pass.
    EXPECT_NEAR(pixel.b, 220, 2);
    DeleteObject(bitmap);
  }
}

TEST_F(DecodeImageTest, WhatIsNoImageGivesNoBitmap) {
  const std::string png = Encode(GUID_ContainerFormatPng, 40, 40, 1, 2, 3, 255);
  // If encoding failed, both cuts below would be empty strings and the truncated images would go
  // untested.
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
    // A bitmap that should not exist is still freed, since the expectation above lets the test
    // carry on.
    if (bitmap) DeleteObject(bitmap);
  }
}

// The GUI side of the hand-over: a window with the two picture boxes given to the links.
class HandOverTest : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The window class has to be registered before the boxes can be created from it.
    RegisterPictureBoxClass(instance);
    parent_ = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, instance, nullptr);
    ASSERT_NE(parent_, nullptr);
    for (HWND* box : {&shop_, &chat_}) {
      *box = CreateWindowExW(0, kPictureBoxClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 77, 20, parent_, nullptr, instance,
                             nullptr);
      ASSERT_NE(*box, nullptr);
    }
    LinkWindows windows;
    windows.shopBox = shop_;
    windows.chatBox = chat_;
    // The bitmap handle travels as a message parameter, and a nonzero answer from the box becomes
    // true for the links.
    windows.showPicture = [](HWND box, HBITMAP bitmap) {
      return SendMessageW(box, kSetPictureMessage, 0, reinterpret_cast<LPARAM>(bitmap)) != 0;
    };
    AttachLinkWindows(windows);
  }
  void TearDown() override {
    // The links let go of the boxes before these are destroyed along with their parent, and COM is
    // closed last.
    AttachLinkWindows({});
    DestroyWindow(parent_);
    ComTest::TearDown();
  }
  // The box keeps its bitmap in its window's user data.
  static HBITMAP PictureOf(HWND box) {
    // The handle returned is only borrowed: it still belongs to the box and must not be deleted. A
    // box without a slot counts as empty.
    auto* slot = reinterpret_cast<UniqueBitmap*>(GetWindowLongPtrW(box, GWLP_USERDATA));
    return slot ? slot->Get() : nullptr;
  }
  HWND parent_ = nullptr, shop_ = nullptr, chat_ = nullptr;
};

TEST_F(HandOverTest, EachBoxShowsItsOwnImageAndABadBodyLeavesItsBoxEmpty) {
  const std::string png = Encode(GUID_ContainerFormatPng, 7, 2, 0, 128, 255, 255);
  // The structure is allocated on the heap and passed as a message parameter, and the test gives
  // it up with the call. The first member is for the shop box and the second for the chat box.
  OnContactImages(0, reinterpret_cast<LPARAM>(new ContactImages{png, "<html>404</html>"}));
  HBITMAP shop = PictureOf(shop_);
  ASSERT_NE(shop, nullptr);
  BITMAP info;
  ASSERT_TRUE(GetObjectW(shop, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 7);
  EXPECT_EQ(PictureOf(chat_), nullptr);

  OnContactImages(0, reinterpret_cast<LPARAM>(new ContactImages{"", OnePixelGif(1, 2, 3, false)}));
  EXPECT_NE(PictureOf(chat_), nullptr);
  // Comparing the handles shows that the box kept the very same bitmap, not merely one that looks
  // alike.
  EXPECT_EQ(PictureOf(shop_), shop) << "an empty body must not clear a box";
}

TEST_F(HandOverTest, ABoxThatIsGoneIsSkipped) {
  // The links still hold the handle of the destroyed box. The failure there must not stop the chat
  // box from getting its picture.
  DestroyWindow(shop_);
  const std::string gif = OnePixelGif(9, 9, 9, false);
  OnContactImages(0, reinterpret_cast<LPARAM>(new ContactImages{gif, gif}));
  EXPECT_NE(PictureOf(chat_), nullptr);
}
}  // namespace
