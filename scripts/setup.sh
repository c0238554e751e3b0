#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine, and cross-builds
# zlib/minizip, libmpg123 and FFmpeg's decoding libraries for both Windows targets into a cache outside
# the repo.
# Safe to run again: installed packages and cached builds are skipped.
set -euo pipefail

CACHE=${MARABEL_DEPS:-$HOME/.cache/marabel-deps}
PACKAGES=(
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools libz-mingw-w64-dev
  wine wine64 xvfb xdotool imagemagick fonts-wqy-microhei fonts-arphic-uming fonts-wine locales
  pulseaudio pulseaudio-utils cmake make g++ libgtest-dev googletest
  libmpg123-dev libavformat-dev libavcodec-dev libavutil-dev sox libsox-fmt-mp3 lame espeak-ng ffmpeg clang libclang-rt-14-dev dpkg-dev python3 unzip file
)
SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
source "$(dirname "$0")/apt-sources.sh"

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine shows GBK texts only with code page 936, which comes from the zh_CN.UTF-8 locale.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN.utf8$' || ! locale -a 2>/dev/null | grep -qi '^en_US.utf8$'; then
  $SUDO sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/; s/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
fi

# Source packages: a deb-src entry for the archive the system's own binary sources use.
ensure_deb_src() {
  if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    local uri
    uri=$(require_debian_uri) || exit 1
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$uri" | $SUDO tee /etc/apt/sources.list.d/marabel-src.sources >/dev/null
    $SUDO apt-get update -qq
  fi
}

build_zlib() {   # zlib and minizip's unzip interface as static libraries for one target
  local host=$1 out=$2 src=$3
  [ -f "$out/lib/libminizip.a" ] && return 0
  mkdir -p "$out/lib" "$out/include/minizip" "$out/obj"
  local cc=$host-gcc-posix
  local f
  for f in adler32 crc32 deflate infback inffast inflate inftrees trees zutil compress uncompr gzclose gzlib gzread gzwrite; do
    $cc -O2 -c "$src/$f.c" -o "$out/obj/$f.o"
  done
  $host-ar rcs "$out/lib/libz.a" "$out"/obj/*.o
  rm -f "$out"/obj/*.o
  for f in unzip ioapi; do
    $cc -O2 -I"$src" -c "$src/contrib/minizip/$f.c" -o "$out/obj/$f.o"
  done
  $host-ar rcs "$out/lib/libminizip.a" "$out"/obj/*.o
  cp "$src"/zlib.h "$src"/zconf.h "$out/include/"
  cp "$src"/contrib/minizip/unzip.h "$src"/contrib/minizip/ioapi.h "$out/include/minizip/"
}

build_mpg123() {
  local host=$1 out=$2 src=$3
  [ -f "$out/lib/libmpg123.a" ] && return 0
  local b; b=$(mktemp -d)
  ( cd "$b" && CC=$host-gcc-posix "$src/configure" --host="$host" --prefix="$out" \
      --enable-static --disable-shared --disable-modules --enable-network=no --with-audio=dummy \
      --disable-components --enable-libmpg123 >/dev/null 2>&1 \
    || { cd "$b" && CC=$host-gcc-posix "$src/configure" --host="$host" --prefix="$out" \
      --enable-static --disable-shared --disable-modules --enable-network=no --with-audio=dummy >/dev/null; } )
  make -C "$b" -j"$(nproc)" >/dev/null 2>&1 || make -C "$b/src/libmpg123" -j"$(nproc)" >/dev/null
  make -C "$b" install >/dev/null 2>&1 || make -C "$b/src/libmpg123" install >/dev/null
  rm -rf "$b"
}

# FFmpeg's LGPL build, cut down to what the audio library decodes besides MP3 and WAV: AAC (LC, HE-AAC)
# in MP4/M4A and ADTS, FLAC, Vorbis and Opus in Ogg. No programs, devices, filters, network or
# autodetected outside libraries; no threads (the library decodes on a thread of its own). The Opus
# decoder needs libswresample.
build_ffmpeg() {
  local host=$1 out=$2 src=$3
  [ -f "$out/lib/libavformat.a" ] && return 0
  local b arch; b=$(mktemp -d)
  case $host in x86_64-*) arch=x86_64 ;; *) arch=x86 ;; esac
  ( cd "$b" && "$src/configure" --prefix="$out" --enable-cross-compile --cross-prefix="$host-" --arch="$arch" \
      --target-os=mingw32 --cc="$host-gcc-posix" --cxx="$host-g++-posix" --pkg-config=false \
      --enable-static --disable-shared --disable-programs --disable-doc --disable-autodetect --disable-network \
      --disable-everything --disable-avdevice --disable-avfilter --disable-swscale \
      --disable-postproc --disable-pthreads --disable-w32threads --disable-x86asm --disable-debug \
      --enable-demuxer=mov,aac,flac,ogg --enable-decoder=aac,flac,vorbis,opus --enable-parser=aac,flac,vorbis,opus \
      >/dev/null )
  make -C "$b" -j"$(nproc)" >/dev/null
  make -C "$b" install >/dev/null
  rm -rf "$b"
}

zver=$(dpkg-query -W -f='${Version}\n' zlib1g | head -n 1 | tr ':~+' '___')   # one line, also with zlib1g:i386 beside it
mver=$(apt-cache policy libmpg123-0 2>/dev/null | awk '/Candidate:/ {print $2}' | tr ':~+' '___')
fver=$(apt-cache policy libavcodec59 2>/dev/null | awk '/Candidate:/ {print $2}' | tr ':~+' '___')
if [ ! -f "$CACHE/zlib-$zver/i686-w64-mingw32/lib/libminizip.a" ] || \
   [ ! -f "$CACHE/mpg123-$mver/i686-w64-mingw32/lib/libmpg123.a" ] || \
   [ ! -f "$CACHE/ffmpeg-$fver/i686-w64-mingw32/lib/libavformat.a" ]; then
  ensure_deb_src
  srcdir="$CACHE/src"; mkdir -p "$srcdir"
  if [ ! -d "$srcdir/zlib" ]; then
    ( cd "$srcdir" && apt-get source -qq zlib >/dev/null 2>&1 && mv "$(find . -maxdepth 1 -type d -name 'zlib-*' | head -n1)" zlib )
  fi
  if [ ! -d "$srcdir/mpg123" ]; then
    # The upstream signature file of this source package is missing from the archive, so the download
    # reports a failure although every file needed is there; unpack without checking it.
    ( cd "$srcdir" && { apt-get source --download-only -qq mpg123 >/dev/null 2>&1 || true; } &&
      dpkg-source -x --no-check mpg123_*.dsc mpg123 >/dev/null )
  fi
  if [ ! -d "$srcdir/ffmpeg" ]; then
    ( cd "$srcdir" && { apt-get source --download-only -qq ffmpeg >/dev/null 2>&1 || true; } &&
      dpkg-source -x --no-check ffmpeg_*.dsc ffmpeg >/dev/null )
  fi
  for host in x86_64-w64-mingw32 i686-w64-mingw32; do
    echo "setup: building zlib/minizip, libmpg123 and FFmpeg's decoders for $host"
    build_zlib "$host" "$CACHE/zlib-$zver/$host" "$srcdir/zlib"
    build_mpg123 "$host" "$CACHE/mpg123-$mver/$host" "$srcdir/mpg123"
    build_ffmpeg "$host" "$CACHE/ffmpeg-$fver/$host" "$srcdir/ffmpeg"
  done
fi
ln -sfn "$CACHE/zlib-$zver" "$CACHE/zlib"
ln -sfn "$CACHE/mpg123-$mver" "$CACHE/mpg123"
ln -sfn "$CACHE/ffmpeg-$fver" "$CACHE/ffmpeg"
echo "setup: done (dependencies in $CACHE)"
bash "$(dirname "$0")/setup-qemu32.sh" || echo "setup: the 32-bit route is not set up; the i686 smoke test will report why" >&2
