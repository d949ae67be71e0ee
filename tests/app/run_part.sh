#!/usr/bin/env bash
# Runs one part of a QtTest program: of its test functions and data rows, in the program's
# order, every COUNT-th one starting with the INDEX-th (from 0). The longest programs run as
# several such parts side by side.
# Usage: run_part.sh PROGRAM INDEX COUNT
set -euo pipefail
program=$1 index=$2 count=$3
chosen=()
n=0
# Each line: the class, the function and perhaps a data row, which may hold spaces.
while read -r _ function row; do
  [[ -n $function ]] || continue
  if (( n % count == index )); then
    if [[ -n $row ]]; then chosen+=("$function:$row"); else chosen+=("$function"); fi
  fi
  n=$((n + 1))
done < <("$program" -datatags 2>/dev/null)
(( n > 0 )) || { echo "no test functions found in $program" >&2; exit 1; }
# Without names the program would run everything.
(( ${#chosen[@]} > 0 )) || exit 0
exec "$program" "${chosen[@]}"
