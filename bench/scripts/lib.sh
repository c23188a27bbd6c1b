# Shared by the whole-process benchmarks: tool checks, free-space check,
# best-of-N timing with GNU time for the peak resident set size.
# Sourced, not run. Callers set BENCH_DIR and BENCH_RUNS before sourcing.

BENCH_DIR=${BENCH_DIR:-/tmp/vizburn-bench}
BENCH_RUNS=${BENCH_RUNS:-3}

bench_die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# bench_vizburn [PATH]: the vizburn binary to measure, checked.
bench_vizburn() {
  repo=$(cd "$(dirname "$0")/../.." && pwd)
  vizburn=${1:-$repo/build/release/cli/vizburn}
  [ -x "$vizburn" ] || bench_die "no vizburn at $vizburn (build it: cmake --preset release && cmake --build --preset release --target vizburn, or pass its path)"
  echo "$vizburn"
}

bench_need_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || bench_die "$tool not found"
  done
  [ -x /usr/bin/time ] || bench_die "GNU time not found at /usr/bin/time (Debian package: time)"
}

# bench_need_space BYTES: fails unless BENCH_DIR's file system has that much free.
bench_need_space() {
  mkdir -p "$BENCH_DIR"
  avail=$(df -P -B1 "$BENCH_DIR" | awk 'NR == 2 { print $4 }')
  if [ "$avail" -lt "$1" ]; then
    bench_die "$BENCH_DIR has $((avail >> 20)) MiB free, needs $(($1 >> 20)) MiB (set BENCH_DIR elsewhere)"
  fi
}

# bench_warm PATH...: reads the files once so every run finds them cached.
bench_warm() {
  find "$@" -type f -print0 | xargs -0 cat >/dev/null
}

# Cold mode: BENCH_COLD=1 (the default) adds rows measured after dropping
# the page cache before every run, which takes root. bench_cold_ready says
# whether it can be done and, when it cannot, why the cold rows are left out.
BENCH_COLD=${BENCH_COLD:-1}
bench_cold_ready() {
  [ "$BENCH_COLD" = 1 ] || return 1
  if ! sync 2>/dev/null || ! { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
    echo "note: cannot drop the page cache (it takes root: sync; echo 3 > /proc/sys/vm/drop_caches); the cold rows are left out"
    BENCH_COLD=0
    return 1
  fi
  return 0
}
bench_drop_caches() {
  sync && echo 3 >/proc/sys/vm/drop_caches
}

# bench_run LABEL CMD...: runs CMD BENCH_RUNS times (removing $BENCH_OUT
# before each run when it is set, and calling $BENCH_BEFORE, such as
# bench_drop_caches, when it is set) and sets BEST_SECONDS (fastest wall
# time) and PEAK_KB (largest peak RSS of any run). A failed run ends the
# benchmark of that command with BEST_SECONDS=failed.
bench_run() {
  label=$1
  shift
  BEST_SECONDS=""
  PEAK_KB=0
  report="$BENCH_DIR/time.out"
  run=1
  while [ "$run" -le "$BENCH_RUNS" ]; do
    [ -n "${BENCH_OUT:-}" ] && rm -f "$BENCH_OUT"
    [ -n "${BENCH_BEFORE:-}" ] && "$BENCH_BEFORE"
    start=$(date +%s%N)
    if ! /usr/bin/time -v -o "$report" "$@" >"$BENCH_DIR/run.log" 2>&1; then
      echo "  $label: run $run failed:" >&2
      tail -5 "$BENCH_DIR/run.log" >&2
      BEST_SECONDS=failed
      return 1
    fi
    end=$(date +%s%N)
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$report")
    if [ -z "$BEST_SECONDS" ] || awk -v a="$seconds" -v b="$BEST_SECONDS" 'BEGIN { exit !(a < b) }'; then
      BEST_SECONDS=$seconds
    fi
    [ "$kb" -gt "$PEAK_KB" ] && PEAK_KB=$kb
    run=$((run + 1))
  done
  return 0
}

# bench_cold_run LABEL CMD...: bench_run with the page cache dropped first.
bench_cold_run() {
  BENCH_BEFORE=bench_drop_caches
  bench_run "$@"
  status=$?
  BENCH_BEFORE=
  return $status
}

# bench_load: the machine's load, printed with the figures.
bench_load() {
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), $(nproc) CPUs"
}

# bench_line LABEL BYTES BASE_SECONDS: one result row from BEST_SECONDS and
# PEAK_KB; the time ratio is against BASE_SECONDS (cat's), the throughput
# ratio its inverse.
bench_line() {
  if [ "$BEST_SECONDS" = failed ]; then
    printf '  %-22s failed\n' "$1"
    return
  fi
  awk -v label="$1" -v bytes="$2" -v t="$BEST_SECONDS" -v base="$3" -v kb="$PEAK_KB" 'BEGIN {
    mibs = bytes / 1048576 / t
    printf "  %-22s %8.3f s %9.1f MiB/s  time %5.2f x cat  throughput %5.2f x cat  peak RSS %7.1f MiB\n",
           label, t, mibs, t / base, base / t, kb / 1024
  }'
}

# bench_vizburn_supports_folders VIZBURN: true when this build composes a
# folder into an image (false while it answers E_NOTIMPL, 0x80004001).
bench_vizburn_supports_folders() {
  probe="$BENCH_DIR/probe"
  rm -rf "$probe" "$probe.iso"
  mkdir -p "$probe"
  echo probe >"$probe/probe.txt"
  bench_probe_out=$("$1" write "$probe" --iso "$probe.iso" --quiet 2>&1)
  bench_probe_status=$?
  rm -rf "$probe" "$probe.iso"
  case "$bench_probe_out" in
  *0x80004001*) return 1 ;;
  esac
  return $bench_probe_status
}
