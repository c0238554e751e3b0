// The ".SHE" skin file: compiler output round-trips through the parser; damaged files are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <sstream>

#include "skin_test_util.h"
#include "skinengine/skin_format.h"

using namespace skin;

namespace {

// Index i names state i of Skin::button. SourceOf builds the section headings from these, so the
// order must match the engine's button states.
const char* const kStates[] = {"normal", "hot", "pressed", "disabled"};

// A skin whose every colour is different, so a field read into the wrong place shows.
Skin DistinctSkin() {
  Skin s;
  // Each call adds a fixed step and returns the sum, so the colours only grow and none repeats.
  // The first one is 0x132537.
  Rgb next = 0x102030;
  auto take = [&] {
    next += 0x030507;
    return next;
  };
  s.name = "Round Trip \xC3\x84";  // UTF-8 bytes, spelled out: test sources are built as GBK
  s.window = {FillKind::VerticalGradient, take(), take()};
  // A flat fill must carry the same colour as top and bottom, since the parser refuses one with
  // two, so the colour is taken once and used twice.
  const Rgb g = take();
  s.group = {FillKind::Flat, g, g};
  for (int i = 0; i < kButtonStateCount; ++i)
    s.button[i] = {{FillKind::VerticalGradient, take(), take()}, take(), take(), 2 * i + 1};
  const Rgb c = take();
  s.combo = {{FillKind::Flat, c, c}, take(), take(), kMaxRadius};
  for (Rgb& colour : s.colours) colour = take();
  return s;
}

// The buffer holds exactly the #, six digits and the terminator. Leading zeros are kept, as in
// #000123.
std::string Hex(Rgb c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(c));
  return buf;
}
std::string FillText(const Fill& f) { return f.kind == FillKind::Flat ? Hex(f.top) : Hex(f.top) + " " + Hex(f.bottom); }
std::string FaceText(const Face& f) {
  return "fill = " + FillText(f.fill) + "\nborder = " + Hex(f.border) + "\ntext = " + Hex(f.text) +
         "\nradius = " + std::to_string(f.radius) + "\n";
}

// The source text of a skin, written the way a person would (comments included).
std::string SourceOf(const Skin& s) {
  // The section and key texts written here are also the search patterns of
  // CompilerRefusesBadSources, so a change of spacing or order must be carried over there.
  const Rgb* c = s.colours;
  std::ostringstream o;
  o << "# test skin\n[skin]\nname = " << s.name << "\n[window]\nfill = " << FillText(s.window) << "  ; gradient\n"
    << "[group]\nfill = " << FillText(s.group) << "\nframe = " << Hex(c[kGroupFrame])
    << "\ncaption = " << Hex(c[kGroupCaption]) << "\n[text]\nstatic = " << Hex(c[kStaticText]) << "\n";
  for (int i = 0; i < kButtonStateCount; ++i) o << "[button." << kStates[i] << "]\n" << FaceText(s.button[i]);
  o << "[combo]\n"
    << FaceText(s.combo) << "arrow = " << Hex(c[kComboArrow]) << "\nlist_back = " << Hex(c[kComboListBack])
    << "\nlist_text = " << Hex(c[kComboListText]) << "\n[trackbar]\nchannel = " << Hex(c[kTrackChannel])
    << "\nchannel_border = " << Hex(c[kTrackChannelBorder]) << "\nthumb = " << Hex(c[kTrackThumb])
    << "\nthumb_hot = " << Hex(c[kTrackThumbHot]) << "\nthumb_border = " << Hex(c[kTrackThumbBorder])
    << "\n[tooltip]\nback = " << Hex(c[kTipBack]) << "\ntext = " << Hex(c[kTipText])
    << "\n[edit]\nback = " << Hex(c[kEditBack]) << "\ntext = " << Hex(c[kEditText]) << "\n";
  return o.str();
}

std::uint32_t Get32(const std::vector<std::uint8_t>& v, std::size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<std::uint32_t>(v[at + 3]) << 24;
}
// Stores the low byte first: 0x01020304 becomes 04 03 02 01. The four bytes must already exist.
void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
}
// Rewrites the header's body length and checksum, so a test reaches the checks behind them.
void Reseal(std::vector<std::uint8_t>& v) {
  // The length lies at offset 8 and the checksum at 12. Both describe only the bytes after the
  // header, so an edit to the magic, version or record count needs no resealing. The buffer must
  // hold at least a whole header, or the subtraction wraps.
  Put32(v, 8, static_cast<std::uint32_t>(v.size() - kHeaderSize));
  Put32(v, 12, Crc32(v.data() + kHeaderSize, v.size() - kHeaderSize));
}
// The record count takes bytes 6 and 7, low byte first, outside the checksum.
void SetCount(std::vector<std::uint8_t>& v, unsigned count) {
  v[6] = static_cast<std::uint8_t>(count);
  v[7] = static_cast<std::uint8_t>(count >> 8);
}
// Offset of the payload of the record with this tag in a file written by SerializeSkin.
std::size_t PayloadOf(const std::vector<std::uint8_t>& v, std::uint16_t tag) {
  std::size_t pos = kHeaderSize;
  while (pos + 4 <= v.size()) {
    const std::uint16_t t = static_cast<std::uint16_t>(v[pos] | v[pos + 1] << 8);
    const std::size_t len = v[pos + 2] | v[pos + 3] << 8;
    if (t == tag) return pos + 4;
    pos += 4 + len;
  }
  return 0;
}

// Each test gets its own temporary folder and a freshly compiled copy of the distinct skin:
// expected_ is the skin as built in memory, file_ the compiler's bytes for it.
class SkinFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = skintest::MakeTempDir();
    ASSERT_FALSE(dir_.empty());
    expected_ = DistinctSkin();
    skintest::WriteText(dir_ + "/t.skin", SourceOf(expected_));
    ASSERT_EQ(skintest::CompileSkin(dir_ + "/t.skin", dir_ + "/t.she"), 0) << "python3 and tools/skinc.py are needed";
    file_ = skintest::ReadAll(dir_ + "/t.she");
    ASSERT_GT(file_.size(), kHeaderSize);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Parses into a skin with a marked name, so that a refusal which had already written part of its
  // result would be noticed.
  ParseError Parse(const std::vector<std::uint8_t>& bytes) {
    Skin out;
    out.name = "untouched";
    const ParseError e = ParseSkin(bytes.data(), bytes.size(), out);
    if (e != ParseError::None) EXPECT_EQ(out.name, "untouched") << "a refused skin must leave the output alone";
    return e;
  }

  std::string dir_;
  Skin expected_;
  std::vector<std::uint8_t> file_;
};

TEST_F(SkinFormat, CompiledSourceRoundTripsEveryField) {
  Skin parsed;
  ASSERT_EQ(ParseSkin(file_.data(), file_.size(), parsed), ParseError::None);
  EXPECT_EQ(parsed.name, expected_.name);
  EXPECT_TRUE(parsed.window == expected_.window);
  EXPECT_TRUE(parsed.group == expected_.group);
  for (int i = 0; i < kButtonStateCount; ++i) EXPECT_TRUE(parsed.button[i] == expected_.button[i]) << kStates[i];
  EXPECT_TRUE(parsed.combo == expected_.combo);
  for (int i = 0; i < kColourCount; ++i) EXPECT_EQ(parsed.colours[i], expected_.colours[i]) << "colour " << i;
  // Compares the bytes, so the compiler and SerializeSkin must also agree on the order of the
  // records. The tests below build on this when they edit serialized files.
  EXPECT_EQ(SerializeSkin(parsed), file_) << "compiler and engine disagree on the encoding";
  EXPECT_EQ(std::memcmp(file_.data(), ".SHE", 4), 0);
}

TEST_F(SkinFormat, CompilerRefusesBadSources) {
  const std::string good = SourceOf(expected_);
  // Replaces only the first match. A pattern that no longer occurs in the source is reported here,
  // since the unchanged text would compile.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  // The two rows that insert text after the # keep the six digits already there, so their values
  // have eight characters.
  const std::pair<const char*, std::string> cases[] = {
      {"missing key", replace("radius = 1\n", "")},
      {"unknown key", replace("[edit]\n", "[edit]\nglow = #000000\n")},
      {"unknown section", replace("[edit]\n", "[edits]\n")},
      {"duplicate key", replace("[edit]\n", "[edit]\nback = #000000\n")},
      {"short colour", replace("[edit]\nback = #", "[edit]\nback = #12")},
      {"not hex", replace("[edit]\nback = #", "[edit]\nback = #zz")},
      {"radius too big", replace("radius = 1\n", "radius = 17\n")},
      {"three colours", replace("[group]\nfill = ", "[group]\nfill = #000000 #000000 ")},
      {"name too long", replace("name = " + expected_.name, "name = " + std::string(64, 'x'))},
      {"key outside a section", "name = x\n" + good},
  };
  for (const auto& c : cases) {
    skintest::WriteText(dir_ + "/bad.skin", c.second);
    EXPECT_EQ(skintest::CompileSkin(dir_ + "/bad.skin", dir_ + "/bad.she"), 1) << c.first;
  }
}

// Runs from the empty file to one byte short of the whole, the full length being the valid skin.
TEST_F(SkinFormat, TruncatedAtEveryLengthIsRefused) {
  for (std::size_t n = 0; n < file_.size(); ++n) {
    const std::vector<std::uint8_t> cut(file_.begin(), file_.begin() + n);
    EXPECT_NE(Parse(cut), ParseError::None) << "length " << n;
  }
  Skin out;
  EXPECT_EQ(ParseSkin(nullptr, 0, out), ParseError::TooSmall);
}

// The checksum is left as it was, so damage in the body shows there. The checksum does not cover
// the header, whose flipped bits have to be caught by the checks of its own fields.
TEST_F(SkinFormat, EveryFlippedBitIsRefused) {
  for (std::size_t i = 0; i < file_.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<std::uint8_t> bad = file_;
      bad[i] ^= static_cast<std::uint8_t>(1 << bit);
      EXPECT_NE(Parse(bad), ParseError::None) << "byte " << i << " bit " << bit;
    }
  }
}

TEST_F(SkinFormat, StructuralFaultsAreRefusedEvenWithAValidChecksum) {
  const std::vector<std::uint8_t> base = SerializeSkin(expected_);
  ASSERT_EQ(base, file_);
  // The offsets are found once in the undamaged bytes. They hold for every case because each one
  // edits a fresh copy of base.
  const std::size_t windowFill = PayloadOf(base, kTagWindowFill);
  const std::size_t normalFace = PayloadOf(base, kTagButtonFace + kNormal);
  const std::size_t groupFill = PayloadOf(base, kTagGroupFill);
  const std::size_t name = PayloadOf(base, kTagName);
  const std::size_t tipBack = PayloadOf(base, kTagColour + kTipBack);
  ASSERT_TRUE(windowFill && normalFace && groupFill && name && tipBack);

  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> edit;
    ParseError expected;
  };
  const Case cases[] = {
      {"wrong magic", [](auto& v) { v[1] = 'X'; }, ParseError::BadMagic},
      {"future version", [](auto& v) { v[4] = 2; }, ParseError::BadVersion},
      {"trailing byte",
       [](auto& v) {
         v.push_back(0);
         // The checksum leaves the added byte out and so still fits the stated length, which makes
         // the extra byte the only fault.
         Put32(v, 12, Crc32(v.data() + kHeaderSize, v.size() - kHeaderSize - 1));
       },
       ParseError::SizeMismatch},
      {"absurd body length", [](auto& v) { Put32(v, 8, 0xFFFFFFF0u); }, ParseError::SizeMismatch},
      {"count too high", [](auto& v) { SetCount(v, v[6] + 1); }, ParseError::CountMismatch},
      {"count zero", [](auto& v) { SetCount(v, 0); }, ParseError::CountMismatch},
      {"record length past the end",
       [&](auto& v) {
         // The two bytes before a payload are its length, here set to 65535.
         v[name - 2] = 0xFF;
         v[name - 1] = 0xFF;
         Reseal(v);
       },
       ParseError::TruncatedRecord},
      {"dangling record header",
       [](auto& v) {
         // Two bytes are only half of a record's four-byte header.
         v.push_back(1);
         v.push_back(0);
         Reseal(v);
       },
       ParseError::TruncatedRecord},
      {"fill kind 2",
       [&](auto& v) {
         v[windowFill] = 2;
         Reseal(v);
       },
       ParseError::BadValue},
      {"colour above 24 bits",
       [&](auto& v) {
         // Colours are stored low byte first in four bytes, so this one is the unused top byte and
         // must be 0.
         v[tipBack + 3] = 1;
         Reseal(v);
       },
       ParseError::BadValue},
      {"flat fill with two colours",
       [&](auto& v) {
         // A fill is one byte of kind, then the top colour at 1 to 4 and the bottom colour from 5.
         // Flipping a bit at 5 makes the two colours differ.
         v[groupFill + 5] ^= 1;
         Reseal(v);
       },
       ParseError::BadValue},
      {"radius too big",
       [&](auto& v) {
         // In a face the radius follows the fill (9 bytes), the border (4) and the text colour
         // (4): 9 + 4 + 4 = 17.
         v[normalFace + 17] = kMaxRadius + 1;
         Reseal(v);
       },
       ParseError::BadValue},
      {"NUL in name",
       [&](auto& v) {
         v[name] = 0;
         Reseal(v);
       },
       ParseError::BadValue},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> v = base;
    c.edit(v);
    EXPECT_EQ(Parse(v), c.expected) << c.what << ": " << ParseErrorText(Parse(v));
  }

  // The copied header states the length of the small skin, so this file also has the wrong size.
  // TooLarge as the answer shows that the limit is tested first.
  std::vector<std::uint8_t> oversized(kMaxFileSize + 1, 0);
  std::memcpy(oversized.data(), base.data(), kHeaderSize);
  EXPECT_EQ(Parse(oversized), ParseError::TooLarge);
}

TEST_F(SkinFormat, DuplicateMissingAndUnknownRecords) {
  const std::vector<std::uint8_t> base = SerializeSkin(expected_);
  // Steps back from the payload to the start of its record. The size check below proves that this
  // record is the last: 4 bytes of header and 4 of colour.
  const std::size_t edit = PayloadOf(base, kTagColour + kEditText) - 4;
  const std::vector<std::uint8_t> lastRecord(base.begin() + static_cast<long>(edit), base.end());
  ASSERT_EQ(lastRecord.size(), 8u);

  std::vector<std::uint8_t> dup = base;
  dup.insert(dup.end(), lastRecord.begin(), lastRecord.end());
  // The count has to follow the added record, or the parser would answer CountMismatch instead.
  SetCount(dup, dup[6] + 1);
  Reseal(dup);
  EXPECT_EQ(Parse(dup), ParseError::DuplicateRecord);

  std::vector<std::uint8_t> missing(base.begin(), base.end() - 8);
  SetCount(missing, missing[6] - 1);
  Reseal(missing);
  EXPECT_EQ(Parse(missing), ParseError::MissingRecord);

  std::vector<std::uint8_t> unknown = base;
  // Tag 0x7F00 with a length of 3 and the payload xyz. The length is what lets a parser step over
  // a tag it does not know.
  const std::uint8_t extra[] = {0x00, 0x7F, 3, 0, 'x', 'y', 'z'};
  unknown.insert(unknown.end(), std::begin(extra), std::end(extra));
  SetCount(unknown, unknown[6] + 1);
  Reseal(unknown);
  Skin parsed;
  ASSERT_EQ(ParseSkin(unknown.data(), unknown.size(), parsed), ParseError::None)
      << "records of later versions are skipped";
  EXPECT_TRUE(parsed == expected_);

  std::vector<std::uint8_t> wrongLength = base;
  // Shortening the length and dropping one byte together keeps the record ending exactly at the
  // end of the file. With only one of the two changes the records would no longer fill the body.
  wrongLength[edit + 2] = 3;
  wrongLength.erase(wrongLength.end() - 1);
  Reseal(wrongLength);
  EXPECT_EQ(Parse(wrongLength), ParseError::BadRecordLength);
}

// Random damage behind a valid checksum: the parser must never crash, and whatever it accepts
// must encode back to a file it accepts again with the same content.
TEST_F(SkinFormat, RandomDamageNeverCrashes) {
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> v = file_;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // Positions lie behind the header, which keeps its magic and version, so the damage reaches
      // the record checks.
      const std::size_t at = kHeaderSize + rng() % (v.size() - kHeaderSize);
      switch (rng() % 4) {
        case 0: v[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: v.erase(v.begin() + static_cast<long>(at)); break;
        case 2: v.insert(v.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng())); break;
        // Cuts the file to a random length between the bare header and its present size, so it
        // never grows here.
        default: v.resize(kHeaderSize + rng() % (v.size() - kHeaderSize + 1)); break;
      }
      // With an empty body the next edit would take a remainder by zero.
      if (v.size() <= kHeaderSize) break;
    }
    // Half of the rounds get a random count from 0 to 39. The others keep theirs, so that damage
    // which leaves the number of records alone gets past the count check.
    if (rng() % 2) SetCount(v, static_cast<unsigned>(rng() % 40));
    Reseal(v);
    Skin parsed;
    if (ParseSkin(v.data(), v.size(), parsed) != ParseError::None) continue;
    ++accepted;
    // Compares the skins and not the bytes, because an accepted file may hold unknown records that
    // SerializeSkin does not write.
    const std::vector<std::uint8_t> again = SerializeSkin(parsed);
    Skin reparsed;
    ASSERT_EQ(ParseSkin(again.data(), again.size(), reparsed), ParseError::None);
    EXPECT_TRUE(reparsed == parsed);
  }
  std::printf("random damage: %d of 20000 variants still valid skins\n", accepted);
}

}  // namespace
