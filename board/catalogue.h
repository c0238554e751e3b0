// The 24 built-in effects: button number and caption, which also names the clip file.
#pragma once
#include <array>

struct EffectEntry {
  int number;
  const char* caption;  // GBK
};

// In button-number order; there is no button 3. Built from board/effects.inc.
extern const std::array<EffectEntry, 24> kEffectCatalogue;

// The caption of effect button `number`, or "" when there is no such button.
const char* EffectCaption(int number);
