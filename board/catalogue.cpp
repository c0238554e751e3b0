// The effect catalogue, taken from the clip table that the tools read too (board/effects.inc).
#include "board/catalogue.h"

namespace {
constexpr EffectEntry kClips[] = {
#define MARABEL_CLIP(number, name, extension) {number, name},
#include "board/effects.inc"
#undef MARABEL_CLIP
};

// The clips that sit on a button, in button-number order (the table is in the archive's order).
constexpr std::array<EffectEntry, 24> InButtonOrder() {
  std::array<EffectEntry, 24> out{};
  int previous = 0;
  for (EffectEntry& slot : out) {
    const EffectEntry* next = nullptr;
    for (const EffectEntry& clip : kClips) {
      if (clip.number > previous && (!next || clip.number < next->number)) next = &clip;
    }
    if (!next) break;
    slot = *next;
    previous = next->number;
  }
  return out;
}

constexpr std::size_t ButtonCount() {
  std::size_t count = 0;
  for (const EffectEntry& clip : kClips) count += clip.number != 0;
  return count;
}
static_assert(ButtonCount() == 24, "board/effects.inc must put a clip on each of the 24 effect buttons");
}  // namespace

const std::array<EffectEntry, 24> kEffectCatalogue = InButtonOrder();

const char* EffectCaption(int number) {
  for (const EffectEntry& entry : kEffectCatalogue) {
    if (entry.number == number) return entry.caption;
  }
  return "";
}
