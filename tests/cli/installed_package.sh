#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a small program against
# the installed package, through find_package(vizburn) (shared and static)
# and through pkg-config, then runs each.
#   installed_package.sh BUILD_DIR SOURCE_DIR "EXTRA_FLAGS"
set -euo pipefail
build=$1
consumer=$2/tests/cli/consumer
flags=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/vizburn lib/libvizburn.a include/vizburn/burner/burner_object.h \
         lib/pkgconfig/vizburn.pc lib/cmake/vizburn/vizburnConfig.cmake \
         share/man/man1/vizburn.1 share/bash-completion/completions/vizburn; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
ls "$prefix"/lib/libvizburn.so.* >/dev/null

export VIZBURN_VIRTUAL_DRIVES='media=cd-rw'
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
echo "installed package: CMake and pkg-config consumers built and ran"
