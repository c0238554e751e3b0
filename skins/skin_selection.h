// The active skin: handing a built-in skin to the skin engine and the two skin buttons.
#pragma once

// The number of the active skin; any integer (a hand-edited setting is not limited to 1..33).
int& SkinIndex();
// Deploys the engine when missing, then hands it a copy of skin `index` (null and 0 outside 1..33).
void ApplySkin(int index);
// Writes SkinH_EL.dll beside the executable when nothing of that name is there; hidden only if written.
// When that folder cannot be written, keeps a copy in the payload folder and loads it from there.
// False when the engine is in neither place.
bool DeploySkinEngine();
// Click handlers of "<-换肤" and "换肤->": step, apply, save.
void PreviousSkin();
void NextSkin();
