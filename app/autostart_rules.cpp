// The Run value's text: made, read back and compared with the running executable's path.
#include "app/autostart_rules.h"

namespace {
// Works on strings alone, without touching the registry. AutostartNeedsRewrite takes the program
// out of the command, compares it with the running one and rebuilds the command to check its form.
// Fold maps A-Z to lower case and / to \, which lets SameProgramPath compare one character at a
// time.
wchar_t Fold(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c - L'A' + L'a');
  return c == L'/' ? L'\\' : c;
}
}  // namespace

std::wstring AutostartCommand(const std::wstring& executable) { return L"\"" + executable + L"\" /tray"; }

std::wstring AutostartProgram(const std::wstring& command) {
  const size_t start = command.find_first_not_of(L" \t");
  if (start == std::wstring::npos) return std::wstring();
  if (command[start] == L'"') {
    const size_t end = command.find(L'"', start + 1);
    // For "C:\a.exe" /tray the quotes are at 0 and 9, so 8 characters from index 1 are taken.
    return end == std::wstring::npos ? std::wstring() : command.substr(start + 1, end - start - 1);
  }
  const size_t end = command.find_first_of(L" \t", start);
  return command.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

bool SameProgramPath(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

bool AutostartNeedsRewrite(const std::wstring& command, const std::wstring& executable) {
  const std::wstring program = AutostartProgram(command);
  // Rebuilding from the stored program accepts a path differing only in case, but not missing
  // quotes or a missing /tray.
  return program.empty() || !SameProgramPath(program, executable) || command != AutostartCommand(program);
}

bool AsksForTrayStart(const std::vector<std::wstring>& arguments) {
  for (const std::wstring& argument : arguments) {
    if (SameProgramPath(argument, L"/tray")) return true;
  }
  return false;
}
