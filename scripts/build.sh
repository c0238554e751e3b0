#!/usr/bin/env bash
# Builds everything: the native rules and tests (with sanitizers), and the x86_64 and i686 Windows
# builds (the program, its two libraries, the test driver and the Wine tests).
# Usage: scripts/build.sh [native|x86_64|i686]...   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${MARABEL_BUILD:-$PWD/build}
JOBS=${JOBS:-$(nproc)}
targets=("$@"); [ ${#targets[@]} -gt 0 ] || targets=(native x86_64 i686)

for t in "${targets[@]}"; do
  case $t in
    native) args=(-DCMAKE_BUILD_TYPE=Debug) ;;
    x86_64|i686) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-$t.cmake") ;;
    *) echo "unknown build $t" >&2; exit 2 ;;
  esac
  echo "== build $t"
  cmake -S . -B "$BUILD/$t" -G "Unix Makefiles" "${args[@]}" ${MARABEL_CMAKE_ARGS:-} >/dev/null
  cmake --build "$BUILD/$t" -j "$JOBS" -- --no-print-directory -s
done
