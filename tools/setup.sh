#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing.
# Only Debian packages; through sudo when not run as root. Quiet and quick
# when everything is already there.
set -euo pipefail
PACKAGES=(cmake ninja-build g++ g++-multilib libgtest-dev python3
          gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
          gnuplot-nox valgrind libcli11-dev nlohmann-json3-dev gtkwave
          liblwip-dev:i386 iputils-ping netcat-openbsd socat clang-format clang-tidy cppcheck python3-can can-utils tshark
          clang libclang-rt-14-dev stm32flash python3-scapy iproute2 util-linux)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  # lwIP for the 32-bit build comes from the i386 architecture.
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
