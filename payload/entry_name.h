// Checks on the names of archive entries before anything is written for them.
#pragma once
#include <string>
#include <string_view>

// True when the entry stays inside the folder it is unpacked into: not empty, not absolute, no drive,
// no ".." step. Names are GBK: ':' and '.' never occur as trail bytes, and steps are split by character,
// since a trail byte may be 0x5C.
bool IsSafeEntryName(std::string_view name);

// The folder followed by the entry name with every '/' turned into '\'.
std::string EntryTargetPath(const std::string& folder, std::string_view name);

// Whole-number percentage of entries done, as reported after each entry.
int ProgressPercent(size_t done, size_t total);
