#!/usr/bin/env bash
# Builds the Debian packages (dpkg-buildpackage -b, a release build with the
# distribution's flags) from a copy of the source, judges them with lintian
# (an error or a warning fails), checks which package holds what, unpacks
# them into a scratch root (dpkg-deb -x: no root needed) and runs the tool and
# the consumers from there (installed_package.sh).
#   debian_packages.sh SOURCE_DIR [JOBS]
set -euo pipefail
source_dir=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
# dpkg-buildpackage writes the packages beside the source folder. The source
# package is made first, from the clean copy, for lintian too.
src=$scratch/vizburn-$version
mkdir "$src"
tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . |
  tar -C "$src" -xf -
(cd "$scratch" && dpkg-source -b "$(basename "$src")") >"$scratch/source.log" 2>&1 ||
  { cat "$scratch/source.log"; echo "dpkg-source -b failed"; exit 1; }
echo "== debian: dpkg-buildpackage -us -uc -b -j$jobs"
if ! (cd "$src" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$scratch/build.log" 2>&1; then
  tail -n 60 "$scratch/build.log"
  echo "dpkg-buildpackage failed"
  exit 1
fi
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -q DEB_HOST_MULTIARCH)
soname_pkg=$(sed -n 's/^Package: \(libvizburn[0-9].*\)/\1/p' "$source_dir/debian/control")
packages=("$soname_pkg" libvizburn-dev vizburn)
debs=()
for p in "${packages[@]}" "$soname_pkg-dbgsym" vizburn-dbgsym; do
  f=$scratch/${p}_${version}_$arch.deb
  [ -f "$f" ] || { echo "not built: $(basename "$f")"; ls "$scratch"; exit 1; }
  debs+=("$f")
done

# lintian on the packages and the source: pedantic and experimental tags
# shown (the source's are about the binary sample files); errors and
# warnings fail.
# The overridden ones are listed (O:) with the reason in the override file.
lintian --pedantic -E -I --show-overrides "${debs[@]}" "$scratch/vizburn_$version.dsc" \
  >"$scratch/lintian.log" 2>&1 || true
grep -v '^running with root privileges\|^X: ' "$scratch/lintian.log" || true
if grep -q '^[EW]: ' "$scratch/lintian.log"; then
  echo "lintian: errors or warnings"; exit 1
fi
echo "lintian: $(grep -c '^[EWIPX]: ' "$scratch/lintian.log" || true) tags and $(grep -c '^O: ' "$scratch/lintian.log" || true) overridden, no error or warning"

# Which package holds what.
holds() {  # package path-pattern...
  local p=$1 listing
  shift
  listing=$(dpkg-deb -c "$scratch/${p}_${version}_$arch.deb")
  for f in "$@"; do
    grep -q -- " \./$f\( ->.*\)\{0,1\}$" <<<"$listing" || { echo "$p lacks $f"; exit 1; }
  done
}
holds "$soname_pkg" "usr/lib/$multiarch/libvizburn\.so\.[0-9.]*" usr/share/doc/"$soname_pkg"/copyright
holds libvizburn-dev "usr/lib/$multiarch/libvizburn\.so" "usr/lib/$multiarch/libvizburn\.a" \
  "usr/lib/$multiarch/pkgconfig/vizburn\.pc" "usr/lib/$multiarch/cmake/vizburn/vizburnConfig\.cmake" \
  "usr/include/vizburn/burner/burner_object\.h"
holds vizburn usr/bin/vizburn usr/share/man/man1/vizburn\.1\.gz \
  usr/share/bash-completion/completions/vizburn
dpkg-deb -f "$scratch/vizburn_${version}_$arch.deb" Depends | grep -q "$soname_pkg" ||
  { echo "vizburn does not depend on $soname_pkg"; exit 1; }
# The library's shlibs come from the symbols file.
dpkg-deb --ctrl-tarfile "$scratch/${soname_pkg}_${version}_$arch.deb" | tar -t | grep -q symbols ||
  { echo "$soname_pkg has no symbols file"; exit 1; }

mkdir "$scratch/root"
for p in "${packages[@]}"; do
  dpkg-deb -x "$scratch/${p}_${version}_$arch.deb" "$scratch/root"
done
bash "$source_dir/package/check_exports.sh" "$scratch/root/usr/lib/$multiarch/libvizburn.so" \
  "$source_dir/debian/$soname_pkg.symbols"
bash "$source_dir/tests/cli/installed_package.sh" - "$source_dir" "" root "$scratch/root"
echo "debian packages: built, lintian-clean, unpacked and run"
