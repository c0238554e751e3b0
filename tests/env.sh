#!/usr/bin/env bash
# The test environment: Xvfb, a 64-bit Wine prefix with the Chinese locale, Wine's fonts and a
# virtual desktop, and a headless PulseAudio server with three null sinks. Source it, then:
#   env_up; ...; env_down       (or the single steps below)
# Everything started here is stopped by PID, or with `wineserver -k`, which touches only this prefix.
: "${WORK:?set WORK to a scratch folder}"
MARABEL_TESTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# True when display N is free; a lock left by an X server that no longer runs is cleared.
display_free() {
  local lock=/tmp/.X$1-lock pid
  [ -e "$lock" ] || return 0
  pid=$(tr -dc '0-9' <"$lock" 2>/dev/null)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then return 1; fi
  rm -f "$lock" "/tmp/.X11-unix/X$1"
}

# The display: DISP when it is set, else the first free one from :90 on. Every script that brings up an
# environment picks its display here.
if [ -z "${DISP:-}" ]; then
  for d in $(seq 90 199); do display_free "$d" && { DISP=$d; break; }; done
fi
: "${DISP:?no free X display between :90 and :199}"
export DISP
mkdir -p "$WORK"
# The Python package the tests and benchmarks share (tests/support) and the program's tables (tools/).
export PYTHONPATH="$MARABEL_TESTS:$(dirname "$MARABEL_TESTS")/tools${PYTHONPATH:+:$PYTHONPATH}"
export WINEPREFIX=${WINEPREFIX:-$WORK/prefix} WINEDEBUG=${WINEDEBUG:--all} DISPLAY=:$DISP
export LANG=${MARABEL_LANG:-zh_CN.UTF-8} LC_ALL=${MARABEL_LANG:-zh_CN.UTF-8}
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export XDG_RUNTIME_DIR=$WORK/run PULSE_RUNTIME_PATH=$WORK/run/pulse PULSE_STATE_PATH=$WORK/pulse-state
export PULSE_SERVER=unix:$WORK/run/pulse/native PULSE_COOKIE=$WORK/pulse-state/cookie
WINE=${WINE:-$(dpkg -L wine64 2>/dev/null | grep '/wine64$' | head -n 1)}
WINESERVER=$(dirname "$WINE")/wineserver
export WINE WINESERVER
XVFB_PID= WINE_UP= PA_PID= REC_PIDS=() MIC_MODULE= MIC_FEED_PID= MIC_FEED_FILE= MIC_CHANNELS=1

fail() { echo "ENVIRONMENT FAILURE: $*" >&2; return 1; }

xvfb_start() {
  display_free "$DISP" || { fail "display :$DISP is taken"; return 1; }
  Xvfb :$DISP -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 & XVFB_PID=$!
  for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && return 0; sleep 0.05; done
  fail "Xvfb did not come up on :$DISP"
}

prefix_init() {   # once per prefix; ~13 s
  [ -x "$WINE" ] || { fail "no wine64 loader (install wine64)"; return 1; }
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 180 "$WINE" wineboot -i </dev/null >"$WORK/wineboot.log" 2>&1 || { fail "wineboot failed"; return 1; }
    cp "$(dpkg -L fonts-wine | grep '\.ttf$' | head -n 1 | xargs dirname)"/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    "$WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f >/dev/null 2>&1
    "$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1280x1024 /f >/dev/null 2>&1
    "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d pulse /f >/dev/null 2>&1
    "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    # As on a Windows with East Asian fonts: the Western UI fonts link to a Chinese font for the
    # characters they lack, so Chinese texts read correctly whatever the locale, and 宋体 is a Song face.
    local ui
    for ui in Tahoma 'MS Shell Dlg' 'MS Shell Dlg 2' 'Microsoft Sans Serif' 'Segoe UI'; do
      "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$ui" \
        /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null 2>&1
    done
    for ui in 宋体 SimSun 新宋体 NSimSun; do
      "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$ui" \
        /t REG_SZ /d 'AR PL UMing CN' /f >/dev/null 2>&1
    done
    timeout 60 "$WINESERVER" -w
  fi
}

wine_up() {       # a persistent server and its services, outside any pipe a test runner reads
  "$WINESERVER" -p; WINE_UP=1
  timeout 60 "$WINE" cmd /c exit </dev/null >/dev/null 2>&1
}

pulse_start() {   # sinks sinkA/B/C described "Test Sink A/B/C"; norewinds=1 keeps monitor recordings clean
  command -v pulseaudio >/dev/null || { fail "pulseaudio is not installed"; return 1; }
  mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH" && chmod 700 "$XDG_RUNTIME_DIR"
  local s args=()
  for s in A B C; do
    args+=(-L "module-null-sink sink_name=sink$s sink_properties=\"device.description='Test Sink $s'\" rate=48000 channels=2 norewinds=1")
  done
  HOME=$PULSE_STATE_PATH pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --use-pid-file=no \
    --disable-shm=yes --log-target=file:"$WORK/pulse.log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$WORK/run/pulse/native" "${args[@]}" </dev/null &
  PA_PID=$!
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  [ "$(pactl list short sinks 2>/dev/null | grep -c module-null-sink)" = 3 ] || { fail "PulseAudio did not come up"; return 1; }
  pactl set-default-sink sinkA
}

rec_start() {     # rec_start SINK FILE: raw s16le stereo 48 kHz from the sink's monitor
  parec -d "$1.monitor" --raw --format=s16le --rate=48000 --channels=2 --latency-msec=10 >"$2" &
  REC_PIDS+=($!)
  for _ in $(seq 100); do [ -s "$2" ] && return 0; sleep 0.05; done
  fail "recording of $1 is not flowing"
}
rec_stop() { local p; for p in "${REC_PIDS[@]}"; do kill -INT "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; REC_PIDS=(); }

# The test microphone, loaded only by the tests that ask for it (tests/support/mic.py is the same for Python):
# a null sink "Test Microphone" whose monitor source is the capture endpoint, named
# "Monitor of Test Microphone" under Wine (the source's description); the sink is listed as an output
# endpoint "Test Microphone" too. Wine lists the endpoints present when a process starts: mic_up first.
#   mic_up [CHANNELS]  loads it (48 kHz, mono unless told) and resumes a feed that mic_down paused
#   mic_feed FILE      plays FILE (raw s16le, 48 kHz, the sink's channels) into it in a loop (once flowing)
#   mic_down           unloads it: the microphone is unplugged. The feed stops first: PulseAudio would
#                      move its stream to the default sink, the main output
#   mic_stop           stops the feed and unloads it (pulse_stop does this too)
mic_up() {
  [ -z "$MIC_MODULE" ] || return 0
  MIC_CHANNELS=${1:-$MIC_CHANNELS}
  MIC_MODULE=$(LC_ALL=C pactl load-module module-null-sink sink_name=testmic \
    sink_properties="device.description='Test\\ Microphone'" rate=48000 channels="$MIC_CHANNELS" norewinds=1) \
    || { MIC_MODULE=; fail "the test microphone could not be loaded"; return 1; }
  [ -z "$MIC_FEED_FILE" ] || mic_feed_start
}
mic_down() { mic_feed_halt; [ -z "$MIC_MODULE" ] || LC_ALL=C pactl unload-module "$MIC_MODULE"; MIC_MODULE=; }
mic_feed() {
  [ -s "$1" ] || { fail "nothing to feed: $1"; return 1; }
  mic_feed_halt
  MIC_FEED_FILE=$1
  [ -z "$MIC_MODULE" ] || mic_feed_start
}
mic_feed_start() {  # and waits until its stream plays into the sink (a second or two on a loaded machine)
  python3 "$MARABEL_TESTS/support/mic.py" feed --channels "$MIC_CHANNELS" "$MIC_FEED_FILE" & MIC_FEED_PID=$!
  local sink
  for _ in $(seq 400); do
    sink=$(pactl list short sinks | awk '$2 == "testmic" {print $1}')
    [ -n "$sink" ] && pactl list short sink-inputs | awk -v s="$sink" '$2 == s {f=1} END {exit !f}' && return 0
    sleep 0.05
  done
  fail "the test microphone's feed does not flow"
}
mic_feed_halt() { [ -z "$MIC_FEED_PID" ] || { kill -TERM "$MIC_FEED_PID" 2>/dev/null; wait "$MIC_FEED_PID" 2>/dev/null; }; MIC_FEED_PID=; }
mic_stop() { mic_feed_halt; MIC_FEED_FILE=; mic_down; }

pulse_stop() {
  rec_stop
  mic_stop
  [ -n "$PA_PID" ] || return 0
  kill -TERM "$PA_PID" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$PA_PID" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$PA_PID" 2>/dev/null; wait "$PA_PID" 2>/dev/null; PA_PID=
}

env_up() { xvfb_start && pulse_start && prefix_init && wine_up; }

# Safe to call from a trap in a `set -e` script: a server that is already gone (Ctrl+C reaches the whole
# process group) must not stop the steps after it, and the persistent Wine server is always ended.
env_down() {
  pulse_stop || true
  [ -n "$WINE_UP" ] && timeout 30 "$WINESERVER" -k
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  WINE_UP= XVFB_PID=; true
}
