// Parser, validator and serializer of ".SHE" skin files (portable).
#include "skinengine/skin_format.h"

#include <array>
#include <cstring>

namespace skin {
namespace {

// Turns skin bytes into a Skin and back, and adds colour operations on a decoded skin. ParseSkin
// checks the header and checksum first, then walks the records: SlotOf classifies a tag,
// LengthFits checks its size, and DecodeRecord reads the value through the Read helpers. Decoding
// goes into a local Skin that replaces the caller's only after the last check. SerializeSkin
// mirrors this with the Write and Put helpers, so a change to a field's layout must be made on
// both sides.
constexpr std::uint8_t kMagic[4] = {'.', 'S', 'H', 'E'};
constexpr std::size_t kFillBytes = 9;
// A fill is a kind byte and two 4-byte colours; a face adds border, text and a radius byte, 18
// bytes in all.
constexpr std::size_t kFaceBytes = kFillBytes + 4 + 4 + 1;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before shifting, since a high byte of 0x80 or more shifted by 24 would
// overflow a signed int. Reading bytewise also works at unaligned offsets, which record payloads
// often have.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// The fourth byte must be zero: 33 22 11 00 reads as 0x112233, while 33 22 11 01 is refused.
bool ReadColour(const std::uint8_t* p, Rgb& out) {
  const std::uint32_t c = Get32(p);
  if (c > 0xFFFFFF) return false;
  out = c;
  return true;
}

bool ReadFill(const std::uint8_t* p, Fill& out) {
  // The range check comes before the cast, so no FillKind outside the two enumerators is ever
  // stored.
  if (p[0] > static_cast<std::uint8_t>(FillKind::VerticalGradient)) return false;
  Fill f;
  f.kind = static_cast<FillKind>(p[0]);
  if (!ReadColour(p + 1, f.top) || !ReadColour(p + 5, f.bottom)) return false;
  // A flat fill has to repeat its colour, which gives it a single encoding and keeps Fill's
  // comparison, which includes bottom, meaningful.
  if (f.kind == FillKind::Flat && f.top != f.bottom) return false;
  out = f;
  return true;
}

// Reads 18 bytes without a length check, so the caller must have verified the length. Offsets are
// fill 0, border 9, text 13 and radius 17.
bool ReadFace(const std::uint8_t* p, Face& out) {
  Face f;
  if (!ReadFill(p, f.fill) || !ReadColour(p + 9, f.border) || !ReadColour(p + 13, f.text)) return false;
  if (p[17] > kMaxRadius) return false;
  f.radius = p[17];
  out = f;
  return true;
}

void WriteFill(std::vector<std::uint8_t>& v, const Fill& f) {
  v.push_back(static_cast<std::uint8_t>(f.kind));
  Put32(v, f.top);
  Put32(v, f.bottom);
}

void WriteFace(std::vector<std::uint8_t>& v, const Face& f) {
  WriteFill(v, f.fill);
  Put32(v, f.border);
  Put32(v, f.text);
  v.push_back(static_cast<std::uint8_t>(f.radius));
}

// Slot of every known record in the "seen" table, or -1 for an unknown tag.
int SlotOf(std::uint16_t tag) {
  if (tag == kTagName) return 0;
  if (tag == kTagWindowFill) return 1;
  if (tag == kTagGroupFill) return 2;
  // With four button states, tag 0x0012 lands in slot 5, while 0x0014 is unknown. Combo then takes
  // slot 7 and the colours slots 8 to 22.
  if (tag >= kTagButtonFace && tag < kTagButtonFace + kButtonStateCount) return 3 + (tag - kTagButtonFace);
  if (tag == kTagComboFace) return 3 + kButtonStateCount;
  if (tag >= kTagColour && tag < kTagColour + kColourCount) return 4 + kButtonStateCount + (tag - kTagColour);
  return -1;
}
constexpr int kKnownRecords = 4 + kButtonStateCount + kColourCount;

bool DecodeRecord(std::uint16_t tag, const std::uint8_t* p, std::size_t len, Skin& s) {
  switch (tag) {
    case kTagName:
      if (len == 0 || len > kMaxNameBytes || std::memchr(p, 0, len) != nullptr) return false;
      s.name.assign(reinterpret_cast<const char*>(p), len);
      return true;
    case kTagWindowFill: return len == kFillBytes && ReadFill(p, s.window);
    case kTagGroupFill: return len == kFillBytes && ReadFill(p, s.group);
    case kTagComboFace: return len == kFaceBytes && ReadFace(p, s.combo);
    default: break;
  }
  if (tag >= kTagButtonFace && tag < kTagButtonFace + kButtonStateCount)
    return len == kFaceBytes && ReadFace(p, s.button[tag - kTagButtonFace]);
  // Everything left is taken to be a colour tag, so callers must first rule out unknown tags with
  // SlotOf; otherwise the index would leave the array.
  return len == 4 && ReadColour(p, s.colours[tag - kTagColour]);
}

// Record payload sizes are checked apart from the values so a wrong length reads as its own error.
bool LengthFits(std::uint16_t tag, std::size_t len) {
  if (tag == kTagName) return len >= 1 && len <= kMaxNameBytes;
  if (tag == kTagWindowFill || tag == kTagGroupFill) return len == kFillBytes;
  if (tag == kTagComboFace || (tag >= kTagButtonFace && tag < kTagButtonFace + kButtonStateCount))
    return len == kFaceBytes;
  return len == 4;
}

}  // namespace

// The arrays are compared element by element because == on built-in arrays would compare
// addresses.
bool Skin::operator==(const Skin& o) const {
  for (int i = 0; i < kButtonStateCount; ++i)
    if (!(button[i] == o.button[i])) return false;
  for (int i = 0; i < kColourCount; ++i)
    if (colours[i] != o.colours[i]) return false;
  return name == o.name && window == o.window && group == o.group && combo == o.combo;
}

const char* ParseErrorText(ParseError e) {
  switch (e) {
    case ParseError::None: return "ok";
    case ParseError::TooSmall: return "file shorter than its header";
    case ParseError::TooLarge: return "file larger than any skin can be";
    case ParseError::BadMagic: return "not a skin file";
    case ParseError::BadVersion: return "unsupported skin version";
    case ParseError::SizeMismatch: return "file size differs from the header";
    case ParseError::BadChecksum: return "checksum mismatch";
    case ParseError::TruncatedRecord: return "record runs past the end";
    case ParseError::BadRecordLength: return "record has the wrong length";
    case ParseError::BadValue: return "record holds an invalid value";
    case ParseError::DuplicateRecord: return "record appears twice";
    case ParseError::MissingRecord: return "required record missing";
    case ParseError::CountMismatch: return "record count differs from the header";
  }
  // Reached only for a value outside the enumerators; leaving out a default case lets compilers
  // warn when a new error has no text.
  return "unknown error";
}

// Reflected CRC-32, a byte at a time through a table built on the first call. Empty input gives 0,
// and the ASCII digits "123456789" give 0xCBF43926.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

ParseError ParseSkin(const std::uint8_t* data, std::size_t size, Skin& out) {
  if (data == nullptr || size < kHeaderSize) return ParseError::TooSmall;
  if (size > kMaxFileSize) return ParseError::TooLarge;
  if (std::memcmp(data, kMagic, 4) != 0) return ParseError::BadMagic;
  if (Get16(data + 4) != kFormatVersion) return ParseError::BadVersion;
  const std::size_t count = Get16(data + 6);
  const std::uint32_t bodyLength = Get32(data + 8);
  // The size check above keeps this subtraction from wrapping. Equality refuses both cut-off files
  // and trailing bytes.
  if (bodyLength != size - kHeaderSize) return ParseError::SizeMismatch;
  const std::uint8_t* body = data + kHeaderSize;
  if (Crc32(body, bodyLength) != Get32(data + 12)) return ParseError::BadChecksum;

  Skin s;
  bool seen[kKnownRecords] = {};
  std::size_t pos = 0, records = 0;
  while (pos < bodyLength) {
    if (bodyLength - pos < 4) return ParseError::TruncatedRecord;
    const std::uint16_t tag = Get16(body + pos);
    const std::size_t len = Get16(body + pos + 2);
    pos += 4;
    // Comparing with the bytes left, rather than adding len to pos, cannot overflow. A record
    // ending exactly at the body's end is accepted.
    if (len > bodyLength - pos) return ParseError::TruncatedRecord;
    const int slot = SlotOf(tag);
    // Unknown records still count towards the header's total, but are not kept, so parsing and
    // serializing again drops them.
    if (slot >= 0) {
      // Tested before the length, so a repeated record reports DuplicateRecord even if its size is
      // wrong too.
      if (seen[slot]) return ParseError::DuplicateRecord;
      if (!LengthFits(tag, len)) return ParseError::BadRecordLength;
      if (!DecodeRecord(tag, body + pos, len, s)) return ParseError::BadValue;
      seen[slot] = true;
    }
    pos += len;
    ++records;
  }
  // An empty body with count 0 passes here and fails below as MissingRecord.
  if (records != count) return ParseError::CountMismatch;
  for (bool b : seen)
    if (!b) return ParseError::MissingRecord;
  out = std::move(s);
  return ParseError::None;
}

// Values are written unchecked, so the skin must already meet the parser's rules on name, flat
// fills and radius. Records go out in ascending tag order, 23 in all; a 10-byte name gives a
// 286-byte file.
std::vector<std::uint8_t> SerializeSkin(const Skin& skin) {
  std::vector<std::uint8_t> body;
  std::uint16_t count = 0;
  auto record = [&](std::uint16_t tag, const std::vector<std::uint8_t>& payload) {
    Put16(body, tag);
    Put16(body, static_cast<std::uint16_t>(payload.size()));
    body.insert(body.end(), payload.begin(), payload.end());
    ++count;
  };
  std::vector<std::uint8_t> p;
  record(kTagName, std::vector<std::uint8_t>(skin.name.begin(), skin.name.end()));
  p.clear();
  WriteFill(p, skin.window);
  record(kTagWindowFill, p);
  p.clear();
  WriteFill(p, skin.group);
  record(kTagGroupFill, p);
  for (int i = 0; i < kButtonStateCount; ++i) {
    p.clear();
    WriteFace(p, skin.button[i]);
    record(static_cast<std::uint16_t>(kTagButtonFace + i), p);
  }
  p.clear();
  WriteFace(p, skin.combo);
  record(kTagComboFace, p);
  for (int i = 0; i < kColourCount; ++i) {
    p.clear();
    Put32(p, skin.colours[i]);
    record(static_cast<std::uint16_t>(kTagColour + i), p);
  }
  // The header is built last because it needs the final count, body length and checksum.
  std::vector<std::uint8_t> file(kMagic, kMagic + 4);
  Put16(file, kFormatVersion);
  Put16(file, count);
  Put32(file, static_cast<std::uint32_t>(body.size()));
  Put32(file, Crc32(body.data(), body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

void ShiftSkin(Skin& skin, int hue, int saturation, int brightness) {
  auto shift = [&](Rgb& c) { c = ShiftHsl(c, hue, saturation, brightness); };
  // Both ends must move together, as ReadFill refuses a flat fill whose colours differ.
  auto shiftFill = [&](Fill& f) {
    shift(f.top);
    shift(f.bottom);
  };
  auto shiftFace = [&](Face& f) {
    shiftFill(f.fill);
    shift(f.border);
    shift(f.text);
  };
  shiftFill(skin.window);
  shiftFill(skin.group);
  for (Face& f : skin.button) shiftFace(f);
  shiftFace(skin.combo);
  for (Rgb& c : skin.colours) shift(c);
}

bool IsDarkSkin(const Skin& skin) {
  const Rgb middle =
      skin.window.kind == FillKind::Flat ? skin.window.top : Interpolate(skin.window.top, skin.window.bottom, 1, 2);
  const double window = RelativeLuminance(middle);
  // Both comparisons are strict: a label exactly as bright as the window does not make the skin
  // dark.
  return window < 0.18 && RelativeLuminance(skin.colours[kStaticText]) > window;
}

}  // namespace skin
