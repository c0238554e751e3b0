// MPEG audio as the decoder may see it: damaged frames and garbage between frames are made silent.
#pragma once
#include <memory>

#include "core/byte_source.h"

namespace bass {

// Wraps an accepted MPEG source (format_probe.h). Frames that continue the stream pass unchanged; bytes
// between them (a damaged run, garbage) read as zeros, which the decoder skips; a layer III frame whose
// side information no encoder writes, or whose bit reservoir reaches into damage, reads with zeroed side
// information, which decodes to silence. Reads outside the frames (tags) pass unchanged.
std::unique_ptr<ByteSource> GuardMpegFrames(std::unique_ptr<ByteSource> inner);

}  // namespace bass
