#!/usr/bin/env bash
# Installs what is missing, builds the x86_64 program and starts it under Wine: on the user's display
# when there is one, otherwise on a virtual display whose screenshot is saved every few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh x86_64
# A display of the user's is used as it is; otherwise Xvfb gives a virtual one.
export MARABEL_USER_DISPLAY=${MARABEL_USER_DISPLAY:-${DISPLAY:-}}
export WORK=${WORK:-$HOME/.cache/marabel-run}
export WINEPREFIX=${WINEPREFIX:-$WORK/prefix}
source tests/env.sh
trap 'set +e; env_down' EXIT
if [ -n "${MARABEL_USER_DISPLAY:-}" ]; then
  export DISPLAY=$MARABEL_USER_DISPLAY
else
  xvfb_start
fi
pulse_start || echo "run: no PulseAudio server; Marabel will start without sound devices" >&2
prefix_init
wine_up
dir=$WORK/app; mkdir -p "$dir"; cp build/x86_64/app/Marabel.exe "$dir/"
"$WINE" "$dir/Marabel.exe" &
app=$!
if [ -z "${MARABEL_USER_DISPLAY:-}" ]; then
  echo "run: Marabel is running on the virtual display :$DISP; screenshot: $WORK/screenshot.png (Ctrl+C ends)"
  while kill -0 $app 2>/dev/null; do
    sleep 3; import -display :$DISP -window root "$WORK/screenshot.png" 2>/dev/null || true
  done
else
  wait $app
fi
