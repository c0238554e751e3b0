// The main window's layout table, compiled from app/layout.inc (the tools and tests read the same file).
#include "app/layout_table.h"

#include <cstring>

#include "board/catalogue.h"

#define EFFECT(number) EffectCaption(number)

const std::vector<ControlRow>& LayoutTable() {
  static const std::vector<ControlRow> table = {
#define MARABEL_WINDOW(...)
#define MARABEL_CONTROL(name, kind, parent, x, y, width, height, caption, font, visible) \
  {name, ControlKind::kind, parent, x, y, width, height, caption, ControlFont::font, visible},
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
