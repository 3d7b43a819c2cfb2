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
  # the tests' own FUSE file systems
  libfuse3-dev fuse3
  # the program's icon, drawn at build time
  librsvg2-bin
  # the tests' drive that can be told to stop answering (velk-fuse-drive)
  libfuse3-dev
  # tools the tests and the program call
  xxhash libxml2-utils util-linux e2fsprogs dosfstools exfatprogs ntfs-3g
  udisks2 pkexec polkitd openssl ca-certificates
  # the update tests check that files of the signing tool verify
  minisign
  # the movie reader's tests make a small movie
  ffmpeg
  # a second drive for the tests: an SFTP share served from a network namespace;
  # a FUSE union mounted under a source that reads like a share
  iproute2 openssh-server sshfs mergerfs
  # the program opens links and folders with gio; notification tests start a private session bus
  libglib2.0-bin dbus-daemon
  # GUI tests; the page's tests in a browser and in the real window
  xvfb xauth dbus-x11 poppler-utils chromium webkit2gtk-driver
  # the window's icon on the display, and the desktop entry as installed
  x11-utils desktop-file-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm: Debian's, unless the node found is as new as the page's
# tools need (package.json's engines; some machines have a newer Node).
node_needed=$(sed -n 's/.*"node": *">=\([0-9.]*\)".*/\1/p' "$(dirname "$0")/../package.json")
node_new_enough() {
  local have
  have=$(node --version 2>/dev/null) || return 1
  [ "$(printf '%s\n' "$node_needed" "${have#v}" | sort -V | head -n 1)" = "$node_needed" ]
}
node_new_enough || missing+=(nodejs npm)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ! node_new_enough; then
  echo "The page's tools need Node.js $node_needed or newer; $(command -v node || echo node) is $(node --version 2>/dev/null || echo missing)." >&2
  exit 1
fi
