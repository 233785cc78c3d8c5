#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent: runs apt-get update once, and only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libsodium-dev libcurl4-openssl-dev nlohmann-json3-dev libicu-dev libzip-dev libbrotli-dev libfmt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  clang-format-16 clang-tidy-16
  xvfb xauth xdotool openbox x11-utils imagemagick
  minisign openssl ca-certificates python3 brotli util-linux dbus-x11 procps
  # The Debian package: dpkg-shlibdeps for its dependencies, and the check of
  # its desktop entry.
  dpkg-dev desktop-file-utils
  # A CJK font for the retry screen's Chinese lines, the smallest that covers
  # them; fc-list for the test that checks them.
  fonts-wqy-microhei fontconfig
  # A sound server with a null sink and its recorder, for the test of what is heard.
  pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio
  # What a desktop has and the product's engine plays and draws: H.264 and
  # AAC (the plugins Debian's WebKit recommends), colour emoji, and the
  # English dictionary that spell checking falls back to.
  gstreamer1.0-libav gstreamer1.0-plugins-bad gstreamer1.0-gl fonts-noto-color-emoji hunspell-en-us
  # The accessibility bus and its Python client: a test reads the find bar's
  # count as a screen reader does.
  at-spi2-core python3-gi gir1.2-atspi-2.0
  # The Windows build: cross compilers, windres, zlib for libzip, wine to run
  # its tests, and autotools for libsodium, whose source package comes without
  # a configure script.
  mingw-w64 mingw-w64-tools libz-mingw-w64-dev wine wine64 autoconf automake libtool
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
