#!/usr/bin/env bash
# Builds the release: dist/Marabel.exe (i686, the one we ship) and dist/Marabel-x64.exe, reports their
# sizes and checks that each needs nothing beside it but Windows' own libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
MARABEL_BUILD=${MARABEL_BUILD:-$PWD/build} bash scripts/build.sh i686 x86_64
build=${MARABEL_BUILD:-$PWD/build}
mkdir -p dist
cp "$build/i686/app/Marabel.exe" dist/Marabel.exe
cp "$build/x86_64/app/Marabel.exe" dist/Marabel-x64.exe

# Windows' own libraries; anything else (a toolchain runtime above all) would have to ship beside the exe.
system='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|comctl32|comdlg32|wininet|msvcrt|windowscodecs|uxtheme|msimg32|avrt|ksuser|winmm|version|imm32|ws2_32|api-ms-win-.*)\.dll$'
status=0
for exe in dist/Marabel.exe dist/Marabel-x64.exe; do
  size=$(stat -c %s "$exe")
  printf '%-22s %9d bytes (%s)\n' "$exe" "$size" "$(file -b "$exe" | cut -d, -f1-2)"
  while read -r dll; do
    if ! grep -qiE "$system" <<<"$dll"; then echo "  needs $dll beside it"; status=1; fi
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}')
done
[ $status = 0 ] && echo "release: nothing outside the executables is needed"
exit $status
