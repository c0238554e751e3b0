// The main window's layout table: names, group boxes and the effect buttons' captions.
#include "app/layout_table.h"
#include "board/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {
// Scans the table from the top and returns the first row with this name, or null when there is
// none. OneButtonPerEffectWithTheCataloguesCaption relies on that null to show that a button is
// absent.
const ControlRow* Find(const std::string& name) {
  for (const ControlRow& c : LayoutTable())
    if (name == c.name) return &c;
  return nullptr;
}

TEST(LayoutTable, NamesAreUniqueAndEachBoxComesBeforeTheControlsInIt) {
  std::set<std::string> seen;
  for (const ControlRow& c : LayoutTable()) {
    // The set is filled in table order, so it does two jobs: a failed insert shows a repeated
    // name, and the names it holds at this point are those of the rows read so far, which is what
    // the parent check below needs.
    EXPECT_TRUE(seen.insert(c.name).second) << "twice: " << c.name;
    // An empty parent text means the control stands in no box. The test reads the first character,
    // so a row must give "" and not a null pointer.
    if (!*c.parent) continue;
    EXPECT_TRUE(seen.count(c.parent)) << c.name << " comes before its box " << c.parent;
    const ControlRow* box = Find(c.parent);
    // Stops the test here, because the next line reads through the pointer.
    ASSERT_NE(box, nullptr) << c.name;
    EXPECT_EQ(box->kind, ControlKind::GroupBox) << c.name;
  }
}

TEST(LayoutTable, ControlsInABoxLieInsideItInTheClientArea) {
  for (const ControlRow& c : LayoutTable()) {
    if (!*c.parent) continue;
    const ControlRow& box = *Find(c.parent);
    const ClientPoint at = ClientPlace(c), corner = ClientPlace(box);
    // Both places come from ClientPlace, so they can be compared directly. The comparisons are
    // strict: in a box at x 10 with width 100, a control must start at 11 or later and end at 109
    // or earlier.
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
    // Starting at i + 1 compares each pair once and never a button with itself.
    for (size_t j = i + 1; j < buttons.size(); ++j) {
      const auto& [a, pa] = buttons[i];
      const auto& [b, pb] = buttons[j];
      // Two rectangles are apart when one ends at or before the start of the other on either axis.
      // Touching edges pass: a button at x 0 with width 50 and one at x 50 do not overlap.
      const bool apart =
          pa.x + a->width <= pb.x || pb.x + b->width <= pa.x || pa.y + a->height <= pb.y || pb.y + b->height <= pa.y;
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
  // Effect numbers have a gap at 3. As the loop above wants a button for each catalogue entry, the
  // catalogue cannot hold a 3 either.
  EXPECT_EQ(Find("按钮_音效3"), nullptr);
}

// The program finds its controls by role: each single role names one control of the kind its code
// drives, and the two groups are buttons whose names end with their numbers.
TEST(LayoutTable, RolesNameTheControlsTheProgramDrives) {
  const std::map<ControlRole, ControlKind> single = {
      {ControlRole::Banner, ControlKind::Browser},         {ControlRole::DeviceCombo, ControlKind::ComboBox},
      {ControlRole::StopButton, ControlKind::Button},      {ControlRole::VolumeSlider, ControlKind::Trackbar},
      {ControlRole::HotkeyLabel, ControlKind::Label},      {ControlRole::PreviousSkin, ControlKind::Button},
      {ControlRole::NextSkin, ControlKind::Button},        {ControlRole::ShopPicture, ControlKind::PictureBox},
      {ControlRole::ChatPicture, ControlKind::PictureBox},
  };
  std::map<ControlRole, int> count;
  std::vector<int> effects, slots;
  for (const ControlRow& c : LayoutTable()) {
    // A role first met starts at 0, so a role that no row carries later reads as 0 in the check
    // for exactly one and fails there.
    ++count[c.role];
    if (auto it = single.find(c.role); it != single.end()) EXPECT_EQ(c.kind, it->second) << c.name;
    if (c.role == ControlRole::Effect || c.role == ControlRole::CustomSlot) {
      EXPECT_EQ(c.kind, ControlKind::Button) << c.name;
      (c.role == ControlRole::Effect ? effects : slots).push_back(ControlNumber(c));
    }
  }
  for (const auto& [role, kind] : single) EXPECT_EQ(count[role], 1) << static_cast<int>(role);
  // Effect button n carries effect n's caption; the first in control order serves the group.
  std::vector<int> catalogue;
  for (const EffectEntry& effect : kEffectCatalogue) {
    catalogue.push_back(effect.number);
    EXPECT_STREQ(Find("按钮_音效" + std::to_string(effect.number))->caption, effect.caption);
  }
  std::sort(catalogue.begin(), catalogue.end());
  ASSERT_FALSE(effects.empty());
  // Checked before the sort below, which would lose the table's order.
  EXPECT_EQ(effects.front(), 1);
  std::sort(effects.begin(), effects.end());
  EXPECT_EQ(effects, catalogue);
  // The slots are compared unsorted, so their rows must also stand in the order 1 to 8.
  EXPECT_EQ(slots, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// The whole run of digits at the end counts, so 音效25 gives 25 and not 5. A name without digits at
// its end gives 0.
TEST(LayoutTable, ControlNumberIsTheNumberTheNameEndsWith) {
  const std::pair<const char*, int> cases[] = {
      {"按钮_音效1", 1}, {"按钮_音效25", 25}, {"按钮_自定义音效_8", 8}, {"按钮_停止播放", 0}, {"", 0}, {"7", 7},
  };
  for (const auto& [name, number] : cases) {
    ControlRow row = {};
    row.name = name;
    EXPECT_EQ(ControlNumber(row), number) << name;
  }
}

TEST(LayoutTable, MainWindowHoldsEveryControl) {
  for (const ControlRow& c : LayoutTable()) {
    if (c.kind == ControlKind::Browser) continue;  // the banner overhangs the client area's edge on purpose
    const ClientPoint at = ClientPlace(c);
    // Unlike controls in a box, a control may lie flush with the window's edge.
    EXPECT_TRUE(at.x >= 0 && at.y >= 0 && at.x + c.width <= kMainWindow.width && at.y + c.height <= kMainWindow.height)
        << c.name;
  }
}
}  // namespace
