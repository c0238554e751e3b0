#!/usr/bin/env bash
# Builds the audio decoders' fuzzers with clang and runs each for a bounded time (FUZZ_SECONDS, default 60).
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${FUZZ_BUILD:-${MARABEL_BUILD:-$SRC/build}/fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S "$SRC" -B "$BUILD" -DMARABEL_FUZZ=ON -DMARABEL_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target bass_wav_fuzz bass_content_fuzz -j"$(nproc)" >/dev/null
for f in bass_wav_fuzz bass_content_fuzz; do
  corpus="$BUILD/corpus/$f"; mkdir -p "$corpus"
  # Seeds: a small valid WAV (and, when sox/lame exist, an MP3) so the fuzzer starts inside the formats.
  [ -f "$corpus/seed.wav" ] || sox -n -r 8000 -c 2 -b 16 "$corpus/seed.wav" synth 0.01 sine 440 2>/dev/null || true
  [ "$f" = bass_wav_fuzz ] || [ -f "$corpus/seed.mp3" ] || { [ -f "$corpus/seed.wav" ] && lame --quiet "$corpus/seed.wav" "$corpus/seed.mp3"; } || true
  # and AAC files, so the acceptance rules are explored across the formats
  [ "$f" = bass_wav_fuzz ] || [ -f "$corpus/seed.m4a" ] || { [ -f "$corpus/seed.wav" ] && ffmpeg -v error -y -i "$corpus/seed.wav" -c:a aac "$corpus/seed.m4a" && ffmpeg -v error -y -i "$corpus/seed.wav" -c:a aac -f adts "$corpus/seed.aac"; } || true
  # the formats decoded through FFmpeg, short files of each
  if [ "$f" = bass_content_fuzz ] && [ -f "$corpus/seed.wav" ] && [ ! -f "$corpus/seed.opus" ]; then
    for made in "aac seed.m4a" "aac -f adts seed.aac" "flac seed.flac" "libvorbis seed.ogg" "libopus seed.opus"; do
      set -- $made; out=${!#}; ffmpeg -v error -y -i "$corpus/seed.wav" -c:a "${@:1:$#-1}" "$corpus/$out" || true
    done
  fi
  # The content fuzzer covers MP3 and every FFmpeg format: it gets the time of two.
  seconds=$SECONDS_EACH; [ "$f" = bass_wav_fuzz ] || seconds=$((2 * SECONDS_EACH))
  echo "fuzz: $f for ${seconds}s"
  "$BUILD/tests/fuzz/$f" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 "$corpus" 2>&1 | tail -n 2
done
