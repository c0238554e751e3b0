#!/usr/bin/env bash
# Draws a labelled spectrogram sheet of the clips in $1 into the PNG $2.
set -euo pipefail
export LC_ALL=C.UTF-8
here="$(cd "$(dirname "$0")" && pwd)"
src="$1"
png="$2"
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
args=()
i=0
while IFS= read -r name; do
  i=$((i + 1))
  img="$tmp/$(printf 's%02d.png' "$i")"
  sox -V1 "$src/$name" -n rate 22050 spectrogram -x 360 -y 129 -z 80 -r -o "$img"
  label="$name  ($(printf '%.1f' "$(soxi -D "$src/$name")") s)"
  args+=(-label "$label" "$img")
done < <(/usr/bin/python3 "$here/render.py" --list)
mkdir -p "$(dirname "$png")"
montage -font "$font" -pointsize 15 "${args[@]}" -tile 5x -geometry +6+6 \
  -background white -colors 128 "PNG8:$png"
