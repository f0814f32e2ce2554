#!/usr/bin/env bash
# Prepares a Debian 12 machine to build, test and play Vornel: the packages,
# source packages in apt, the ja_JP.UTF-8 locale, the cross-built
# libraries (scripts/deps.sh) and the Wine prefix. Idempotent: steps that
# are done are skipped. System steps need root (or sudo); the libraries and
# the prefix go to the calling user's cache ($VORNEL_CACHE).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

PACKAGES=(
  # build
  cmake ninja-build make nasm dpkg-dev g++ file
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix googletest
  # running the Windows programs; Wine's X11 and OpenGL parts are only
  # recommended by its packages, but Direct3D and full-screen modes need them
  wine64 fonts-wine libgl1 libgl1-mesa-dri libxrender1 libxrandr2 libxcursor1
  libxi6 libxinerama1 libxcomposite1 libxfixes3 libxxf86vm1
  xvfb xauth x11-utils xdotool imagemagick procps
  locales fonts-ipafont-gothic
  # the test desktop: a window manager, a sound server the tests record
  # from, and tools that make and check sound and movie files
  openbox pulseaudio pulseaudio-utils sox lame vorbis-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
)

log() { echo "setup: $*"; }

# Notes the time of a step for scripts/test.sh when it asks for them.
step_start=$SECONDS
step_done() {
  [ -n "${VORNEL_PHASE_LOG:-}" ] && printf '%s\t%d\n' "$1" $((SECONDS - step_start)) >>"$VORNEL_PHASE_LOG"
  step_start=$SECONDS
}

# System steps run as root, through sudo when needed; done steps need neither.
as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "setup: this step needs root: run scripts/setup.sh as root or install sudo" >&2
    exit 1
  fi
}

missing_packages() {
  local p status
  for p in "${PACKAGES[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
    [ "$status" = "install ok installed" ] || echo "$p"
  done
}

# Source packages: add deb-src next to the distribution's own entries, in
# whichever of its two formats the machine uses.
enable_sources() {
  local changed=0 f
  f=/etc/apt/sources.list.d/debian.sources
  if [ -f "$f" ] && grep -qE '^Types:[[:space:]]*deb[[:space:]]*$' "$f"; then
    as_root sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$f"
    changed=1
  fi
  f=/etc/apt/sources.list
  if [ -f "$f" ] && grep -qE '^deb[[:space:]]' "$f" && ! grep -qE '^deb-src[[:space:]]' "$f"; then
    sed -n -E 's/^deb([[:space:]])/deb-src\1/p' "$f" | as_root tee -a "$f" >/dev/null
    changed=1
  fi
  [ "$changed" = 1 ] && log "enabled source packages"
  return 0
}

have_source_lists() {
  compgen -G "/var/lib/apt/lists/*_Sources*" >/dev/null
}

enable_sources
missing="$(missing_packages)"
if [ -n "$missing" ] || ! have_source_lists; then
  log "installing: $(echo $missing)"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  if [ -n "$missing" ]; then
    # shellcheck disable=SC2086
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
  fi
fi

# ja_JP.UTF-8: Wine's ANSI and OEM code pages become 932.
if ! locale -a 2>/dev/null | grep -qiE '^ja_JP\.utf-?8$'; then
  log "generating the ja_JP.UTF-8 locale"
  if grep -qE '^#[[:space:]]*ja_JP\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    as_root sed -i -E 's/^#[[:space:]]*(ja_JP\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  elif ! grep -qE '^ja_JP\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo "ja_JP.UTF-8 UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
  fi
  as_root locale-gen >/dev/null
fi

step_done "set-up"

bash "$here/deps.sh"
step_done "dependency build"

. "$here/wine-env.sh"
vornel_wine_prefix
step_done "Wine prefix"
log "ready"
