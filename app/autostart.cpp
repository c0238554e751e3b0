// The Run value of the current user, written, removed and kept pointing at the running executable.
#include "app/autostart.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/autostart_rules.h"

namespace {
// Keeps one registry value in step with the user's choice and the program's location. ReadRunValue
// and WriteRunValue do the reading and writing for the public functions, while the text itself is
// made and judged by the functions of autostart_rules. Nothing is cached, so each call sees the
// registry as it is at that moment.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Marabel";

std::wstring ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    // A return equal to the buffer size means the path was cut off, so the buffer doubles (260,
    // 520, ...) until the length fits below it.
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}

// The value's text; false when there is none (or it is not a string).
bool ReadRunValue(std::wstring& command) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                   nullptr, &bytes) != ERROR_SUCCESS) {
    return false;
  }
  // The size is in bytes: 40 of them give 20 characters plus one spare. The resize below then cuts
  // the text at its first null.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  // A value that grew since the size was asked for fails here and counts as absent.
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                   text.data(), &bytes) != ERROR_SUCCESS) {
    return false;
  }
  text.resize(wcslen(text.c_str()));
  command = text;
  return true;
}

bool WriteRunValue() {
  const std::wstring exe = ExecutablePath();
  if (exe.empty()) return false;
  const std::wstring command = AutostartCommand(exe);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  // The registry wants the size in bytes with the terminating null included, hence the + 1.
  const LONG result = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}
}  // namespace

bool AutostartEnabled() {
  std::wstring command;
  return ReadRunValue(command);
}

bool SetAutostart(bool on) {
  if (on) return WriteRunValue();
  const LONG result = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
  // A value that is already gone counts as removed.
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

void RefreshAutostart() {
  std::wstring command;
  // Without a value nothing is written, so a refresh never turns autostart on by itself.
  if (ReadRunValue(command) && AutostartNeedsRewrite(command, ExecutablePath())) WriteRunValue();
}

bool StartedForTray() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return false;
  std::vector<std::wstring> arguments;
  // Entry 0 is the program's own name. The strings are copied because LocalFree releases the whole
  // array at once.
  for (int i = 1; i < count; ++i) arguments.emplace_back(argv[i]);
  LocalFree(argv);
  return AsksForTrayStart(arguments);
}
