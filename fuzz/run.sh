#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time and fails on any
# crash, failed check, sanitizer report or leak.
#
#   fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]
#
# Each target starts from its committed seeds (fuzz/corpus/<target>) and, for
# the Targa targets, from the shared conformance set (../shared/testdata/tga)
# when it exists; both are read only: new inputs go to a scratch corpus under
# BUILD_DIR/fuzz-work. A crashing input is left as
# BUILD_DIR/fuzz-work/<target>/crash-* and its path printed; copy it to
# tests/crashers/<target>/ once the fault is fixed, so that the replay test
# keeps it. A summary of executions and time per target is printed at the end
# and kept in BUILD_DIR/fuzz-work/summary.txt.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]}"
seconds="${2:-60}"
shift $(( $# >= 2 ? 2 : 1 ))
build="$(cd "$build" && pwd)"
work="$build/fuzz-work"
mkdir -p "$work"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$here"/fuzz_*.cpp; do
    t="$(basename "$src" .cpp)"
    targets+=("${t#fuzz_}")
  done
fi

shared="$root/../shared/testdata/tga"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

summary="$work/summary.txt"
printf '%-12s %12s %8s %8s %s\n' target executions seconds corpus result >"$summary"
failed=0
for t in "${targets[@]}"; do
  exe="$build/fuzz/fuzz_$t"
  if [ ! -x "$exe" ] && [[ "$t" == png_* ]] && ! grep -q "fuzz_$t" "$build/build.ninja" 2>/dev/null; then
    # The PNG targets are left out of a build without libdeflate or zlib.
    echo "fuzz: $t is not built here (no PNG library)" >&2
    printf '%-12s %12s %8s %8s %s\n' "$t" - - - skipped >>"$summary"
    continue
  fi
  if [ ! -x "$exe" ]; then
    echo "fuzz: $exe is missing" >&2
    failed=1
    printf '%-12s %12s %8s %8s %s\n' "$t" - - - missing >>"$summary"
    continue
  fi
  scratch="$work/$t"
  rm -rf "$scratch"
  mkdir -p "$scratch/corpus" "$scratch/tmp"
  dirs=("$scratch/corpus")
  [ -d "$here/corpus/$t" ] && dirs+=("$here/corpus/$t")
  [ -d "$root/tests/crashers/$t" ] && dirs+=("$root/tests/crashers/$t")
  case "$t" in
    tga_*) [ -d "$shared" ] && dirs+=("$shared") ;;
  esac
  log="$scratch/fuzz.log"
  echo "== fuzz $t for ${seconds}s (corpus: ${dirs[*]})"
  start=$(date +%s)
  # -rss_limit_mb guards against runaway allocations; -timeout marks an input
  # that hangs as a finding.
  IFFTGA_FUZZ_TMP="$scratch/tmp" "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=200000 \
    -print_final_stats=1 -artifact_prefix="$scratch/" "${dirs[@]}" >"$log" 2>&1
  rc=$?
  end=$(date +%s)
  execs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -1)"
  [ -n "$execs" ] || execs="$(grep -Eo '^Done [0-9]+ runs' "$log" | grep -Eo '[0-9]+' | tail -1)"
  units="$(find "$scratch/corpus" -type f | wc -l)"
  result=ok
  if [ $rc -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|check failed:' "$log"; then
    result="FAILED (exit $rc)"
    failed=1
    tail -n 60 "$log"
    ls "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* "$scratch"/oom-* 2>/dev/null
  fi
  printf '%-12s %12s %8s %8s %s\n' "$t" "${execs:-?}" "$((end - start))" "$units" "$result" >>"$summary"
done
echo "== fuzz summary"
cat "$summary"
exit $failed
