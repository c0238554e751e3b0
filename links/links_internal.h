// The pieces of the banner and contact links that the program reaches only through links.h.
#pragma once
#include <string>

#include <windows.h>

// The hand-over from the image thread to the GUI thread: both bodies in one message (lParam of
// kContactImagesMessage); OnContactImages takes ownership.
struct ContactImages {
  std::string shop;
  std::string chat;
};

// The whole body of the resource at `url`, read in chunks of at most 1000 bytes; empty when nothing
// could be read. Any status code's body counts. Blocks; safe on any thread.
std::string FetchUrlBytes(const char* url);

// Decodes a GIF, JPEG or PNG image into a top-down 32-bit DIB section, transparent parts laid over
// `background`. Null for an empty or undecodable body. The caller owns the bitmap. Needs COM on the
// calling thread.
HBITMAP DecodeImage(const std::string& bytes, COLORREF background);

// The path the banner is pointed at: %temp%\pelu.asp, or "\pelu.asp" when "temp" is unset.
std::string BannerPagePath();
