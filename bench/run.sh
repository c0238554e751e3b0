#!/usr/bin/env bash
# Benchmarks of Marabel under Wine: every figure beside its baseline, measured in interleaved rounds.
#   bash bench/run.sh [--rounds 20] [--starts 7] [--idle 30] [--plays 100] [--only startup|latency|idle]
# Builds what it needs (x86_64 and i686, into $MARABEL_BUILD, default build/), brings up an environment
# of its own (tests/env.sh) in a fresh scratch folder on a free display, runs bench/figures.py (the
# program's figures), bench/audio_latency.py and bench/first_play.py (the audio library's, the first
# play after a start against later ones), bench/shell_bench.sh (the payload
# check and the GDI objects and windows over dialogs and skin changes), bench/passthrough.py (the
# microphone pass-through and the monitor output), bench/formats.py (the custom slots' formats) and
# bench/drift_bench.cpp (the resampler between
# them), and takes the environment down.
set -euo pipefail
cd "$(dirname "$0")/.."
export MARABEL_BUILD=${MARABEL_BUILD:-$PWD/build}
export JOBS=${JOBS:-2}

echo "== building x86_64 and i686 into $MARABEL_BUILD" >&2
bash scripts/build.sh x86_64 i686 >&2

export WORK
WORK=$(mktemp -d "${TMPDIR:-/tmp}/marabel-bench.XXXXXX")
source tests/env.sh   # on DISP, or the first free display
cleanup() { set +e; env_down >/dev/null 2>&1; rm -rf "$WORK"; }
trap cleanup EXIT
echo "== environment in $WORK on :$DISP" >&2
env_up >&2

# Each step runs to its end or stops the run with its name and exit code (its own message is above it).
step() {
  local name=$1 code=0
  shift
  "$@" || code=$?
  if [ "$code" != 0 ]; then
    echo "bench/run.sh: the step '$name' failed (exit code $code); the run stops here" >&2
    exit "$code"
  fi
}
step "the program's figures (bench/figures.py)" python3 bench/figures.py --build "$MARABEL_BUILD" "$@"
case " $* " in
  *" --only "*) ;;
  *)
    echo; step "the audio library's figures (bench/audio_latency.py)" python3 bench/audio_latency.py --build "$MARABEL_BUILD/x86_64"
    echo; step "the first play after a start (bench/first_play.py)" python3 bench/first_play.py --build "$MARABEL_BUILD/x86_64"
    echo; step "the payload check and the shell's objects (bench/shell_bench.sh)" bash bench/shell_bench.sh
    echo; step "the microphone pass-through and the monitor (bench/passthrough.py)" python3 bench/passthrough.py --build "$MARABEL_BUILD/x86_64"
    echo; step "the custom slots' formats (bench/formats.py)" python3 bench/formats.py --build "$MARABEL_BUILD/x86_64" --i686 "$MARABEL_BUILD/i686"
    echo; step "the drift resampler (bench/drift_bench.exe)" "$WINE" "$MARABEL_BUILD/x86_64/bench/drift_bench.exe"
    ;;
esac
