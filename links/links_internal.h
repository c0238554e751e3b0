// The pieces of the banner and contact links that the program reaches only through links.h.
#pragma once
#include <string>

#include <windows.h>

#include "links/links.h"

// The windows given by AttachLinkWindows.
const LinkWindows& AttachedLinkWindows();

// The hand-over from the image thread to the GUI thread: both bodies in one message (lParam of
// kContactImagesMessage); OnContactImages takes ownership.
struct ContactImages {
  std::string shop;
  std::string chat;
};

// Bounds of one download: a status picture is a few kilobytes, and a server that trickles or never
// ends its body must not hold the thread and its socket for the rest of the run.
struct FetchLimits {
  size_t maxBytes = 1u << 20;
  unsigned connectTimeoutMs = 15000;
  unsigned receiveTimeoutMs = 30000;  // for each wait on the server
  unsigned totalMs = 60000;           // the whole download
};

// The whole body of the resource at `url`, read in chunks of at most 1000 bytes; empty when nothing
// could be read, or when the body is larger than the limit or not complete in time. Any status
// code's body counts. Blocks; safe on any thread.
std::string FetchUrlBytes(const char* url, const FetchLimits& limits = FetchLimits());

// Decodes a GIF, JPEG or PNG image into a top-down 32-bit DIB section, transparent parts laid over
// `background`. An image larger than `fitWidth` x `fitHeight` (when given) is scaled down to fit,
// keeping its proportions, so no more is held than the box can show. Null for an empty or
// undecodable body. The caller owns the bitmap. Needs COM on the calling thread.
HBITMAP DecodeImage(const std::string& bytes, COLORREF background, int fitWidth = 0, int fitHeight = 0);

// The path the banner is pointed at: %temp%\pelu.asp, or "\pelu.asp" when "temp" is unset.
std::string BannerPagePath();
