#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: native (sanitizers, fuzzers),
# Windows glue under Wine, and the whole program driven from outside under Wine (x86_64, and the
# shipped i686 build through the 32-bit route). Ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export MARABEL_BUILD=${MARABEL_BUILD:-$ROOT/build}
export WORK=${WORK:-$(mktemp -d /tmp/marabel-test.XXXXXX)}
passed=0 failed=0 failures=()

suite() {   # suite NAME COMMAND...: one line of the summary per suite
  local name=$1; shift
  echo "== $name"
  if "$@"; then passed=$((passed + 1)); echo "-- $name: passed"
  else failed=$((failed + 1)); failures+=("$name"); echo "-- $name: FAILED"; fi
}

bash scripts/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }
bash scripts/build.sh || { echo "build failed"; echo "0 passed, 1 failed"; exit 1; }

suite "native tests" ctest --test-dir "$MARABEL_BUILD/native" --output-on-failure -j2
suite "audio library threads under ThreadSanitizer" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$MARABEL_BUILD/tsan/tests/native/bass_api_test" --gtest_filter='*Thread*:*Concurrent*:*Realtime*:*Ahead*'
suite "monitor and microphone threads under ThreadSanitizer" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$MARABEL_BUILD/tsan/tests/native/bass_side_test" --gtest_filter='Side*'
[ -x tests/fuzz/run.sh ] && suite "fuzzers" bash tests/fuzz/run.sh
[ -x tools/clips/check.sh ] && suite "clips reproduce byte for byte" bash tools/clips/check.sh
suite "i686 build is a 32-bit GUI program" bash tests/check_pe.sh "$MARABEL_BUILD/i686"

requested_display=${DISP:-}
source tests/env.sh
if [ -z "$requested_display" ]; then   # the first free display from 90 on
  for d in $(seq 90 140); do display_free "$d" && { DISP=$d; export DISPLAY=:$d; break; }; done
fi
trap env_down EXIT
if env_up; then
  suite "Windows glue under Wine" ctest --test-dir "$MARABEL_BUILD/x86_64" --output-on-failure
  for locale in zh_CN.UTF-8 en_US.UTF-8; do
    suite "whole program ($locale)" env MARABEL_LANG=$locale python3 tests/e2e/run.py --build "$MARABEL_BUILD/x86_64" --lang $locale
  done
else
  failed=$((failed + 1)); failures+=("test environment (Xvfb, Wine, PulseAudio) did not come up")
fi
env_down
[ -x tests/qemu32/smoke.sh ] && suite "i686 build under the 32-bit route" bash tests/qemu32/smoke.sh "$MARABEL_BUILD/i686"

echo
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "suites: $passed passed, $failed failed"
[ "$failed" = 0 ]
