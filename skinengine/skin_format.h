// The ".SHE" skin file: what a skin says, its validating parser and its serializer.
//
// Layout (little-endian): ".SHE", u16 version (1), u16 record count, u32 body length, u32 CRC-32
// of the body; then the body: records of u16 tag, u16 length, payload. Every known record must
// appear exactly once; unknown tags are skipped so that later versions can add records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "skinengine/skin_colour.h"

namespace skin {

constexpr std::uint16_t kFormatVersion = 1;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kMaxFileSize = 1 << 20;
constexpr std::size_t kMaxNameBytes = 63;
constexpr int kMaxRadius = 16;

enum class FillKind : std::uint8_t { Flat = 0, VerticalGradient = 1 };

struct Fill {
  FillKind kind = FillKind::Flat;
  Rgb top = 0;
  Rgb bottom = 0;  // equals top for a flat fill
  bool operator==(const Fill& o) const { return kind == o.kind && top == o.top && bottom == o.bottom; }
};

struct Face {
  Fill fill;
  Rgb border = 0;
  Rgb text = 0;
  int radius = 0;  // corner radius in pixels, 0..kMaxRadius
  bool operator==(const Face& o) const {
    return fill == o.fill && border == o.border && text == o.text && radius == o.radius;
  }
};

enum ButtonState { kNormal, kHot, kPressed, kDisabled, kButtonStateCount };

enum ColourId {
  kStaticText,
  kGroupFrame,
  kGroupCaption,
  kTrackChannel,
  kTrackChannelBorder,
  kTrackThumb,
  kTrackThumbHot,
  kTrackThumbBorder,
  kComboArrow,
  kComboListBack,
  kComboListText,
  kTipBack,
  kTipText,
  kEditBack,
  kEditText,
  kColourCount
};

struct Skin {
  std::string name;  // UTF-8, 1..kMaxNameBytes bytes
  Fill window;
  Fill group;
  Face button[kButtonStateCount];
  Face combo;
  Rgb colours[kColourCount] = {};
  bool operator==(const Skin& o) const;
};

// Record tags. Button faces are kTagButtonFace + state, colours kTagColour + ColourId.
enum : std::uint16_t {
  kTagName = 0x0001,
  kTagWindowFill = 0x0002,
  kTagGroupFill = 0x0003,
  kTagButtonFace = 0x0010,
  kTagComboFace = 0x0018,
  kTagColour = 0x0100,
};

enum class ParseError {
  None,
  TooSmall,
  TooLarge,
  BadMagic,
  BadVersion,
  SizeMismatch,
  BadChecksum,
  TruncatedRecord,
  BadRecordLength,
  BadValue,
  DuplicateRecord,
  MissingRecord,
  CountMismatch,
};

const char* ParseErrorText(ParseError e);

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

// Checks and decodes a whole skin file. On success fills `out`; on failure leaves it untouched.
// Never reads outside [data, data + size); data may be null when size is 0.
ParseError ParseSkin(const std::uint8_t* data, std::size_t size, Skin& out);

// The canonical encoding of a skin (the same bytes the skin compiler writes).
std::vector<std::uint8_t> SerializeSkin(const Skin& skin);

// Applies ShiftHsl to every colour of the skin.
void ShiftSkin(Skin& skin, int hue, int saturation, int brightness);

// A dark skin: its labels are lighter than the middle of its window fill, which is darker than mid grey.
// Windows drawn in it get a dark title bar where the system has one.
bool IsDarkSkin(const Skin& skin);

}  // namespace skin
