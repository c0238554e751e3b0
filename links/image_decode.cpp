// Status images from bytes to a bitmap for a picture box, through the Windows Imaging Component.
#include <windows.h>
#include <wincodec.h>

#include <algorithm>

#include "common/owners.h"
#include "links/links_internal.h"

namespace {
// A status image is a few dozen pixels; a header claiming more is not one.
constexpr UINT kLargestSide = 4096;

// The decoder is chosen from the image's content, so other formats that the imaging component can
// read, such as BMP or TIFF, are turned down here.
bool IsWebImage(IWICBitmapDecoder* decoder) {
  GUID container;
  if (FAILED(decoder->GetContainerFormat(&container))) return false;
  return IsEqualGUID(container, GUID_ContainerFormatGif) || IsEqualGUID(container, GUID_ContainerFormatJpeg) ||
         IsEqualGUID(container, GUID_ContainerFormatPng);
}

// The box stretches the bitmap with SRCCOPY, so transparency is resolved here, over the box's colour.
void LayOver(BYTE* pixels, size_t count, COLORREF background) {
  // Blue, green, red, matching the byte order of a pixel in memory, so one index serves both.
  const unsigned under[3] = {GetBValue(background), GetGValue(background), GetRValue(background)};
  for (size_t i = 0; i < count; ++i, pixels += 4) {
    unsigned clear = 255u - pixels[3];
    // The colour is already multiplied by its alpha, so only the background's share is added, and
    // 127 rounds it to nearest. A value of 100 with alpha 128 over 240 has clear = 127: (240 * 127
    // + 127) / 255 = 120, giving 220.
    for (int c = 0; c < 3; ++c) pixels[c] = static_cast<BYTE>(pixels[c] + (under[c] * clear + 127) / 255);
    pixels[3] = 255;
  }
}
}  // namespace

// Decodes the first frame only and returns a bitmap that the caller owns, or null on failure. COM
// must be initialised on the calling thread. A fit size of zero or less leaves that side
// unbounded.
HBITMAP DecodeImage(const std::string& bytes, COLORREF background, int fitWidth, int fitHeight) {
  if (bytes.empty() || bytes.size() > MAXDWORD) return nullptr;
  ComRef<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              factory.PutVoid()))) {
    return nullptr;
  }
  ComRef<IWICStream> stream;
  // The stream reads from the caller's buffer in place, so bytes must stay unchanged until
  // decoding is done.
  if (FAILED(factory->CreateStream(stream.Put())) ||
      FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                          static_cast<DWORD>(bytes.size())))) {
    return nullptr;
  }
  ComRef<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnLoad, decoder.Put())) ||
      !IsWebImage(decoder.Get())) {
    return nullptr;
  }
  ComRef<IWICBitmapFrameDecode> frame;
  ComRef<IWICBitmapSource> pixels;
  UINT width = 0, height = 0;
  if (FAILED(decoder->GetFrame(0, frame.Put())) || FAILED(frame->GetSize(&width, &height)) || width == 0 ||
      height == 0 || width > kLargestSide || height > kLargestSide) {
    return nullptr;
  }
  ComRef<IWICBitmapScaler> scaler;
  IWICBitmapSource* source = frame.Get();
  if ((fitWidth > 0 && width > static_cast<UINT>(fitWidth)) ||
      (fitHeight > 0 && height > static_cast<UINT>(fitHeight))) {
    // The smaller ratio keeps the proportions and fits both sides: 100 by 50 into 40 by 40 gives
    // min(0.4, 0.8) = 0.4, so 40 by 20.
    const double scale = std::min(fitWidth > 0 ? static_cast<double>(fitWidth) / width : 1.0,
                                  fitHeight > 0 ? static_cast<double>(fitHeight) / height : 1.0);
    const UINT scaledWidth = std::max(1u, static_cast<UINT>(width * scale + 0.5));
    // Adding 0.5 rounds to nearest, and the minimum of 1 keeps a thin image from losing a side: a
    // height of 1 at scale 0.04 would become 0.
    const UINT scaledHeight = std::max(1u, static_cast<UINT>(height * scale + 0.5));
    if (FAILED(factory->CreateBitmapScaler(scaler.Put())) ||
        FAILED(scaler->Initialize(frame.Get(), scaledWidth, scaledHeight, WICBitmapInterpolationModeFant))) {
      return nullptr;
    }
    source = scaler.Get();
    width = scaledWidth;
    height = scaledHeight;
  }
  // A converter from the factory rather than WICConvertBitmapSource: the program then needs no import
  // of windowscodecs.dll, which the factory loads only when the first image comes.
  ComRef<IWICFormatConverter> converter;
  // LayOver relies on this format: four bytes per pixel with premultiplied colour.
  if (FAILED(factory->CreateFormatConverter(converter.Put())) ||
      FAILED(converter->Initialize(source, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)) ||
      FAILED(converter->QueryInterface(IID_IWICBitmapSource, pixels.PutVoid()))) {
    return nullptr;
  }
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down, as WIC delivers rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // The pixel memory behind bits belongs to the bitmap and goes with it on an early return.
  UniqueBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap) return nullptr;
  // With both sides limited to 4096, stride * height is at most 67108864 and fits a UINT.
  const UINT stride = width * 4;
  if (FAILED(pixels->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(bits)))) return nullptr;
  LayOver(static_cast<BYTE*>(bits), static_cast<size_t>(width) * height, background);
  return bitmap.Release();
}
