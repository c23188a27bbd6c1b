#!/usr/bin/env bash
# Installs the Debian packages a task needs when they are missing.
#   scripts/deps.sh build   - compiler, CMake, Ninja, GoogleTest, Google Benchmark, CLI11,
#                             nlohmann-json, pkg-config
#   scripts/deps.sh test    - the above plus dpkg-dev, build-essential, debhelper,
#                             fakeroot and lintian (the Debian packages, built
#                             and judged), the independent image readers,
#                             the peer drives' set and clang (the clang preset
#                             and the fuzz targets, with its fuzzer runtime)
#   scripts/deps.sh peers   - the build set plus QEMU and what the CDEmu peer
#                             builds with (tests/peers); the guest kernel and
#                             busybox are fetched by the tests themselves
#   scripts/deps.sh bench   - the build set plus GNU time (peak memory)
#   scripts/deps.sh windows - the build set plus the 32-bit Windows cross
#                             compiler, widl and its IDL imports, GoogleTest's
#                             sources and Wine (wine32 needs the i386 packages)
# "test" includes "windows" and the Latin-1 locale the text tests use.
# As root apt-get runs directly; otherwise through sudo. When neither is
# possible it says which packages to install and fails.
set -euo pipefail

build_pkgs=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libssl-dev pkgconf)
test_pkgs=(dpkg-dev build-essential debhelper fakeroot lintian genisoimage xorriso udftools p7zip-full python3 python3-pycdlib tzdata clang libclang-rt-14-dev)

# QEMU boots the guests; the rest builds CDEmu (libmirage, cdemu-daemon and
# the vhba module against the guest kernel's headers) and runs its daemon.
peers_pkgs=(qemu-system-x86 python3 make gcc-12 pkg-config libglib2.0-dev libglib2.0-bin
            intltool gettext libao-dev libsndfile1-dev libsamplerate0-dev zlib1g-dev
            libbz2-dev liblzma-dev libelf1 libssl3 dbus-daemon)

bench_pkgs=(time)
windows_pkgs=(g++-mingw-w64-i686-posix mingw-w64-tools libwine-dev googletest wine wine32:i386)

want=("${build_pkgs[@]}")
case "${1:-build}" in
  test) want+=("${test_pkgs[@]}" "${peers_pkgs[@]}" locales "${windows_pkgs[@]}") ;;
  peers) want+=("${peers_pkgs[@]}") ;;
  windows) want+=("${windows_pkgs[@]}") ;;
  bench) want+=("${bench_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The text tests convert in a Latin-1 locale.
need_locale=false
if [ "${1:-build}" = test ] && ! locale -a 2>/dev/null | grep -qix 'en_US.iso88591'; then
  need_locale=true
fi
make_locale() {
  "${as_root[@]}" localedef -i en_US -f ISO-8859-1 en_US.ISO-8859-1
}

[ ${#missing[@]} -eq 0 ] && ! $need_locale && exit 0

[ ${#missing[@]} -gt 0 ] && echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo)
else
  echo "error: these Debian packages are missing and cannot be installed without root or sudo:" >&2
  echo "  ${missing[*]}" >&2
  echo "Install them (apt-get install ${missing[*]}) and run this again." >&2
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # Wine's 32-bit loader comes from the i386 architecture.
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
  fi
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if $need_locale; then make_locale; fi
