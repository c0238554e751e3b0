// The settings file through the Win32 profile functions.
#include "settings/settings.h"

#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "common/files.h"
#include "common/leading_int.h"
#include "common/message_box.h"
#include "common/owners.h"
#include "common/path_chars.h"
#include "common/text.h"

namespace {
// A host who changes a setting must learn that it will not survive; once per run is enough.
bool g_writeFailureReported = false;

bool ReportIfFailed(bool written, const std::string& path) {
  if (!written && !g_writeFailureReported) {
    g_writeFailureReported = true;
    // The file named as the user knows it, without the doubled backslash of the settings path.
    char full[MAX_PATH * 2] = {};
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    const std::string shown = n > 0 && n < sizeof full ? std::string(full) : path;
    ShowPathMessage("无法保存设置到文件 ", WideFromAnsi(shown), "，本次更改在程序重新启动后将会丢失！", "错误",
                    MB_OK | MB_ICONWARNING);
  }
  return written;
}
}  // namespace

namespace {
std::string FindSettingsPath() {
  // The wide folder gives the short path when the profile's name has no ANSI spelling.
  wchar_t wide[MAX_PATH] = {};
  char folder[MAX_PATH] = {};
  std::string path;
  std::optional<std::string> ansi;
  if (SHGetSpecialFolderPathW(nullptr, wide, CSIDL_APPDATA, FALSE)) ansi = AnsiPath(wide);
  if (ansi || SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, FALSE)) {
    path = ansi ? *ansi : std::string(folder);
    if (!path.empty() && !EndsWithSeparator(path, IsAnsiLeadByte)) path += '\\';
  }
  return path + "\\vemoradaConfig.ini";
}
}  // namespace

std::string SettingsPath() {
  // Found once: the folder lookup reads the registry, and start-up alone reads some forty settings.
  static const std::string path = FindSettingsPath();
  return path;
}

std::string ReadSetting(const std::string& section, const std::string& key, const std::string& fallback) {
  if (section.empty() || key.empty()) return std::string();
  std::vector<char> buffer(10240, '\0');
  DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(),
                                     static_cast<DWORD>(buffer.size()), SettingsPath().c_str());
  return std::string(buffer.data(), n);
}

int ReadSettingInt(const std::string& section, const std::string& key, const std::string& fallback) {
  return LeadingInt(ReadSetting(section, key, fallback));
}

bool WriteSetting(const std::string& section, const std::string& key, const std::string& value) {
  const std::string path = SettingsPath();
  return ReportIfFailed(WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str()) != FALSE,
                        path);
}

void DeleteSetting(const std::string& section, const std::string& key) {
  const std::string path = SettingsPath();
  ReportIfFailed(WritePrivateProfileStringA(section.c_str(), key.c_str(), nullptr, path.c_str()) != FALSE, path);
}

std::string ReadSetting(Setting setting, int number) {
  const SettingEntry& entry = SettingOf(setting);
  return ReadSetting(entry.section, SettingKey(setting, number), entry.fallback);
}

int ReadSettingInt(Setting setting, int number) { return LeadingInt(ReadSetting(setting, number)); }

bool WriteSetting(Setting setting, const std::string& value) { return WriteSetting(setting, 0, value); }

bool WriteSetting(Setting setting, int number, const std::string& value) {
  return WriteSetting(SettingOf(setting).section, SettingKey(setting, number), value);
}

void DeleteSetting(Setting setting, int number) {
  DeleteSetting(SettingOf(setting).section, SettingKey(setting, number));
}

void EnsureSettingsFile() {
  const std::string path = SettingsPath();
  if (!PathExists(path)) {
    const UniqueFile empty(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
}
