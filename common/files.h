// Existence tests and ANSI spellings of paths, as the program's ANSI file functions need them.
#pragma once
#include <optional>
#include <string>

// True when a file or folder of exactly this name exists (no wildcards: '?' and '*' match nothing).
// An empty path never exists.
bool PathExists(const std::string& path);

// True when `c` starts a two-byte character of the system's ANSI code page.
bool IsAnsiLeadByte(unsigned char c);

// The path as the ANSI file functions reach it: its exact spelling in the ANSI code page, else the
// short (8.3) path of the existing file or folder when that one is spelt in the code page; nullopt
// when neither (the name holds other characters and the volume gives no short name).
std::optional<std::string> AnsiPath(const std::wstring& path);

// Creates `path` and every missing folder above it through the wide API; false when one level cannot
// be created.
bool CreateFolderChain(const std::wstring& path);
