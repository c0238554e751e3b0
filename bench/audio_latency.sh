#!/usr/bin/env bash
# Prints the audio figures of bass.dll beside their baselines (bench/audio_latency.py), in an environment of
# its own: Xvfb, the Wine prefix and PulseAudio with the test sinks (tests/env.sh).
#   MARABEL_BUILD=/tmp/build bash bench/audio_latency.sh [--trials 20]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${MARABEL_BUILD:-$PWD/build}
export WORK=${WORK:-$(mktemp -d /tmp/marabel-bench.XXXXXX)}
if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
  source tests/env.sh
  trap env_down EXIT
  env_up
fi
python3 bench/audio_latency.py --build "$BUILD/x86_64" "$@"
