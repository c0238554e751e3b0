#!/usr/bin/env bash
# Sets up the 32-bit route for testing the shipped i686 build on a kernel that cannot execute 32-bit
# code: Debian 12's 32-bit Wine loader (wine32:i386, the version of wine64) runs under qemu-i386 from
# Debian 13's qemu-user package. qemu-user is a static binary; it is downloaded with a private apt
# configuration and unpacked into a cache outside the repo, never installed. The system's apt sources
# are left as they are. Safe to run again: a complete cache is kept.
# Result: $MARABEL_DEPS/qemu32/wine/lib/wine/wine64 (run programs with WINEPREFIX=... that wine64).
set -euo pipefail

CACHE=${MARABEL_DEPS:-$HOME/.cache/marabel-deps}
R=$CACHE/qemu32
W=$R/wine
SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
source "$(dirname "$0")/apt-sources.sh"

# The reason of a failure is also kept in the cache, so the smoke test can report it.
die() {
  echo "setup-qemu32: FAILED: $*" >&2
  mkdir -p "$R" && echo "$*" >"$R/setup-failure"
  exit 1
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# 1. wine32:i386 beside wine64, both of one version.
installed wine64 || die "wine64 is not installed (scripts/setup.sh installs it)"
winever=$(dpkg-query -W -f='${Version}' wine64)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup-qemu32: adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq || die "apt-get update failed after adding i386"
fi
if ! installed wine32:i386 || [ "$(dpkg-query -W -f='${Version}' wine32:i386)" != "$winever" ]; then
  cand=$(apt-cache policy wine32:i386 2>/dev/null | awk '/Candidate:/ {print $2}')
  if [ -z "$cand" ] || [ "$cand" = "(none)" ]; then
    $SUDO apt-get update -qq || die "apt-get update failed"
  fi
  apt-cache madison wine32:i386 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2}' | grep -qxF "$winever" \
    || die "wine32:i386 version $winever (the version of wine64) is not available from the system's sources"
  echo "setup-qemu32: installing wine32:i386=$winever"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    "wine32:i386=$winever" "libwine:i386=$winever" >/dev/null || die "apt-get install wine32:i386=$winever failed"
fi

# The folder of Debian's Wine loaders (wine64, the i386 loader `wine`, wineserver).
sys=$(dirname "$(dpkg -L wine64 | grep '/wine64$' | head -n 1)")
[ -x "$sys/wine64" ] || die "no wine64 loader in $sys"
[ -x "$sys/wine" ] || die "no 32-bit Wine loader at $sys/wine (from wine32:i386)"

# 2. Skip when the cache is complete and still matches the installed Wine.
stamp="wine $winever"
if [ -f "$R/complete" ] && [ "$(cat "$R/complete")" = "$stamp" ] && [ -x "$R/qemu/usr/bin/qemu-i386" ] &&
   cmp -s "$sys/wine64" "$W/lib/wine/wine64" && cmp -s "$sys/wine" "$W/lib/wine/wine32.elf" &&
   [ -x "$W/lib/wine/wine" ]; then
  echo "setup-qemu32: route ready in $R"
  exit 0
fi
rm -f "$R/complete"

# 3. qemu-user from Debian 13, through a private apt configuration (own sources list and state).
if [ ! -x "$R/qemu/usr/bin/qemu-i386" ]; then
  command -v apt-get >/dev/null || die "apt-get is missing"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [ -f "$keyring" ] || die "no Debian archive keyring at $keyring"
  uri=$(configured_debian_uri) || die "no Debian archive in this machine's apt sources: add the archive you use as a \"deb\" source"
  mkdir -p "$R"/apt/state/lists/partial "$R"/apt/cache/archives/partial "$R"/apt/parts "$R"/debs
  echo "deb [arch=amd64 signed-by=$keyring] $uri trixie main" >"$R"/apt/sources.list
  sandbox=_apt; [ "$(id -u)" = 0 ] && sandbox=root   # _apt cannot write into root's cache folder
  cat >"$R"/apt/apt.conf <<CONF
Dir::Etc::SourceList "$R/apt/sources.list";
Dir::Etc::SourceParts "$R/apt/parts";
Dir::Etc::Preferences "$R/apt/preferences";
Dir::Etc::PreferencesParts "$R/apt/parts";
Dir::State "$R/apt/state";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$R/apt/cache";
Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled "false";
APT::Architectures { "amd64"; };
APT::Sandbox::User "$sandbox";
CONF
  : >"$R"/apt/preferences
  echo "setup-qemu32: fetching qemu-user from Debian 13 (trixie) at $uri"
  APT_CONFIG="$R"/apt/apt.conf apt-get update -qq \
    || die "apt-get update of the private trixie sources failed (no network or mirror $uri unreachable)"
  rm -f "$R"/debs/qemu-user_*.deb
  ( cd "$R"/debs && APT_CONFIG="$R"/apt/apt.conf apt-get download -qq qemu-user ) \
    || die "apt-get download qemu-user from trixie failed"
  deb=$(ls "$R"/debs/qemu-user_*_amd64.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || die "qemu-user package not found after download"
  rm -rf "$R/qemu.new"
  dpkg -x "$deb" "$R/qemu.new" || die "dpkg -x $deb failed"
  [ -x "$R/qemu.new/usr/bin/qemu-i386" ] || die "$deb has no usr/bin/qemu-i386"
  rm -rf "$R/qemu" && mv "$R/qemu.new" "$R/qemu"
fi
"$R/qemu/usr/bin/qemu-i386" --version >/dev/null 2>&1 || die "$R/qemu/usr/bin/qemu-i386 does not run"

# 4. The loader folder. Wine finds its libraries relative to the real path of wine64, so wine64 is a
# copy; for every 32-bit process Wine starts <its folder>/wine, which here is a wrapper that runs the
# i386 loader under qemu-i386.
mkdir -p "$W"/lib/wine "$W"/share
cp "$sys"/wine64 "$W"/lib/wine/wine64
cp "$sys"/wine "$W"/lib/wine/wine32.elf
ln -sfn "$sys"/wineserver "$W"/lib/wine/wineserver
ln -sfn "$(dirname "$sys")"/x86_64-linux-gnu "$W"/lib/x86_64-linux-gnu
ln -sfn "$(dirname "$sys")"/i386-linux-gnu "$W"/lib/i386-linux-gnu
ln -sfn "$(dirname "$(dirname "$sys")")"/share/wine "$W"/share/wine
cat >"$W"/lib/wine/wine.new <<WRAP
#!/bin/sh
# Wine starts <its folder>/wine for every 32-bit process; send it through qemu.
export WINELOADERNOEXEC=1
exec "$R/qemu/usr/bin/qemu-i386" -0 "$W/lib/wine/wine" "$W/lib/wine/wine32.elf" "\$@"
WRAP
chmod +x "$W"/lib/wine/wine.new
mv "$W"/lib/wine/wine.new "$W"/lib/wine/wine
[ -d "$W/lib/i386-linux-gnu/wine/i386-windows" ] || die "32-bit Wine DLLs missing under $W/lib/i386-linux-gnu/wine"

rm -f "$R/setup-failure"
echo "$stamp" >"$R/complete"
echo "setup-qemu32: $("$R/qemu/usr/bin/qemu-i386" --version | head -n 1); route ready in $R"
