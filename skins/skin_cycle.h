// Stepping through the built-in skins with the two skin buttons.
#pragma once

// The skin after `current` for the "next" button: 1..33 in a cycle that skips 3, 5 and 22.
// Any integer is accepted (a hand-edited setting); values above 33 wrap to 1; the step itself
// wraps as 32-bit arithmetic does.
int NextSkinIndex(int current);
// The skin before `current` for the "previous" button: the same cycle backwards; values below 1
// wrap to 33, values above 34 step down by one and stay outside the table.
int PreviousSkinIndex(int current);
