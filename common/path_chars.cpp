// Character-wise walking of ANSI paths in a single- or double-byte code page.
#include "common/path_chars.h"

// Text is walked from its start, because only the bytes before a byte tell whether it is a lead or
// a trail byte. NextCharOffset makes each step, and Separators uses it to list the real
// separators, from which the file name, the ending and the folder levels are derived. CutToBytes
// steps through the text itself.
bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

size_t NextCharOffset(std::string_view text, size_t at, LeadBytePredicate isLead) {
  if (at >= text.size()) return text.size();
  // With GBK bytes 81 5C 5C the walk goes from 0 to 2, so only the last 5C counts as a separator.
  return isLead(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? at + 2 : at + 1;
}

bool IsSeparatorAt(std::string_view text, size_t at) {
  return at < text.size() && (text[at] == '\\' || text[at] == '/');
}

namespace {
// Offsets of the character starts that are separators, in order.
std::vector<size_t> Separators(std::string_view path, LeadBytePredicate isLead) {
  std::vector<size_t> found;
  for (size_t at = 0; at < path.size(); at = NextCharOffset(path, at, isLead)) {
    if (IsSeparatorAt(path, at)) found.push_back(at);
  }
  return found;
}
}  // namespace

bool EndsWithSeparator(std::string_view path, LeadBytePredicate isLead) {
  std::vector<size_t> separators = Separators(path, isLead);
  return !separators.empty() && separators.back() + 1 == path.size();
}

size_t FileNameOffset(std::string_view path, LeadBytePredicate isLead) {
  std::vector<size_t> separators = Separators(path, isLead);
  return separators.empty() ? 0 : separators.back() + 1;
}

std::string_view CutToBytes(std::string_view text, size_t limit, LeadBytePredicate isLead) {
  size_t end = 0;
  while (end < text.size()) {
    size_t next = NextCharOffset(text, end, isLead);
    // Two two-byte characters with a limit of 3 stop at 2.
    if (next > limit) break;
    end = next;
  }
  return text.substr(0, end);
}

std::vector<std::string> FolderLevels(std::string_view path, LeadBytePredicate isLead) {
  std::vector<size_t> separators = Separators(path, isLead);
  // Trailing separators end no level.
  size_t end = path.size();
  while (!separators.empty() && separators.back() + 1 == end) {
    end = separators.back();
    separators.pop_back();
  }
  // The end acts as a last cut: "C:\a\b\\" has its end moved from 8 to 6, and cuts 2, 4 and 6
  // remain.
  separators.push_back(end);
  std::vector<std::string> levels;
  for (size_t cut : separators) {
    std::string_view level = path.substr(0, cut);
    // A doubled separator inside the path gives a level such as "a\", skipped because "a" is
    // already listed.
    bool isRoot = level.empty() || (level.size() == 2 && level[1] == ':') || EndsWithSeparator(level, isLead);
    if (!isRoot) levels.emplace_back(level);
  }
  return levels;
}
