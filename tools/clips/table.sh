#!/usr/bin/env bash
# Prints name, duration, integrated loudness and sample peak of the clips in $1, measured
# on the decoded MP3 with ffmpeg's EBU R128 meter. With --check it also fails (exit 1)
# when a clip is outside 1..15.5 s, its loudness is off -20 LUFS by more than 2 LU, or its
# peak reaches -1 dBFS.
set -euo pipefail
export LC_ALL=C.UTF-8
here="$(cd "$(dirname "$0")" && pwd)"
check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
dir="$1"
status=0
printf '%8s %9s %11s  %s\n' 'dur (s)' 'I (LUFS)' 'peak (dBFS)' name
while IFS= read -r name; do
  f="$dir/$name"
  m="$(ffmpeg -nostdin -nostats -hide_banner -i "$f" -af ebur128=peak=sample -f null - 2>&1)"
  dur="$(printf '%s\n' "$m" | awk -F'[ :,]+' '/Duration:/{print $3*3600+$4*60+$5; exit}')"
  lufs="$(printf '%s\n' "$m" | awk '/Integrated loudness:/{f=1} f&&/I:/{print $2; exit}')"
  pk="$(printf '%s\n' "$m" | awk '/Sample peak:/{f=1} f&&/Peak:/{print $2; exit}')"
  printf '%8.2f %9s %11s  %s\n' "$dur" "$lufs" "$pk" "$name"
  if [ "$check" = 1 ] && ! awk -v d="$dur" -v l="$lufs" -v p="$pk" \
      'BEGIN{exit !(d>=1 && d<=15.5 && l>=-22 && l<=-18 && p< -1)}'; then
    echo "out of range: $name" >&2
    status=1
  fi
done < <(/usr/bin/python3 "$here/render.py" --list)
exit "$status"
