#!/usr/bin/env bash
# Installs the build into a scratch prefix, or makes its Debian package
# (cpack -G DEB) and unpacks it into a scratch root, then runs the tool from
# there and builds a small program against the installed package, through
# find_package(vizburn) (shared and static) and through pkg-config, and runs
# each. The consumer sets no C++ standard of its own: the package asks for it.
#   installed_package.sh BUILD_DIR SOURCE_DIR "EXTRA_FLAGS" [install|deb]
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
consumer=$source_dir/tests/cli/consumer
flags=${3:-}
mode=${4:-install}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

files=(bin/vizburn lib/libvizburn.a include/vizburn/burner/burner_object.h
       lib/pkgconfig/vizburn.pc lib/cmake/vizburn/vizburnConfig.cmake
       lib/cmake/vizburn/vizburnConfigVersion.cmake
       share/man/man1/vizburn.1 share/bash-completion/completions/vizburn
       share/doc/vizburn/README.md)
# Headers that serve the tests only stay out of the package.
absent=(include/vizburn/vdrive/virtual_writer.h include/vizburn/platform/devices.h)
if [ "$mode" = deb ]; then
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/deb" >/dev/null
  debs=("$scratch"/deb/vizburn_*.deb)
  [ -f "${debs[0]}" ] || { echo "cpack made no vizburn_*.deb"; exit 1; }
  dpkg-deb -f "${debs[0]}" Package Version Architecture
  dpkg-deb -x "${debs[0]}" "$scratch/root"
  prefix=$scratch/root/usr
  files+=(share/doc/vizburn/copyright)
  absent+=(share/doc/vizburn/LICENSE)
  cmp "$prefix/share/doc/vizburn/copyright" "$source_dir/LICENSE"
else
  prefix=$scratch/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  files+=(share/doc/vizburn/LICENSE)
  absent+=(share/doc/vizburn/copyright)
fi
for f in "${files[@]}"; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
for f in "${absent[@]}"; do
  [ ! -e "$prefix/$f" ] || { echo "installed, but should not be: $f"; exit 1; }
done

# The soname and the package's version promise name the same ABI: the
# soname carries major.minor while the major number is 0, the major alone
# from 1 on, and the version file accepts exactly the versions of that ABI.
version=$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/vizburn.pc")
IFS=. read -r major minor _ <<<"$version"
soname=$(readelf -d "$prefix"/lib/libvizburn.so | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$major" = 0 ]; then abi=$major.$minor; else abi=$major; fi
[ "$soname" = "libvizburn.so.$abi" ] || { echo "soname $soname for version $version"; exit 1; }
[ -e "$prefix/lib/$soname" ] || { echo "no file $soname"; exit 1; }
accepts() {  # accepts REQUESTED -> prints TRUE or FALSE
  local IFS=.
  local parts=($1)
  cmake -DPACKAGE_FIND_VERSION="$1" -DPACKAGE_FIND_VERSION_COUNT=${#parts[@]} \
        -DPACKAGE_FIND_VERSION_MAJOR="${parts[0]}" -DPACKAGE_FIND_VERSION_MINOR="${parts[1]:-0}" \
        -DPACKAGE_FIND_VERSION_PATCH="${parts[2]:-0}" -DPACKAGE_FIND_VERSION_TWEAK=0 \
        -DCMAKE_SIZEOF_VOID_P=8 -P "$scratch/ask.cmake"
}
cat >"$scratch/ask.cmake" <<CMAKE
include("$prefix/lib/cmake/vizburn/vizburnConfigVersion.cmake")
message(STATUS "\${PACKAGE_VERSION_COMPATIBLE}")
CMAKE
# same ABI: accepted; another ABI (the next number of the soname): refused.
if [ "$major" = 0 ]; then other=0.$((minor + 1)); same=0.$minor.0; else other=$((major + 1)).0; same=$major.0; fi
for want in "$same:TRUE" "$other:FALSE"; do
  got=$(accepts "${want%%:*}" 2>&1 | sed -n 's/^-- //p')
  [ "$got" = "${want##*:}" ] || { echo "version file answers $got for ${want%%:*}"; exit 1; }
done

# The tool runs from the unpacked tree.
export VIZBURN_VIRTUAL_DRIVES='media=cd-rw'
"$prefix/bin/vizburn" --version
mkdir -p "$scratch/src/docs"
echo "from the package" >"$scratch/src/docs/a.txt"
"$prefix/bin/vizburn" write "$scratch/src" --iso "$scratch/out.iso" --quiet
"$prefix/bin/vizburn" size "$scratch/out.iso" --json | grep -q '"sectors"'
"$prefix/bin/vizburn" drives | grep -q 'virtual:0'

cmake -S "$consumer" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
"$scratch/cmake/consumer"
"$scratch/cmake/consumer_static"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
c++ "$consumer/consumer.cpp" -o "$scratch/pc_consumer" $(pkg-config --cflags --libs vizburn)
LD_LIBRARY_PATH=$prefix/lib "$scratch/pc_consumer"
# shellcheck disable=SC2046
c++ "$consumer/consumer.cpp" -o "$scratch/pc_static" \
  $(pkg-config --cflags vizburn) "$prefix/lib/libvizburn.a" $(pkg-config --static --libs-only-other vizburn) -pthread
"$scratch/pc_static"
echo "installed package ($mode): the tool ran; CMake and pkg-config consumers built and ran"
