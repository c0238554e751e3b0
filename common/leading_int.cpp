// Full-width folding and atoi-like conversion of settings values and tags.
#include "common/leading_int.h"

#include <climits>

std::string FoldFullWidth(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A lead byte at the very end has no partner and is copied alone below.
    if (i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (c == 0xA3 && next >= 0xA1 && next <= 0xFE) {  // GBK full-width ASCII: A3 A1 is '!'
        // The full-width digit one, A3 B1, becomes 31, the ASCII '1'.
        out.push_back(static_cast<char>(next - 0x80));
        ++i;
        continue;
      }
      if (c == 0xA1 && next == 0xA1) {  // ideographic space
        out.push_back(' ');
        ++i;
        continue;
      }
      // Copying both bytes together keeps the pairs aligned; otherwise a trail byte of A3 could be
      // taken for the start of a full-width character.
      if (c >= 0x81 && c <= 0xFE) {  // any other double-byte character stays whole
        out.push_back(static_cast<char>(c));
        out.push_back(static_cast<char>(next));
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

int LeadingInt(std::string_view raw) {
  // Folding first lets full-width signs, digits and spaces count like ASCII ones.
  std::string text = FoldFullWidth(raw);
  size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Held at 2147483648, one above INT_MAX, so long digit runs cannot overflow the sum while
    // INT_MIN stays reachable after negation. Without a minus sign the same value is brought down
    // to INT_MAX below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}
