// The class names of the program's own top-level windows (common/window_classes.inc), as wide texts.
#pragma once

namespace window_class {
#define MARABEL_WINDOW_CLASS(key, name) inline constexpr wchar_t k##key[] = L"" name;
#include "common/window_classes.inc"
#undef MARABEL_WINDOW_CLASS
}  // namespace window_class
