#!/usr/bin/env bash
# Replays each fuzz target's committed regression inputs, then fuzzes each target for
# FUZZ_SECONDS (default 60), all targets at once, seeded from the build-time fixtures.
# Usage: tests/fuzz/run.sh FUZZ_BUILD_DIR FIXTURES_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 fixtures=$2
seconds=${FUZZ_SECONDS:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

seeds() {  # fixture archives that suit a target
  case $1 in
    zip) find "$fixtures" -maxdepth 2 -type f \( -name '*.zip' -o -name '*.z0*' -o -name '*.zipx' \) -size -2M ;;
    tar) find "$fixtures" -maxdepth 2 -type f -name '*.tar*' -size -2M ;;
    rar) find "$fixtures" -maxdepth 2 -type f -name '*.rar' -size -2M ;;
    sevenz) find "$fixtures" -maxdepth 2 -type f \( -name '*.7z' -o -name '*.7z.0*' \) -size -2M ;;
  esac
}

pids=()
for target in zip tar rar sevenz; do
  bin="$build/tests/fuzz/fuzz_$target"
  regressions=("$here/regressions/$target"/*)
  if [ -e "${regressions[0]}" ]; then
    "$bin" -rss_limit_mb=2048 -timeout=10 "${regressions[@]}" >"$work/$target.replay" 2>&1 ||
      { cat "$work/$target.replay"; echo "fuzz_$target: a regression input fails again"; exit 1; }
  fi
  mkdir -p "$work/corpus-$target" "$work/seeds-$target"
  while IFS= read -r f; do cp "$f" "$work/seeds-$target/"; done < <(seeds "$target")
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=1048576 \
    -artifact_prefix="$work/$target-" "$work/corpus-$target" "$work/seeds-$target" >"$work/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  target=$(echo zip tar rar sevenz | cut -d' ' -f$((i + 1)))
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
