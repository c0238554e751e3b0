#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: native (sanitizers, fuzzers),
# Windows glue under Wine, and the whole program driven from outside under Wine (x86_64, and the
# shipped i686 build through the 32-bit route). Ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export MARABEL_BUILD=${MARABEL_BUILD:-$ROOT/build}
if [ -z "${WORK:-}" ]; then   # a scratch folder of this run's own, removed at the end
  export WORK=$(mktemp -d /tmp/marabel-test.XXXXXX)
  [ -n "${MARABEL_KEEP_WORK:-}" ] || scratch=$WORK
fi
passed=0 failed=0 failures=()

# suite NAME LIMIT COMMAND...: one line of the summary per suite. A suite still running after LIMIT
# seconds is stopped and fails, so one stuck test cannot hold up the whole run.
suite() {
  local name=$1 limit=$2; shift 2
  echo "== $name"
  timeout --kill-after=30 "$limit" "$@"
  local rc=$?
  if [ "$rc" = 0 ]; then passed=$((passed + 1)); echo "-- $name: passed"; return; fi
  [ "$rc" = 124 ] || [ "$rc" = 137 ] && echo "-- $name: stopped after $limit s"
  failed=$((failed + 1)); failures+=("$name"); echo "-- $name: FAILED"
}

bash scripts/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }
bash scripts/build.sh || { echo "build failed"; echo "0 passed, 1 failed"; exit 1; }

suite "native tests" 600 ctest --test-dir "$MARABEL_BUILD/native" --output-on-failure -j2 --timeout 300
suite "audio library threads under ThreadSanitizer" 300 env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$MARABEL_BUILD/tsan/tests/native/bass_api_test" --gtest_filter='*Thread*:*Concurrent*:*Realtime*:*Ahead*'
suite "monitor and microphone threads under ThreadSanitizer" 300 env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$MARABEL_BUILD/tsan/tests/native/bass_side_test" --gtest_filter='Side*'
[ -x tests/fuzz/run.sh ] && suite "fuzzers" 600 bash tests/fuzz/run.sh
[ -x tools/clips/check.sh ] && suite "clips reproduce byte for byte" 600 bash tools/clips/check.sh
suite "i686 build is a 32-bit GUI program" 120 bash tests/check_pe.sh "$MARABEL_BUILD/i686"

source tests/env.sh   # on DISP, or the first free display
trap env_down EXIT
if env_up; then
  suite "Windows glue under Wine" 900 ctest --test-dir "$MARABEL_BUILD/x86_64" --output-on-failure --timeout 300
  for locale in zh_CN.UTF-8 en_US.UTF-8; do
    suite "whole program ($locale)" 1500 env MARABEL_LANG=$locale python3 tests/e2e/run.py --build "$MARABEL_BUILD/x86_64" --lang $locale
  done
else
  failed=$((failed + 1)); failures+=("test environment (Xvfb, Wine, PulseAudio) did not come up")
fi
env_down
[ -x tests/qemu32/smoke.sh ] && suite "i686 build under the 32-bit route" 900 bash tests/qemu32/smoke.sh "$MARABEL_BUILD/i686"

echo
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "suites: $passed passed, $failed failed"
[ -n "${scratch:-}" ] && rm -rf "$scratch"
[ "$failed" = 0 ]
