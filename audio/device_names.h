// Device choices kept by name in the settings file: how a name is stored and how a stored one is found.
#pragma once
#include <string>
#include <vector>

// A device as the audio library lists it: its number (1..N) and its ANSI name.
struct NamedDevice {
  unsigned number;
  std::string name;
};

// The settings value that reads back as `name`: the profile functions drop surrounding blanks and one
// pair of enclosing quotation marks, so a name that would lose either is written inside double quotes.
std::string ProfileValueOfName(const std::string& name);

// The number of the first device named exactly `saved`; 0 (off) for an empty or unknown name.
unsigned DeviceNumberByName(const std::vector<NamedDevice>& devices, const std::string& saved);
