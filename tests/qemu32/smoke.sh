#!/usr/bin/env bash
# Smoke test of the shipped i686 build through the 32-bit route (32-bit Wine under qemu-i386, set up
# by scripts/setup-qemu32.sh): this script checks the route and brings up the environment through it;
# tests/qemu32/smoke.py then drives a first start on a clean profile the way a user would, through
# the test package the whole-program tests use.
# Usage: tests/qemu32/smoke.sh BUILD_DIR    (BUILD_DIR: the i686 build; the x86_64 driver is taken
# from the sibling x86_64 build when it exists, else the i686 one)
# Environment: MARABEL_Q32_WORK (scratch folder, kept; default a new folder under /tmp, removed),
# MARABEL_Q32_DISP (the display number to use; default the first free one), MARABEL_Q32_DRIVER (the driver
# program to use, e.g. the i686 one).
set -uo pipefail
BUILD=$(cd "${1:?usage: smoke.sh BUILD_DIR}" && pwd) || exit 2
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
ROUTE=${MARABEL_DEPS:-$HOME/.cache/marabel-deps}/qemu32
T0=$(date +%s.%N)
passed=0 failed=0

ok() { passed=$((passed + 1)); echo "  PASS  $*"; }
bad() { failed=$((failed + 1)); echo "  FAIL  $*"; }
check() { echo "-- $*"; }
since() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$1" "$(date +%s.%N)"; }
finish() {
  echo "total $(since "$T0") s"
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]; exit
}
abort() { bad "$*"; finish; }

# ---------------------------------------------------------------- the route and the build

check "the 32-bit route is set up"
if [ ! -f "$ROUTE/complete" ]; then
  reason="not set up; run scripts/setup-qemu32.sh"
  [ -f "$ROUTE/setup-failure" ] && reason="its set-up failed: $(cat "$ROUTE/setup-failure")"
  abort "32-bit route in $ROUTE: $reason"
fi
wv=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null)
[ "$(cat "$ROUTE/complete")" = "wine $wv" ] || abort "the route in $ROUTE was made for $(cat "$ROUTE/complete"), wine64 is $wv; run scripts/setup-qemu32.sh"
export WINE=$ROUTE/wine/lib/wine/wine64
[ -x "$WINE" ] && [ -x "$ROUTE/wine/lib/wine/wine" ] || abort "loader folder incomplete in $ROUTE/wine"
ok "route: $("$ROUTE/qemu/usr/bin/qemu-i386" --version | head -n 1), Wine $wv"

EXE=$BUILD/app/Marabel.exe
DRIVER=${MARABEL_Q32_DRIVER:-$(dirname "$BUILD")/x86_64/tests/driver/marabel-driver.exe}
[ -f "$DRIVER" ] || DRIVER=$BUILD/tests/driver/marabel-driver.exe
[ -f "$EXE" ] || abort "no program at $EXE (build i686 first)"
[ -f "$DRIVER" ] || abort "no test driver (tests/driver) in the x86_64 or i686 build"
echo "     program $EXE, driver $DRIVER"

# ---------------------------------------------------------------- environment

if [ -n "${MARABEL_Q32_WORK:-}" ]; then WORK=$MARABEL_Q32_WORK; KEEP=1; else WORK=$(mktemp -d /tmp/marabel-q32.XXXXXX); KEEP=; fi
DISP=${MARABEL_Q32_DISP:-}   # empty: tests/env.sh takes the first free display
export WORK DISP
unset WINEPREFIX
source "$ROOT/tests/env.sh"
cleanup() {
  env_down
  [ -z "$KEEP" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

check "test environment: Xvfb :$DISP, PulseAudio with null sinks, a prefix made through the route ($WORK)"
t=$(date +%s.%N)
xvfb_start && pulse_start || abort "display or audio server did not come up"
prefix_init || abort "prefix creation through the route failed (see $WORK/wineboot.log)"
[ -d "$WINEPREFIX/drive_c/windows/syswow64" ] || abort "the prefix has no 32-bit system folder (syswow64)"
wine_up
ok "environment up in $(since "$t") s"

# ---------------------------------------------------------------- the checks, through the test package

python3 "$ROOT/tests/qemu32/smoke.py" --program "$EXE" --driver "$DRIVER" --work "$WORK" 2>>"$WORK/smoke.err"
code=$?
[ "$code" = 0 ] || [ ! -s "$WORK/smoke.err" ] || { echo "     (its errors:)"; sed 's/^/     /' "$WORK/smoke.err"; }
echo "total $(since "$T0") s"
exit "$code"
