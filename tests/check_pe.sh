#!/usr/bin/env bash
# The shipped build is a 32-bit Windows GUI program, and its two libraries export their functions
# undecorated. Usage: check_pe.sh BUILD_DIR
set -euo pipefail
dir=${1:?usage: check_pe.sh BUILD_DIR}
exe=$dir/app/Marabel.exe
dump=$(i686-w64-mingw32-objdump -p "$exe")
grep -q 'file format pei-i386' <<<"$dump" || { echo "not an i386 PE: $exe"; exit 1; }
grep -q 'Subsystem.*(Windows GUI)' <<<"$dump" || { echo "not a GUI program: $exe"; exit 1; }
if grep -E 'DLL Name: (libstdc|libgcc|libwinpthread)' <<<"$dump"; then
  echo "needs a toolchain DLL: $exe"; exit 1
fi
bass=$(find "$dir" -name bass.dll | head -n 1); skin=$(find "$dir" -name SkinH_EL.dll | head -n 1)
# Read each dump whole: grep -q stopping early would fail the pipe under pipefail.
bass_exports=$(i686-w64-mingw32-objdump -p "$bass"); skin_exports=$(i686-w64-mingw32-objdump -p "$skin")
grep -qE '\bBASS_ChannelPlay$' <<<"$bass_exports" || { echo "BASS_ChannelPlay is not exported undecorated"; exit 1; }
grep -qE '\bSkinH_AttachRes$' <<<"$skin_exports" || { echo "SkinH_AttachRes is not exported undecorated"; exit 1; }
echo "i686 PE checks passed: $exe"
