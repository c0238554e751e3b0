#!/usr/bin/env bash
# Builds everything: the native rules and tests (with sanitizers), and the x86_64 and i686 Windows
# builds (the program, its two libraries, the test driver and the Wine tests).
# Usage: scripts/build.sh [native|tsan|x86_64|i686|links]...   (default: all five)
# "tsan" is the audio library's native tests again, under ThreadSanitizer.
# "links" is the x86_64 program again, with the five web addresses pointed at the links tests' own
# local server and test protocol (tests/e2e/links_cmake_args).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${MARABEL_BUILD:-$PWD/build}
JOBS=${JOBS:-$(nproc)}
targets=("$@"); [ ${#targets[@]} -gt 0 ] || targets=(native tsan x86_64 i686 links)

for t in "${targets[@]}"; do
  case $t in
    native) args=(-DCMAKE_BUILD_TYPE=Debug) ;;
    tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARABEL_SANITIZE=OFF -DMARABEL_TSAN=ON) ;;
    x86_64|i686) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-$t.cmake") ;;
    links) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-x86_64.cmake")
           mapfile -t extra < tests/e2e/links_cmake_args; args+=("${extra[@]}") ;;
    *) echo "unknown build $t" >&2; exit 2 ;;
  esac
  dir=$BUILD/$t; target=all
  [ "$t" = links ] && dir=$BUILD/links-x86_64 target=Marabel
  [ "$t" = tsan ] && target="bass_api_test bass_side_test"
  echo "== build $t"
  cmake -S . -B "$dir" -G "Unix Makefiles" "${args[@]}" ${MARABEL_CMAKE_ARGS:-} >/dev/null
  cmake --build "$dir" -j "$JOBS" --target $target -- --no-print-directory -s
done
