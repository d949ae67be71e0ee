#!/usr/bin/env bash
# Replays each fuzz target's committed regression inputs, then fuzzes each target for
# FUZZ_SECONDS (default 60), all targets at once, seeded from the build-time fixtures: the small
# seed archives in fuzz/<format> and the hostile files of the format.
# Usage: tests/fuzz/run.sh FUZZ_BUILD_DIR FIXTURES_DIR [TARGET...]
# With CORPUS_ROOT set, each target's corpus lives (and grows) in $CORPUS_ROOT/<target>.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 fixtures=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(zipkit zip sevenzkit sevenz tar rar)
seconds=${FUZZ_SECONDS:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

format_of() {
  case $1 in
    zipkit) echo zip ;;
    sevenzkit) echo sevenz ;;
    *) echo "$1" ;;
  esac
}

pids=()
for target in "${targets[@]}"; do
  bin="$build/tests/fuzz/fuzz_$target"
  format=$(format_of "$target")
  regressions=()
  for dir in "$here/regressions/$target" "$here/regressions/$format"; do
    [ -d "$dir" ] && regressions+=("$dir"/*)
  done
  if [ ${#regressions[@]} -gt 0 ]; then
    "$bin" -rss_limit_mb=2048 -timeout=10 "${regressions[@]}" >"$work/$target.replay" 2>&1 ||
      { cat "$work/$target.replay"; echo "fuzz_$target: a regression input fails again"; exit 1; }
  fi
  corpus=${CORPUS_ROOT:+$CORPUS_ROOT/$target}
  corpus=${corpus:-$work/corpus-$target}
  mkdir -p "$corpus" "$work/seeds-$target"
  cp "$fixtures/fuzz/$format"/* "$work/seeds-$target/"
  find "$fixtures/hostile" -maxdepth 1 -type f -name "$format-*" -size -64k -exec cp {} "$work/seeds-$target/" \;
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=1048576 \
    -artifact_prefix="$work/$target-" "$corpus" "$work/seeds-$target" >"$work/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  target=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    tail -50 "$work/$target.log"
    ls "$work/$target-"* 2>/dev/null && mkdir -p "$here/../../build-fuzz-findings" && cp "$work/$target-"* "$here/../../build-fuzz-findings/"
    echo "fuzz_$target: found a crash, hang, leak or sanitizer report"
    status=1
  else
    echo "fuzz_$target: $(grep -o 'Done [0-9]* runs' "$work/$target.log" || echo done)"
  fi
done
exit $status
