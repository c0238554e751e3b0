// Conversions between GBK and UTF-16 through code page 936.
#include "common/text.h"

#include <windows.h>

namespace {
// Each conversion calls Windows twice, first without a buffer to learn the length, then to fill a
// string of that size. Lengths are passed explicitly, so embedded nulls are converted and no
// terminator is counted.
constexpr UINT kGbkCodePage = 936;

std::wstring Decode(UINT codePage, const std::string& text) {
  // Windows treats a zero length as an error, so empty text returns early.
  if (text.empty()) return {};
  int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Encode(UINT codePage, const std::wstring& text) {
  if (text.empty()) return {};
  // The last two arguments must be null for CP_UTF8; for GBK, null means the system default
  // character replaces what cannot be encoded.
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}
}  // namespace

std::wstring WideFromGbk(const std::string& gbk) { return Decode(kGbkCodePage, gbk); }
std::string GbkFromWide(const std::wstring& wide) { return Encode(kGbkCodePage, wide); }
std::string Utf8FromWide(const std::wstring& wide) { return Encode(CP_UTF8, wide); }
std::wstring WideFromAnsi(const std::string& ansi) { return Decode(CP_ACP, ansi); }
