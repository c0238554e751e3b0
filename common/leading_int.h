// The integer form of a text read from the settings file or a button tag.
#pragma once
#include <string>
#include <string_view>

// Full-width GBK characters (lead byte 0xA3) become their ASCII forms and the ideographic space
// (A1 A1) a space; other bytes are kept.
std::string FoldFullWidth(std::string_view text);

// Like the C atoi after the fold: leading white space, one optional sign, then digits up to the first
// other character; no digits gives 0. Values beyond the int range saturate.
int LeadingInt(std::string_view text);
