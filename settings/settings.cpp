// The settings file through the Win32 profile functions.
#include "settings/settings.h"

#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "common/files.h"
#include "common/leading_int.h"

std::string SettingsPath() {
  char folder[MAX_PATH] = {};
  std::string path;
  if (SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, FALSE)) {
    path = folder;
    if (!path.empty() && path.back() != '\\') path += '\\';
  }
  return path + "\\vemoradaConfig.ini";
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
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), SettingsPath().c_str()) != FALSE;
}

void DeleteSetting(const std::string& section, const std::string& key) {
  WritePrivateProfileStringA(section.c_str(), key.c_str(), nullptr, SettingsPath().c_str());
}

void EnsureSettingsFile() {
  const std::string path = SettingsPath();
  if (!PathMatches(path)) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
}
