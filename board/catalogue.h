// The 24 built-in effects: button number and caption, which also names the clip file.
#pragma once

struct EffectEntry {
  int number;
  const char* caption;  // GBK
};

// In button-number order; there is no button 3.
extern const EffectEntry kEffectCatalogue[24];

// The caption of effect button `number`, or "" when there is no such button.
const char* EffectCaption(int number);
