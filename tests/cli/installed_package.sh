#!/usr/bin/env bash
# Installs the build into a scratch prefix, or makes its Debian package
# (cpack -G DEB, the quick path) and unpacks it into a scratch root, or takes
# a root the Debian packages were unpacked into (tests/cli/debian_packages.sh);
# then runs the tool from there and builds a small program against the
# installed package, through find_package(vizburn) (shared and static) and
# through pkg-config, and runs each. The CMake consumer sets no C++ standard
# of its own (the package asks for C++20); one that asks for C++23 keeps it,
# and so does a pkg-config consumer built with -std=c++23.
#   installed_package.sh BUILD_DIR SOURCE_DIR "EXTRA_FLAGS" [install|deb]
#   installed_package.sh - SOURCE_DIR "EXTRA_FLAGS" root ROOT
set -euo pipefail
source_dir=$(cd "$2" && pwd)
consumer=$source_dir/tests/cli/consumer
flags=${3:-}
mode=${4:-install}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

files=(bin/vizburn include/vizburn/burner/burner_object.h include/vizburn/platform/export.h
       share/man/man1/vizburn.1 share/bash-completion/completions/vizburn)
# Headers that serve the tests only stay out of the package.
absent=(include/vizburn/vdrive/virtual_writer.h include/vizburn/platform/devices.h)
case "$mode" in
  deb)
    build=$(cd "$1" && pwd)
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/deb" >/dev/null
    debs=("$scratch"/deb/vizburn_*.deb)
    [ -f "${debs[0]}" ] || { echo "cpack made no vizburn_*.deb"; exit 1; }
    dpkg-deb -f "${debs[0]}" Package Version Architecture
    dpkg-deb -x "${debs[0]}" "$scratch/root"
    prefix=$scratch/root/usr
    files+=(share/doc/vizburn/copyright share/doc/vizburn/README.md)
    absent+=(share/doc/vizburn/LICENSE)
    cmp "$prefix/share/doc/vizburn/copyright" "$source_dir/LICENSE"
    ;;
  root)
    prefix=$(cd "$5" && pwd)/usr
    # Debian's packages: a machine-readable copyright file in each.
    files+=(share/doc/vizburn/copyright share/doc/libvizburn-dev/copyright)
    absent+=(share/doc/vizburn/LICENSE)
    for c in "$prefix"/share/doc/*/copyright; do
      head -n 1 "$c" | grep -q '^Format: .*copyright-format/1.0/' || { echo "not DEP-5: $c"; exit 1; }
    done
    ;;
  *)
    build=$(cd "$1" && pwd)
    prefix=$scratch/prefix
    cmake --install "$build" --prefix "$prefix" >/dev/null
    files+=(share/doc/vizburn/LICENSE share/doc/vizburn/README.md)
    absent+=(share/doc/vizburn/copyright)
    ;;
esac
# The library folder is the build's (lib/ or Debian's multiarch folder).
pc=$(find "$prefix" -path '*/pkgconfig/vizburn.pc' | head -n 1)
[ -n "$pc" ] || { echo "not installed: vizburn.pc"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
lib=${libdir#"$prefix"/}
echo "library folder: $lib"
files+=("$lib/libvizburn.a" "$lib/libvizburn.so" "$lib/cmake/vizburn/vizburnConfig.cmake"
        "$lib/cmake/vizburn/vizburnConfigVersion.cmake")
for f in "${files[@]}"; do
  [ -e "$prefix/$f" ] || [ -e "$prefix/$f.gz" ] || { echo "not installed: $f"; exit 1; }
done
for f in "${absent[@]}"; do
  [ ! -e "$prefix/$f" ] || { echo "installed, but should not be: $f"; exit 1; }
done
# The pkg-config file leaves the standard to the program (no -std flag).
if PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags vizburn | grep -q -- '-std='; then
  echo "vizburn.pc sets the C++ standard"; exit 1
fi

# The soname and the package's version promise name the same ABI: the
# soname carries major.minor while the major number is 0, the major alone
# from 1 on, and the version file accepts exactly the versions of that ABI.
version=$(sed -n 's/^Version: //p' "$pc")
IFS=. read -r major minor _ <<<"$version"
soname=$(readelf -d "$libdir"/libvizburn.so | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$major" = 0 ]; then abi=$major.$minor; else abi=$major; fi
[ "$soname" = "libvizburn.so.$abi" ] || { echo "soname $soname for version $version"; exit 1; }
[ -e "$libdir/$soname" ] || { echo "no file $soname"; exit 1; }
accepts() {  # accepts REQUESTED -> prints TRUE or FALSE
  local IFS=.
  local parts=($1)
  cmake -DPACKAGE_FIND_VERSION="$1" -DPACKAGE_FIND_VERSION_COUNT=${#parts[@]} \
        -DPACKAGE_FIND_VERSION_MAJOR="${parts[0]}" -DPACKAGE_FIND_VERSION_MINOR="${parts[1]:-0}" \
        -DPACKAGE_FIND_VERSION_PATCH="${parts[2]:-0}" -DPACKAGE_FIND_VERSION_TWEAK=0 \
        -DCMAKE_SIZEOF_VOID_P=8 -P "$scratch/ask.cmake"
}
cat >"$scratch/ask.cmake" <<CMAKE
include("$libdir/cmake/vizburn/vizburnConfigVersion.cmake")
message(STATUS "\${PACKAGE_VERSION_COMPATIBLE}")
CMAKE
# same ABI: accepted; another ABI (the next number of the soname): refused.
if [ "$major" = 0 ]; then other=0.$((minor + 1)); same=0.$minor.0; else other=$((major + 1)).0; same=$major.0; fi
for want in "$same:TRUE" "$other:FALSE"; do
  got=$(accepts "${want%%:*}" 2>&1 | sed -n 's/^-- //p')
  [ "$got" = "${want##*:}" ] || { echo "version file answers $got for ${want%%:*}"; exit 1; }
done

# The tool runs from the unpacked tree, on the library beside it.
export VIZBURN_VIRTUAL_DRIVES='media=cd-rw'
export LD_LIBRARY_PATH=$libdir
readelf -d "$prefix/bin/vizburn" | grep -q "(NEEDED).*\[$soname\]" ||
  { echo "bin/vizburn does not link $soname"; exit 1; }
ldd "$prefix/bin/vizburn" | grep -q "$libdir/$soname" ||
  { echo "bin/vizburn does not load $libdir/$soname"; exit 1; }
"$prefix/bin/vizburn" --version
mkdir -p "$scratch/src/docs"
echo "from the package" >"$scratch/src/docs/a.txt"
"$prefix/bin/vizburn" write "$scratch/src" --iso "$scratch/out.iso" --quiet
"$prefix/bin/vizburn" size "$scratch/out.iso" --json | grep -q '"sectors"'
"$prefix/bin/vizburn" drives | grep -q 'virtual:0'

# consumer output -> the __cplusplus it was built with; a consumer that
# failed or did not print fails the test.
standard_of() {
  local out
  out=$("$@") || { echo "$1 failed: $out"; return 1; }
  echo "$out" >&2
  sed -n 's/.*__cplusplus \([0-9]*\)$/\1/p' <<<"$out"
}
expect_standard() {  # NAME at-least|above COMMAND...: against C++20's 202002
  local what=$1 how=$2 got
  shift 2
  got=$(standard_of "$@")
  case "$how" in
    at-least) [ "$got" -ge 202002 ] ;;
    above) [ "$got" -gt 202002 ] ;;
  esac || { echo "$what: built as __cplusplus $got, expected $how 202002"; exit 1; }
}

cmake -S "$consumer" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
expect_standard "CMake consumer" at-least "$scratch/cmake/consumer"
expect_standard "CMake consumer (static)" at-least "$scratch/cmake/consumer_static"
expect_standard "CMake consumer asking for C++23" above "$scratch/cmake/consumer_cxx23"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++23 "$consumer/consumer.cpp" -o "$scratch/pc_consumer" \
  $(pkg-config --cflags --libs vizburn)
expect_standard "pkg-config consumer with -std=c++23" above "$scratch/pc_consumer"
# shellcheck disable=SC2046
c++ -std=c++20 "$consumer/consumer.cpp" -o "$scratch/pc_static" \
  $(pkg-config --cflags vizburn) "$libdir/libvizburn.a" $(pkg-config --static --libs-only-other vizburn) -pthread
expect_standard "pkg-config consumer (static)" at-least "$scratch/pc_static"
echo "installed package ($mode): the tool ran on the shared library; CMake and pkg-config consumers built and ran"
