// Decoding ahead: another decoder run on a thread of its own into a bounded ring of frames.
#pragma once
#include <memory>

#include "core/decoder.h"

namespace bass {

// The returned decoder owns `inner` and a worker thread that keeps up to `buffer_frames` frames decoded
// ahead of the reader; read() (the mixing thread) only copies from the ring. The first frames are decoded
// before this returns, so a new stream starts without waiting for the worker.
std::unique_ptr<Decoder> DecodeAhead(std::unique_ptr<Decoder> inner, size_t buffer_frames = 32768);

}  // namespace bass
