// Device choices kept by name: the stored form of a name and the lookup of a stored one.
#include "audio/device_names.h"

namespace {
// The characters the profile functions trim from both ends of a value read.
bool IsProfileBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}
bool IsQuote(char c) { return c == '"' || c == '\''; }
}  // namespace

std::string ProfileValueOfName(const std::string& name) {
  if (name.empty()) return name;
  bool trimmed = IsProfileBlank(name.front()) || IsProfileBlank(name.back());
  bool unquoted = name.size() >= 2 && IsQuote(name.front()) && name.back() == name.front();
  return trimmed || unquoted ? "\"" + name + "\"" : name;
}

unsigned DeviceNumberByName(const std::vector<NamedDevice>& devices, const std::string& saved) {
  if (saved.empty()) return 0;
  for (const NamedDevice& device : devices) {
    if (device.name == saved) return device.number;
  }
  return 0;
}
