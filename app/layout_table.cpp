// The main window's layout table, compiled from app/layout.inc (the tools and tests read the same file).
#include "app/layout_table.h"

#include <cstring>

#include "board/catalogue.h"

#define EFFECT(number) EffectCaption(number)

const std::vector<ControlRow>& LayoutTable() {
  static const std::vector<ControlRow> table = {
#define MARABEL_WINDOW(...)
#define MARABEL_CONTROL(name, kind, parent, x, y, width, height, caption, font, visible, role) \
  {name, ControlKind::kind, parent, x, y, width, height, caption, ControlFont::font, visible, ControlRole::role},
#include "app/layout.inc"
#undef MARABEL_CONTROL
#undef MARABEL_WINDOW
  };
  return table;
}

ClientPoint ClientPlace(const ControlRow& control) {
  ClientPoint place = {control.x, control.y};
  if (*control.parent) {
    for (const ControlRow& box : LayoutTable()) {
      if (std::strcmp(box.name, control.parent) == 0) {
        place.x += box.x;
        place.y += box.y;
        break;
      }
    }
  }
  return place;
}

int ControlNumber(const ControlRow& control) {
  // GBK's trailing bytes start at 0x40, so a byte '0'..'9' is always an ASCII digit.
  const char* end = control.name + std::strlen(control.name);
  const char* digits = end;
  while (digits > control.name && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  int number = 0;
  for (const char* p = digits; p < end && number < 100000; ++p) number = number * 10 + (*p - '0');
  return number;
}
