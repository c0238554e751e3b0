#!/usr/bin/env bash
# Smoke test of the shipped i686 build through the 32-bit route (32-bit Wine under qemu-i386, set up
# by scripts/setup-qemu32.sh): a first start on a clean profile, driven from outside the way a user
# would: window and layout, deployed libraries and clips, a click and a hotkey that play on the
# default sink, a skin change, and "退出" from the tray menu.
# Usage: tests/qemu32/smoke.sh BUILD_DIR    (BUILD_DIR: the i686 build; the x86_64 driver is taken
# from the sibling x86_64 build when it exists, else the i686 one)
# Environment: MARABEL_Q32_WORK (scratch folder, kept; default a new folder under /tmp, removed),
# MARABEL_Q32_DISP (first display number to try; default $DISP or 92), MARABEL_Q32_DRIVER (the driver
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
pe_machine() {   # the machine field of a PE file's header, e.g. 14c (i386) or 8664 (x86_64)
  python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read(4096)
off = struct.unpack_from('<I', d, 0x3c)[0] if d[:2] == b'MZ' else None
print('%x' % struct.unpack_from('<H', d, off + 4)[0] if off is not None and d[off:off + 4] == b'PE\0\0' else 'none')
PY
}
[ "$(pe_machine "$EXE")" = 14c ] || abort "$EXE is not an i386 program"

# ---------------------------------------------------------------- environment

if [ -n "${MARABEL_Q32_WORK:-}" ]; then WORK=$MARABEL_Q32_WORK; KEEP=1; else WORK=$(mktemp -d /tmp/marabel-q32.XXXXXX); KEEP=; fi
DISP=${MARABEL_Q32_DISP:-${DISP:-92}}
while [ -e "/tmp/.X$DISP-lock" ]; do DISP=$((DISP + 1)); done
export WORK DISP
unset WINEPREFIX
source "$ROOT/tests/env.sh"
DRIVER_PID=
cleanup() {
  if [ -n "$DRIVER_PID" ]; then
    printf 'quit\n' >&"${DRV[1]:-1}" 2>/dev/null
    for _ in $(seq 20); do kill -0 "$DRIVER_PID" 2>/dev/null || break; sleep 0.1; done
    kill "$DRIVER_PID" 2>/dev/null
  fi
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

PROFILE=$WINEPREFIX/drive_c/users/$(id -un)
[ -d "$PROFILE/AppData/Roaming" ] || abort "no profile folder $PROFILE/AppData/Roaming"
INI=$PROFILE/AppData/Roaming/vemoradaConfig.ini
APPDIR=$WINEPREFIX/drive_c/Marabel
WIN_APPDIR='C:\Marabel'
TEMPDIR=$WINEPREFIX/drive_c/marabel-temp   # the program's %TEMP%, set at launch
WIN_TEMPDIR='C:\marabel-temp'
WIN_INI='C:\users\'"$(id -un)"'\AppData\Roaming\vemoradaConfig.ini'
# A clean profile with one saved binding: Ctrl+Shift+A (key 65, Ctrl 1 + Shift 2) on effect button 1.
rm -rf "$APPDIR" "$TEMPDIR"/vemorada "$TEMPDIR"/vemorada.tmp "$TEMPDIR"/pelu.asp "$INI"
mkdir -p "$APPDIR" "$TEMPDIR"
cp "$EXE" "$APPDIR/Marabel.exe"
printf '[hotkey]\r\nbtn1=65,3\r\n' >"$INI"

# ---------------------------------------------------------------- the driver, in serve mode

coproc DRV { exec "$WINE" "$DRIVER" serve 2>>"$WORK/driver.err"; }
DRIVER_PID=$DRV_PID
ANSWER=
drv() {   # drv ARG...: one driver command; its JSON answer in ANSWER; false on an error answer
  local IFS=$'\t'
  printf '%s\n' "$*" >&"${DRV[1]}" 2>/dev/null || { ANSWER='{"error": "the driver is gone"}'; return 1; }
  IFS= read -r -t 150 ANSWER <&"${DRV[0]}" || { ANSWER='{"error": "the driver did not answer"}'; return 1; }
  ANSWER=${ANSWER%$'\r'}
  [[ $ANSWER != '{"error"'* ]]
}
jget() {  # jget KEY: a top-level value of ANSWER
  python3 -c 'import json, sys; v = json.loads(sys.argv[1]).get(sys.argv[2]); print("" if v is None else json.dumps(v) if isinstance(v, (list, dict, bool)) else v)' "$ANSWER" "$1"
}
drv sleep 0 || abort "the test driver does not answer ($ANSWER; $(tail -n 3 "$WORK/driver.err"))"

# ---------------------------------------------------------------- start

check "first start: the main window appears"
t=$(date +%s.%N)
drv launch "$WIN_APPDIR"'\Marabel.exe' "TEMP=$WIN_TEMPDIR" "TMP=$WIN_TEMPDIR" || abort "cannot start Marabel.exe: $ANSWER"
PID=$(jget pid)
# Up to 120 s, but stop early when the process ends or shows a message box (a library that cannot be
# loaded is reported in a box during start-up, before the window shows).
shown= why=
for _ in $(seq 40); do
  drv --pid "$PID" --timeout 3000 wait-window main visible && { shown=1; break; }
  drv process "$PID"; [ -n "$(jget exit_code)" ] && { why="the process ended: $ANSWER"; break; }
  drv --pid "$PID" windows; grep -q '"#32770"' <<<"$ANSWER" && { why="a message box is open: $ANSWER"; break; }
done
[ -n "$shown" ] || { drv --pid "$PID" windows all; abort "no visible main window: ${why:-none within 120 s; windows: $ANSWER}"; }
ok "main window visible $(since "$t") s after launch"
P=(--pid "$PID")
# Under qemu the program can be busy for seconds after its window shows; the driver reads texts with
# short message timeouts, so wait until the window answers with its caption.
title=
for _ in $(seq 60); do
  drv "${P[@]}" window main && title=$(jget title) && [ -n "$title" ] && break
  sleep 0.5
done
[ -n "$title" ] || bad "the main window does not answer WM_GETTEXT ($ANSWER)"

check "the libraries load: no 'cannot load' message, the process is running"
drv "${P[@]}" windows all; wins=$ANSWER
drv process "$PID"; proc=$ANSWER
if grep -q '无法加载' <<<"$wins"; then bad "a library could not be loaded: $wins"
elif [ -n "$(jget exit_code)" ]; then bad "the process has ended: $proc"
else ok "running, no error message"; fi

check "layout of the main window"
drv "${P[@]}" window main
outer=$ANSWER
drv "${P[@]}" controls main
LAYOUT=$(python3 - "$ROOT/tools" "$outer" "$ANSWER" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[1])
import tables   # the program's own layout table (app/layout.inc)
outer, ctl = json.loads(sys.argv[2]), json.loads(sys.argv[3])['controls']
faults = []
width, height = tables.main_window()
w, h = outer['rect'][2] - outer['rect'][0], outer['rect'][3] - outer['rect'][1]   # left, top, right, bottom
if (w, h) != (width, height): faults.append(f'outer size {w}x{h}, not {width}x{height}')
# Every button, the trackbar and the combo box at its place (a drop-down list's height follows its font),
# buttons with their captions.
classes = {'Button': 'button', 'Trackbar': 'msctls_trackbar32', 'ComboBox': 'combobox'}
captions, buttons = [], 0
for c in tables.controls():
    if c.kind not in classes: continue
    rect = [c.client_x, c.client_y, c.width, c.height]
    found = [k for k in ctl if k['class'].lower() == classes[c.kind] and k['visible'] == c.visible
             and (k['rect'][:3] == rect[:3] if c.kind == 'ComboBox' else k['rect'] == rect)
             and (c.kind != 'Button' or k['text'] == c.caption)]
    if len(found) != 1: faults.append(f'{c.kind} "{c.caption}" at {rect}: {len(found)} found')
    buttons += c.kind == 'Button'
    if c.name.startswith('按钮_音效'): captions.append(c.caption)
summary = f'{w}x{h}, {buttons} buttons ({len(captions)} effects) with their captions, trackbar, combo box in place'
print('|'.join([f'OK {summary}'] + captions) if not faults else 'FAULT ' + '; '.join(faults))
PY
)
summary=${LAYOUT%%|*}
if [[ $LAYOUT == OK* ]]; then ok "${summary#OK }"
else bad "layout: ${LAYOUT#FAULT }"; fi
IFS='|' read -r -a CAPTIONS <<<"${LAYOUT#*|}"

# ---------------------------------------------------------------- payloads

check "the first start deployed the payloads (i386 libraries)"
attrs() { drv file-attrs "$1" && [ "$(jget exists)" = true ] && echo "hidden=$(jget hidden)"; }
faults=()
[ "$(attrs "$WIN_APPDIR"'\bass.dll')" = hidden=true ] || faults+=("bass.dll beside the exe missing or not hidden")
[ -f "$APPDIR/SkinH_EL.dll" ] || faults+=("SkinH_EL.dll beside the exe missing")
[ -f "$TEMPDIR/vemorada/bass.dll" ] || faults+=("%TEMP%\\vemorada\\bass.dll missing")
for f in "$APPDIR/bass.dll" "$APPDIR/SkinH_EL.dll" "$TEMPDIR/vemorada/bass.dll"; do
  [ -f "$f" ] && [ "$(pe_machine "$f")" != 14c ] && faults+=("${f#$WINEPREFIX/} is not an i386 DLL (machine $(pe_machine "$f"))")
done
clips=$(find "$TEMPDIR/vemorada/music" -maxdepth 1 -iname '*.mp3' 2>/dev/null | wc -l)
[ "$clips" -ge 24 ] || faults+=("%TEMP%\\vemorada\\music holds $clips clips")
for c in "${CAPTIONS[@]}"; do
  [ -n "$(find "$TEMPDIR/vemorada/music" -maxdepth 1 -iname "$c.mp3" 2>/dev/null)" ] || faults+=("no clip for button $c")
done
[ "$(attrs "$WIN_INI")" = hidden=true ] || faults+=("settings file missing or not hidden")
if [ ${#faults[@]} = 0 ]; then ok "bass.dll (hidden) and SkinH_EL.dll beside the exe, $clips clips and bass.dll in %TEMP%\\vemorada, all i386; settings file hidden"
else bad "payloads: $(IFS=';'; echo "${faults[*]}")"; fi

# ---------------------------------------------------------------- sound

REC=$WORK/sinkA.raw
rec_start sinkA "$REC" || abort "cannot record Test Sink A"
level() {   # level OFFSET: from byte OFFSET of the recording on, the loudest 20 ms (RMS in 16-bit units),
            # where the first 20 ms louder than 300 (about 1 % of full scale) starts (s after OFFSET, or -1),
            # and whether the last 300 ms are digital silence
  python3 - "$REC" "$1" <<'PY'
import array, math, sys
with open(sys.argv[1], 'rb') as f:
    f.seek(int(sys.argv[2]))
    d = f.read()
a = array.array('h', d[:len(d) // 4 * 4])
win = 960 * 2
rms = [math.sqrt(sum(v * v for v in a[i:i + win]) / win) for i in range(0, len(a) - win + 1, win)]
first = next((i * 0.02 for i, r in enumerate(rms) if r > 300), -1)
tail = a[-14400 * 2:]
print(int(max(rms, default=0)), f'{first:.2f}', 'silent' if len(tail) == 28800 and max(map(abs, tail)) <= 2 else 'sound')
PY
}
wait_sound() {   # wait_sound OFFSET: up to 20 s for a loud 20 ms; prints the level
  local r
  for _ in $(seq 80); do r=$(level "$1"); [ "${r%% *}" -gt 300 ] && { echo "$r"; return 0; }; sleep 0.25; done
  echo "$r"; return 1
}
wait_silence() { local r; for _ in $(seq 60); do r=$(level "$1"); [ "${r##* }" = silent ] && return 0; sleep 0.25; done; return 1; }
audio_hint() {   # what the program sees: playback goes through our audio library (audiolib/)
  echo "; playback goes through audiolib/ (bass.dll): is its Windows output finished?"
  drv "${P[@]}" combo-items 'class=ComboBox' && echo " output devices offered: $ANSWER"
}

check "a click on an effect button plays on the default sink (Test Sink A)"
wait_silence 0 || bad "Test Sink A is not silent before the click"
off=$(stat -c %s "$REC")
button=${CAPTIONS[1]:-激烈掌声}
if ! drv "${P[@]}" click "text=$button"; then bad "click on $button: $ANSWER"
elif r=$(wait_sound "$off"); then read -r loud first _ <<<"$r"; ok "\"$button\": sound on Test Sink A (loudest 20 ms RMS $loud), starting $first s after the click in the recording"
else bad "\"$button\": no sound on Test Sink A within 20 s (loudest RMS ${r%% *})$(audio_hint)"; fi

check "停止播放 silences the sink"
drv "${P[@]}" click 'text=停止播放'
if wait_silence "$(stat -c %s "$REC")"; then ok "silent after 停止播放"
else bad "still sound 15 s after 停止播放"; fi

check "the saved hotkey Ctrl+Shift+A (button 1) plays, sent with SendInput"
off=$(stat -c %s "$REC")
if ! drv "${P[@]}" keys ctrl+shift+a; then bad "SendInput: $ANSWER"
elif r=$(wait_sound "$off"); then read -r loud first _ <<<"$r"; ok "sound on Test Sink A after Ctrl+Shift+A (loudest 20 ms RMS $loud), starting $first s after the keys in the recording"
else
  drv "${P[@]}" hotkey-free ctrl+shift+a
  bad "no sound on Test Sink A within 20 s after Ctrl+Shift+A (loudest RMS ${r%% *}); hotkey free for others: $(jget free)$(audio_hint)"
fi
drv "${P[@]}" click 'text=停止播放'
rec_stop

# ---------------------------------------------------------------- skin

check "换肤-> changes the look and saves the skin"
POINTS=()
for y in $(seq 100 12 400); do for x in $(seq 6 16 460); do POINTS+=("$x,$y"); done; done
drv "${P[@]}" pixels main "${POINTS[@]}"; before=$ANSWER
pifu() { python3 -c 'import configparser, sys; c = configparser.ConfigParser(strict=False); c.read(sys.argv[1], encoding="latin-1"); print(c.get("pifu", "pifu", fallback=""))' "$INI" 2>/dev/null; }
if ! drv "${P[@]}" click 'text=换肤->'; then bad "click on 换肤->: $ANSWER"
else
  for _ in $(seq 60); do [ "$(pifu)" = 29 ] && break; sleep 0.25; done
  [ "$(pifu)" = 29 ] && ok "settings file: [pifu] pifu=29 (from the default 28)" || bad "settings file holds pifu=\"$(pifu)\", expected 29"
  changed=0
  for _ in $(seq 40); do
    drv "${P[@]}" pixels main "${POINTS[@]}"
    changed=$(python3 -c 'import json, sys; a, b = (json.loads(s)["colours"] for s in sys.argv[1:]); print(sum(x != y for x, y in zip(a, b)))' "$before" "$ANSWER")
    [ "$changed" -ge $(( ${#POINTS[@]} / 20 )) ] && break
    sleep 0.25
  done
  if [ "$changed" -ge $(( ${#POINTS[@]} / 20 )) ]; then ok "$changed of ${#POINTS[@]} sampled pixels changed"
  else bad "the window looks the same: $changed of ${#POINTS[@]} sampled pixels changed (at least $(( ${#POINTS[@]} / 20 )) expected)"; fi
fi

# ---------------------------------------------------------------- exit

check "退出 from the tray menu ends the program with exit code 0"
exit_item() {   # the index of "退出" in the open menu; Wine cannot read another process's menu items, then
                # the fixed order 隐藏\显示, 退出 gives 1
  python3 -c '
import json, sys
menu = json.loads(sys.argv[1])
items = [i.get("text", "").replace("&", "") for i in menu.get("items", [])]
print(items.index("退出") if "退出" in items else 1 if not items and (menu.get("count", -1) == -1 or menu.get("count") >= 2) else "missing")' "$ANSWER"
}
drv "${P[@]}" windows all; wins=$ANSWER
if grep -q '无法加载' <<<"$wins"; then bad "an error message is open: $wins"; fi
if ! drv "${P[@]}" tray rup; then bad "tray notification: $ANSWER"
elif ! drv "${P[@]}" --timeout 20000 menu; then bad "no tray menu opened: $ANSWER"
elif ! drv "${P[@]}" --timeout 20000 menu-choose "$(exit_item)"; then bad "tray menu: $ANSWER"
elif ! drv --timeout 60000 wait-exit "$PID"; then bad "the program did not end: $ANSWER"
elif [ "$(jget exit_code)" = 0 ]; then ok "exit code 0"
else bad "exit code $(jget exit_code)"; fi
drv process "$PID" >/dev/null && [ -z "$(jget exit_code)" ] && drv kill "$PID"

finish
