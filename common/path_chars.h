// Walking and cutting ANSI paths by character: in a double-byte code page such as GBK the second byte
// of a character may be 0x5C, the backslash's code, and is then no separator.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// Tells whether a byte starts a two-byte character of the code page in use.
using LeadBytePredicate = bool (*)(unsigned char);

// GBK (code page 936): 0x81..0xFE start a two-byte character.
bool IsGbkLeadByte(unsigned char c);

// The offset just past the character starting at `at`. A lead byte in the last position is one byte.
size_t NextCharOffset(std::string_view text, size_t at, LeadBytePredicate isLead);

// True when the character at `at` is '\' or '/'. `at` must be a character start.
bool IsSeparatorAt(std::string_view text, size_t at);

// True when the last character of `path` is '\' or '/' (not a trail byte that looks like one).
bool EndsWithSeparator(std::string_view path, LeadBytePredicate isLead);

// The offset of the file name: just past the last separator character, 0 when there is none.
size_t FileNameOffset(std::string_view path, LeadBytePredicate isLead);

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view CutToBytes(std::string_view text, size_t limit, LeadBytePredicate isLead);

// The folders to create, outermost first, for every level of `path` ("C:\a\b\" gives "C:\a", "C:\a\b").
// Trailing separators are ignored; the drive ("C:") and the root ("" before a leading separator) are
// not levels.
std::vector<std::string> FolderLevels(std::string_view path, LeadBytePredicate isLead);
