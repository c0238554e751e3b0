// Decoding ahead: another decoder opened and run on a thread of its own into a bounded ring of frames.
#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "core/decoder.h"

namespace bass {

// Opens the inner decoder (the file, its headers: any of it may block on a file that does not answer).
using DecoderOpener = std::function<std::unique_ptr<Decoder>(int* error)>;

// Runs `open` on a worker thread of its own, which then keeps up to `buffer_frames` frames decoded ahead
// of the reader; read() (the mixing thread) only copies from the ring and never waits: an empty ring
// plays silence. The first frames are decoded before this returns, so a new stream starts without waiting
// for the worker. When no read from the file comes back for `open_limit` while opening (or the opening
// takes more than a few seconds in all), returns nullptr with *error BASS_ERROR_TIMEOUT, and the worker is
// left to finish and clean up on its own; nullptr with the opener's error when it fails. Destroying the decoder never
// waits for a read that is pending: the worker ends after it and frees what it holds.
std::unique_ptr<Decoder> DecodeAhead(DecoderOpener open, int* error,
                                     std::chrono::milliseconds open_limit = std::chrono::milliseconds(500),
                                     size_t buffer_frames = 32768);

// As DecodeAhead, for an inner decoder the caller has opened already (a file that cannot stall): its
// first frames are decoded here, and the worker only keeps the ring full. Never waits for the worker.
std::unique_ptr<Decoder> DecodeAheadOpened(std::unique_ptr<Decoder> inner, size_t buffer_frames = 32768);

// For a decoder made by DecodeAhead or DecodeAheadOpened: waits, up to `limit`, until it has frames after its last
// seek. Safe without any lock of the caller's (the decoder may be freed meanwhile); empty for other decoders.
std::function<void()> WaitForFramesAfterSeek(Decoder& decoder, std::chrono::milliseconds limit);

}  // namespace bass
