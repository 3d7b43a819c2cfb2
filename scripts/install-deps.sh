#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Velk needs.
# Idempotent and non-interactive; run as root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # libraries
  libxxhash-dev nlohmann-json3-dev libcurl4-openssl-dev libicu-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libsodium-dev libbrotli-dev
  libgtest-dev libgmock-dev libblkid-dev zlib1g-dev
  # tools the tests and the program call
  xxhash libxml2-utils util-linux e2fsprogs dosfstools exfatprogs ntfs-3g
  udisks2 pkexec polkitd openssl ca-certificates
  # the update tests check that files of the signing tool verify
  minisign
  imagemagick libimage-exiftool-perl ffmpeg
  # a second drive for the tests: an SFTP share served from a network namespace;
  # a FUSE union mounted under a source that reads like a share
  iproute2 openssh-server sshfs mergerfs
  # the program opens links and folders with gio; notification tests start a private session bus
  libglib2.0-bin dbus-daemon
  # GUI tests; the page's tests in a browser and in the real window
  xvfb xauth dbus-x11 dbus-daemon poppler-utils chromium webkit2gtk-driver
)
# Node.js and npm only where the machine has none (some have a newer Node).
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
