// The per-user settings file vemoradaConfig.ini: every read and write of the program goes through here,
// one value per call, at the moment it is needed or changed.
#pragma once
#include <string>

// The user's roaming application-data folder, a backslash, then "\vemoradaConfig.ini" (the doubled
// backslash is accepted by Windows). An undeterminable folder leaves just "\vemoradaConfig.ini".
std::string SettingsPath();

// The value, or `fallback` when the file, section or key is missing; cut to 10,239 bytes.
// An empty section or key gives the empty text without looking at the file.
std::string ReadSetting(const std::string& section, const std::string& key, const std::string& fallback = std::string());
int ReadSettingInt(const std::string& section, const std::string& key, const std::string& fallback);
// A write that fails shows one message per run naming the file; the program goes on.
bool WriteSetting(const std::string& section, const std::string& key, const std::string& value);
// Removes the key's line; the section header stays. Failures are reported as for WriteSetting.
void DeleteSetting(const std::string& section, const std::string& key);
// Creates the file empty when nothing of its name exists, then gives it exactly the hidden attribute.
void EnsureSettingsFile();
