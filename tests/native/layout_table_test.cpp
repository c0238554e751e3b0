// The main window's layout table: names, group boxes and the effect buttons' captions.
#include "app/layout_table.h"
#include "board/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {
const ControlRow* Find(const std::string& name) {
  for (const ControlRow& c : LayoutTable())
    if (name == c.name) return &c;
  return nullptr;
}

TEST(LayoutTable, NamesAreUniqueAndEachBoxComesBeforeTheControlsInIt) {
  std::set<std::string> seen;
  for (const ControlRow& c : LayoutTable()) {
    EXPECT_TRUE(seen.insert(c.name).second) << "twice: " << c.name;
    if (!*c.parent) continue;
    EXPECT_TRUE(seen.count(c.parent)) << c.name << " comes before its box " << c.parent;
    const ControlRow* box = Find(c.parent);
    ASSERT_NE(box, nullptr) << c.name;
    EXPECT_EQ(box->kind, ControlKind::GroupBox) << c.name;
  }
}

TEST(LayoutTable, ControlsInABoxLieInsideItInTheClientArea) {
  for (const ControlRow& c : LayoutTable()) {
    if (!*c.parent) continue;
    const ControlRow& box = *Find(c.parent);
    const ClientPoint at = ClientPlace(c), corner = ClientPlace(box);
    EXPECT_TRUE(at.x > corner.x && at.y > corner.y && at.x + c.width < corner.x + box.width &&
                at.y + c.height < corner.y + box.height)
        << c.name << " sticks out of " << c.parent;
  }
}

TEST(LayoutTable, ButtonsDoNotOverlap) {
  std::vector<std::pair<const ControlRow*, ClientPoint>> buttons;
  for (const ControlRow& c : LayoutTable())
    if (c.kind == ControlKind::Button) buttons.push_back({&c, ClientPlace(c)});
  for (size_t i = 0; i < buttons.size(); ++i) {
    for (size_t j = i + 1; j < buttons.size(); ++j) {
      const auto& [a, pa] = buttons[i];
      const auto& [b, pb] = buttons[j];
      const bool apart = pa.x + a->width <= pb.x || pb.x + b->width <= pa.x || pa.y + a->height <= pb.y ||
                         pb.y + b->height <= pa.y;
      EXPECT_TRUE(apart) << a->name << " overlaps " << b->name;
    }
  }
}

TEST(LayoutTable, OneButtonPerEffectWithTheCataloguesCaption) {
  std::map<int, int> buttons;
  for (const EffectEntry& effect : kEffectCatalogue) {
    const ControlRow* button = Find("按钮_音效" + std::to_string(effect.number));
    ASSERT_NE(button, nullptr) << effect.number;
    EXPECT_EQ(button->kind, ControlKind::Button);
    EXPECT_STREQ(button->caption, effect.caption);
  }
  EXPECT_EQ(Find("按钮_音效3"), nullptr);
}

TEST(LayoutTable, MainWindowHoldsEveryControl) {
  for (const ControlRow& c : LayoutTable()) {
    if (c.kind == ControlKind::Browser) continue;  // the banner overhangs the client area's edge on purpose
    const ClientPoint at = ClientPlace(c);
    EXPECT_TRUE(at.x >= 0 && at.y >= 0 && at.x + c.width <= kMainWindow.width &&
                at.y + c.height <= kMainWindow.height)
        << c.name;
  }
}
}  // namespace
