#!/usr/bin/env bash
# Compares the dynamic symbols a libvizburn.so defines with the Debian
# symbols file, so that an export nobody meant (or a lost one) fails.
#   check_exports.sh LIBRARY SYMBOLS_FILE [--write]
# --write rewrites the symbols file from the library (after a deliberate
# change of the interface; new symbols get the version of debian/changelog).
set -euo pipefail
export LC_ALL=C
lib=$1
symbols=$2
exported() {  # one line a symbol: the C name, or (c++)"demangled"
  nm -D --defined-only "$lib" | awk '{print $3}' | sort -u | while read -r m; do
    d=$(c++filt "$m")
    if [ "$d" = "$m" ]; then echo "$m"; else echo "(c++)\"$d\""; fi
  done | sort -u
}
listed() {
  sed -n 's/^ \(.*\)@Base"\{0,1\} .*/\1/p' "$symbols" | sed 's/^\((c++)".*\)$/\1"/' | sort -u
}
if [ "${3:-}" = --write ]; then
  version=$(sed -n '1s/.*(\(.*\)).*/\1/p' "$(dirname "$symbols")/changelog")
  soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  {
    echo "$soname libvizburn${soname#libvizburn.so.} #MINVER#"
    echo "* Build-Depends-Package: libvizburn-dev"
    exported | sed 's/"$//; s/^\(.*\)$/ \1@Base/; s/^ \((c++)".*\)@Base$/ \1@Base"/' |
      sed "s/\$/ $version/"
  } >"$symbols"
  exit 0
fi
if ! diff <(listed) <(exported) >/dev/null; then
  echo "libvizburn.so exports other symbols than $symbols lists (< listed only, > exported only):"
  diff <(listed) <(exported) || true
  exit 1
fi
echo "exports: the $(exported | wc -l) symbols of $(basename "$symbols")"
