#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need; does nothing for what is already there.
#   usage: scripts/deps.sh   (no arguments)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/usage.sh"
script_help_or_usage "$@"
[ $# = 0 ] || script_usage

need=(cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
      gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
      g++-mingw-w64-i686 libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
      libssl-dev zlib1g-dev libunicorn-dev libelf-dev xxd nlohmann-json3-dev libcli11-dev
      clang libclang-rt-14-dev python3 python3-cryptography tshark gdb-multiarch valgrind
      python3-matplotlib libreadline-dev libcivetweb-dev chromium chromium-driver python3-selenium)
wine_pkgs=(wine wine32 xvfb xauth fonts-wine fonts-wqy-microhei imagemagick openssl)

sudo_=""
[ "$(id -u)" -eq 0 ] || sudo_=sudo

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo_ dpkg --add-architecture i386
  updated=0
fi
for p in "${wine_pkgs[@]}"; do
  q="$p"; [ "$p" = wine32 ] && q="wine32:i386"
  dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q "install ok installed" || missing+=("$q")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  $sudo_ apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "deps: ready"
