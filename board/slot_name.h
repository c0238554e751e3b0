// The name proposed for a custom slot from the path of the chosen file.
#pragma once
#include <string>
#include <string_view>

// The file name with its extension (the text after the last '\' or '/'), cut to at most `limit` bytes.
// The path is GBK: a separator byte inside a double-byte character is not a separator, and the cut
// never splits a double-byte character.
std::string DefaultSlotName(std::string_view path, size_t limit = 30);
