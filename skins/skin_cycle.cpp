// Stepping through the built-in skins: the tests run in order, each on the value left by the last.
#include "skins/skin_cycle.h"

namespace {
// 32-bit wrap-around, as the saved number is a plain 32-bit integer (no overflow trap).
int Step(int value, int delta) { return static_cast<int>(static_cast<unsigned>(value) + static_cast<unsigned>(delta)); }
}  // namespace

int NextSkinIndex(int current) {
  int index = Step(current, 1);
  if (index == 3) index = 4;
  if (index == 5) index = 6;
  if (index == 22) index = 23;
  if (index > 33) index = 1;
  return index;
}

int PreviousSkinIndex(int current) {
  int index = Step(current, -1);
  if (index == 3) index = 2;
  if (index == 5) index = 4;
  if (index == 22) index = 21;
  if (index < 1) index = 33;
  return index;
}
