// The per-user settings file vemoradaConfig.ini: every read and write of the program goes through here,
// one value per call, at the moment it is needed or changed.
#pragma once
#include <string>

#include "settings/setting_table.h"

// The user's roaming application-data folder, a backslash, then "\vemoradaConfig.ini" (the doubled
// backslash is accepted by Windows). An undeterminable folder leaves just "\vemoradaConfig.ini".
std::string SettingsPath();

// The value, or `fallback` when the file, section or key is missing; cut to 10,239 bytes.
// An empty section or key gives the empty text without looking at the file.
std::string ReadSetting(const std::string& section, const std::string& key,
                        const std::string& fallback = std::string());
int ReadSettingInt(const std::string& section, const std::string& key, const std::string& fallback);
// A write that fails shows one message per run naming the file; the program goes on.
bool WriteSetting(const std::string& section, const std::string& key, const std::string& value);
// Removes the key's line; the section header stays. Failures are reported as for WriteSetting.
void DeleteSetting(const std::string& section, const std::string& key);

// The program's reads and writes: the section, key and default of `setting` come from the settings
// table; `number` is the button or slot of a numbered key.
std::string ReadSetting(Setting setting, int number = 0);
int ReadSettingInt(Setting setting, int number = 0);
bool WriteSetting(Setting setting, const std::string& value);
bool WriteSetting(Setting setting, int number, const std::string& value);
void DeleteSetting(Setting setting, int number = 0);

// Creates the file empty when nothing of its name exists, then gives it exactly the hidden attribute.
void EnsureSettingsFile();
