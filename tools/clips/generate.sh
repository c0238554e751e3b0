#!/usr/bin/env bash
# Synthesises the 25 built-in effect clips into resources/clips/ (or the folder given as $1).
# Needs Debian's espeak-ng, sox, lame, ffmpeg and python3; with --sheet it also draws
# docs/clips-spectrograms.png (needs imagemagick and fonts-wqy-microhei).
#   tools/clips/generate.sh [--sheet] [OUTDIR]
set -euo pipefail
export LC_ALL=C.UTF-8
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
sheet=0
if [ "${1:-}" = "--sheet" ]; then sheet=1; shift; fi
out="${1:-$repo/resources/clips}"

for tool in espeak-ng sox lame ffmpeg /usr/bin/python3; do
  command -v "$tool" >/dev/null || {
    echo "missing $tool: apt-get install -y sox libsox-fmt-mp3 lame espeak-ng ffmpeg python3" >&2
    exit 1
  }
done

mkdir -p "$out"
/usr/bin/python3 "$here/render.py" "$out"

# measured table of the encoded clips
"$here/table.sh" "$out"

if [ "$sheet" = 1 ]; then
  "$here/sheet.sh" "$out" "$repo/docs/clips-spectrograms.png"
fi
