// Test access to the null device (device 0): manual clocking and the rendered output.
#pragma once
#include <cstddef>
#include <vector>

namespace bass {

// When manual (before BASS_Init(0, ...)), the null device has no thread: NullRender mixes on demand.
void NullSetManual(bool manual);
// Mixes `frames` stereo frames into *out (appended) from the null device; false when it is not open.
bool NullRender(size_t frames, std::vector<float>* out);

}  // namespace bass
