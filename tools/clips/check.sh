#!/usr/bin/env bash
# Regenerates the clips into a temporary folder and compares them byte for byte with the
# committed ones in resources/clips/. Exit status 1 on any difference.
set -euo pipefail
export LC_ALL=C.UTF-8
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
if ! "$here/generate.sh" "$tmp" >"$tmp/log" 2>&1; then
  cat "$tmp/log" >&2
  echo "clip generation failed" >&2
  exit 1
fi
status=0
count=0
while IFS= read -r name; do
  count=$((count + 1))
  if ! cmp -s "$tmp/$name" "$repo/resources/clips/$name"; then
    echo "differs: resources/clips/$name" >&2
    status=1
  fi
done < <(/usr/bin/python3 "$here/render.py" --list)
extra="$(ls "$repo/resources/clips" | wc -l)"
if [ "$count" -ne 25 ] || [ "$extra" -ne 25 ]; then
  echo "expected 25 clips, listed $count, found $extra in resources/clips" >&2
  status=1
fi
# the committed clips themselves: length, loudness and peak in range
"$here/table.sh" --check "$repo/resources/clips" >/dev/null || status=1
# busy tone cadence and pitch, cuckoo interval, no empty clips
/usr/bin/python3 "$here/verify.py" "$repo/resources/clips" || status=1
if [ "$status" = 0 ]; then echo "clips: $count identical"; fi
exit "$status"
