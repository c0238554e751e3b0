// Conversions between the program's GBK texts and the wide texts that Windows displays.
#pragma once
#include <string>

// Built-in texts, captions, settings values and file names are GBK (code page 936). Windows shows
// them through the wide API after decoding with 936, so the Chinese texts read correctly whatever
// the system's ANSI code page is.
std::wstring WideFromGbk(const std::string& gbk);
std::string GbkFromWide(const std::wstring& wide);
std::string Utf8FromWide(const std::wstring& wide);
// Paths are spelt in the system's ANSI code page, which is 936 only on a Chinese Windows.
std::wstring WideFromAnsi(const std::string& ansi);
