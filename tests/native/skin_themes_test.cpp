// The 33 built-in skins: all compile, parse, keep every caption legible and look different.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>

#include "skin_test_util.h"
#include "skinengine/skin_format.h"

using namespace skin;

namespace {

// Compiles the skin sources of the themes directory once, parses the results and judges them as
// data, without drawing anything. The suite's setup fills two static lists that the fixture tests
// only read: the parsed skins in file-name order, and the files that failed. Tests that pick a
// skin by index rely on that order, so index 27 has to be skin 28. The colour checks work on
// samples of each gradient, while the DarkSkin test builds its own skins and needs no compiled
// file.
constexpr int kSkinCount = 33;
constexpr double kMinContrast = 4.5;

struct NamedSkin {
  std::string file;
  Skin skin;
};

// Compiles every skins/themes/NN-name.skin once for the whole test program.
class BuiltInSkins : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string themes = MARABEL_SOURCE_DIR "/skins/themes";
    std::vector<std::string> files;
    if (DIR* d = opendir(themes.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // The size test keeps size() - 5 from wrapping on short entries such as "." and "..", and
        // drops a file called just ".skin".
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".skin") == 0) files.push_back(n);
      }
      closedir(d);
    }
    // readdir promises no order; sorting puts the two-digit prefixes in numeric order.
    std::sort(files.begin(), files.end());
    const std::string dir = skintest::MakeTempDir();
    for (const std::string& f : files) {
      NamedSkin s{f, {}};
      const std::string out = dir + "/" + f + ".she";
      // Any non-zero status counts, including -1 for a compiler that did not exit normally. The
      // skipped file gets no entry, so later skins move down one index.
      if (skintest::CompileSkin(themes + "/" + f, out) != 0) {
        compileFailures_.push_back(f);
        continue;
      }
      const std::vector<std::uint8_t> bytes = skintest::ReadAll(out);
      // A file that fails to parse is listed as a failure but still joins skins_, so the count
      // alone would not reveal it.
      if (ParseSkin(bytes.data(), bytes.size(), s.skin) != ParseError::None) compileFailures_.push_back(f);
      skins_.push_back(s);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // Static because the setup runs without a fixture object and each test gets a fresh one.
  static std::vector<NamedSkin> skins_;
  static std::vector<std::string> compileFailures_;
};
std::vector<NamedSkin> BuiltInSkins::skins_;
std::vector<std::string> BuiltInSkins::compileFailures_;

// Worst contrast of a text colour over a fill, sampled along the gradient the way GDI draws it.
double WorstContrast(Rgb text, const Fill& fill) {
  double worst = 21;
  // Steps 0 to 32 take in both ends. The ends alone would not do: mid-grey text on a
  // black-to-white fill is least readable in between.
  for (int i = 0; i <= 32; ++i) worst = std::min(worst, ContrastRatio(text, Interpolate(fill.top, fill.bottom, i, 32)));
  return worst;
}

Fill Flat(Rgb c) { return {FillKind::Flat, c, c}; }

TEST_F(BuiltInSkins, ThirtyThreeNumberedSkinsCompile) {
  // The message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(compileFailures_.empty()) << compileFailures_.front();
  // Stops the test here on a wrong count, since the loop indexes all 33 entries.
  ASSERT_EQ(skins_.size(), static_cast<std::size_t>(kSkinCount));
  for (int i = 0; i < kSkinCount; ++i) {
    // Room for two digits, the dash and the terminator: i = 0 gives "01-".
    char prefix[4];
    std::snprintf(prefix, sizeof prefix, "%02d-", i + 1);
    EXPECT_EQ(skins_[i].file.compare(0, 3, prefix), 0) << skins_[i].file;
  }
}

TEST_F(BuiltInSkins, EveryCaptionIsLegibleInEveryState) {
  // Indexed like s.button, so the order must follow the button states.
  const char* const states[] = {"normal", "hot", "pressed", "disabled"};
  for (const NamedSkin& n : skins_) {
    const Skin& s = n.skin;
    const Rgb* c = s.colours;
    struct Pair {
      std::string what;
      Rgb text;
      Fill back;
    };
    std::vector<Pair> pairs = {
        {"label on window", c[kStaticText], s.window},
        {"label in group", c[kStaticText], s.group},
        {"group caption on window", c[kGroupCaption], s.window},
        {"group caption in group", c[kGroupCaption], s.group},
        {"combo text", s.combo.text, s.combo.fill},
        {"combo arrow", c[kComboArrow], s.combo.fill},
        {"combo list", c[kComboListText], Flat(c[kComboListBack])},
        {"tooltip", c[kTipText], Flat(c[kTipBack])},
        {"edit and hotkey box", c[kEditText], Flat(c[kEditBack])},
    };
    for (int i = 0; i < kButtonStateCount; ++i)
      pairs.push_back({std::string("button ") + states[i], s.button[i].text, s.button[i].fill});
    for (const Pair& p : pairs) EXPECT_GE(WorstContrast(p.text, p.back), kMinContrast) << n.file << ": " << p.what;
  }
}

// Two skins count as different when their background or their buttons differ clearly.
// The skins that ask for a dark title bar: the night skins, not the light ones nor the first start's.
TEST_F(BuiltInSkins, SomeSkinsAreDarkAndTheLightOnesAreNot) {
  int dark = 0;
  for (const NamedSkin& n : skins_) dark += IsDarkSkin(n.skin) ? 1 : 0;
  ASSERT_EQ(skins_.size(), static_cast<std::size_t>(kSkinCount));
  EXPECT_TRUE(IsDarkSkin(skins_[1].skin)) << skins_[1].file;     // 02 Midnight
  EXPECT_FALSE(IsDarkSkin(skins_[0].skin)) << skins_[0].file;    // 01 Ivory
  EXPECT_FALSE(IsDarkSkin(skins_[27].skin)) << skins_[27].file;  // 28 Harbour, the first start's
  // Strict bounds on both sides: an IsDarkSkin with one answer for all skins would fail.
  EXPECT_GT(dark, 0);
  EXPECT_LT(dark, kSkinCount);
}

TEST(DarkSkin, TheWindowsMiddleAgainstTheLabels) {
  struct Case {
    Fill window;
    Rgb text;
    bool dark;
  };
  // The third row shows that labels need only be lighter than the window, not legible; the last
  // two keep a dark window and fail on the text alone.
  const Case cases[] = {
      {Flat(0x101010), 0xf0f0f0, true},
      {Flat(0xf0f0f0), 0x101010, false},
      {{FillKind::VerticalGradient, 0x000000, 0x000000}, 0x303030, true},
      {{FillKind::VerticalGradient, 0x202020, 0xffffff}, 0xffffff, false},  // its middle is light
      {{FillKind::VerticalGradient, 0xffffff, 0x000000}, 0xffffff, false},  // its middle is mid grey
      {Flat(0x202020), 0x000000, false},                                    // dark labels: not a dark skin
      {Flat(0x202020), 0x202020, false},
  };
  for (const Case& c : cases) {
    Skin s;
    s.window = c.window;
    s.colours[kStaticText] = c.text;
    EXPECT_EQ(IsDarkSkin(s), c.dark) << std::hex << c.window.top << " " << c.window.bottom << " " << c.text;
  }
}

TEST_F(BuiltInSkins, NoTwoSkinsLookAlike) {
  auto distance = [](Rgb a, Rgb b) {
    // Converting to double first keeps negative differences from wrapping.
    const double dr = double(RedOf(a)) - RedOf(b), dg = double(GreenOf(a)) - GreenOf(b),
                 db = double(BlueOf(a)) - BlueOf(b);
    return std::sqrt(dr * dr + dg * dg + db * db);
  };
  auto middle = [](const Fill& f) { return Interpolate(f.top, f.bottom, 1, 2); };
  for (std::size_t i = 0; i < skins_.size(); ++i) {
    for (std::size_t j = i + 1; j < skins_.size(); ++j) {
      const Skin& a = skins_[i].skin;
      const Skin& b = skins_[j].skin;
      // One clear difference is enough: window greys 0x20 and 0x38 are 24 apart per channel, a
      // distance of about 41.6, and pass even with equal buttons.
      const double d = std::max(distance(middle(a.window), middle(b.window)),
                                distance(middle(a.button[kNormal].fill), middle(b.button[kNormal].fill)));
      EXPECT_GE(d, 40.0) << skins_[i].file << " and " << skins_[j].file;
      EXPECT_NE(a.name, b.name);
    }
  }
}

}  // namespace
