#!/usr/bin/env bash
# The shell's figures under Wine, x86_64 build: a later start's payload check against the existence
# test it replaced (bench/payload_check_time.exe), and the GDI objects and windows of the process
# after 200 hotkey dialogs and 100 skin changes against right after the start (bench/shell_objects.py).
#   bash bench/shell_bench.sh        (MARABEL_BUILD as for scripts/build.sh; DISP picks the display)
set -euo pipefail
cd "$(dirname "$0")/.."
export MARABEL_BUILD=${MARABEL_BUILD:-$PWD/build} JOBS=${JOBS:-2}
bash scripts/build.sh x86_64 >&2
# bench/run.sh runs this inside its own environment; alone, it brings one up.
if [ -z "${WINEPREFIX:-}" ] || [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
  export WORK
  WORK=$(mktemp -d /tmp/marabel-shell-bench.XXXXXX)
  source tests/env.sh   # on DISP, or the first free display
  cleanup() { set +e; env_down >/dev/null 2>&1; rm -rf "$WORK"; }
  trap cleanup EXIT
  env_up >&2
fi
X64=$MARABEL_BUILD/x86_64
scratch=$WINEPREFIX/drive_c/payload-check
mkdir -p "$scratch"
echo "== payload check of a later start (the archive the executable carries, a whole folder)"
# The archive's Windows path through the environment's own Wine: the system's `winepath` may go through a
# 32-bit loader that this kernel cannot run, and an empty path would make the check time nothing.
errors=$(mktemp)
archive=$("$WINE" winepath -w "$X64/payload/clips.zip" 2>"$errors" | tr -d '\r') || true
if [ -z "$archive" ]; then
  echo "shell_bench: winepath gave no Windows path for $X64/payload/clips.zip: $(cat "$errors")" >&2
  rm -f "$errors"
  exit 1
fi
rm -f "$errors"
"$WINE" "$X64/bench/payload_check_time.exe" "$archive" 'C:\payload-check' 41
echo "== GDI objects and windows"
python3 bench/shell_objects.py --build "$X64"
