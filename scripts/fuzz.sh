#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*.cc, AddressSanitizer + UBSan, clang 16)
# and runs each for a while, one after another.
#
#   scripts/fuzz.sh [--install-deps] [--no-build] [SECONDS] [TARGET...]
#
# SECONDS per target (or FUZZ_SECONDS; default 20). TARGET names without the
# fuzz_ prefix (default: all). The build folder is FUZZ_BUILD (default
# build/fuzz, configured as the CMake preset "fuzz", on Debian's shared
# libraries); clang-16 and libclang-rt-16-dev must be installed (pass
# --install-deps to run scripts/install-deps.sh fuzz first). Each target starts
# from its seeds in fuzz/corpus/<target> merged into a working corpus in
# <build>/corpus/<target>, which later runs reuse; fuzz/corpus is only read.
# A run stops at the first crash, leak, sanitizer report, time-out (10 s per
# input) or failed check; the input is saved as <build>/artifacts/<target>/
# crash-* (or leak-*, timeout-*, oom-*). Exits non-zero when any target found
# something or could not run.
set -euo pipefail
cd "$(dirname "$0")/.."

install=0
build_it=1
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --install-deps) install=1 ;;
    --no-build) build_it=0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
seconds=${FUZZ_SECONDS:-20}
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
build=${FUZZ_BUILD:-build/fuzz}

[[ $install == 1 ]] && scripts/install-deps.sh fuzz
if [[ $build_it == 1 ]]; then
  cmake --preset fuzz -B "$build" >/dev/null
fi

targets=("$@")
if [[ ${#targets[@]} == 0 ]]; then
  for src in fuzz/*.cc; do
    targets+=("$(basename "$src" .cc)")
  done
fi
if [[ $build_it == 1 ]]; then
  cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"
fi

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=0
summary=()
for t in "${targets[@]}"; do
  bin=$build/bin/fuzz_$t
  work=$build/corpus/$t
  artifacts=$build/artifacts/$t
  log=$build/logs/$t.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  [[ -d fuzz/corpus/$t ]] && cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  echo "== fuzz_$t: ${seconds}s, corpus $work, log $log"
  start=$(date +%s)
  status=0
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" >"$log" 2>&1 || status=$?
  took=$(($(date +%s) - start))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [[ $status == 0 ]]; then
    result="nothing found"
  else
    failed=1
    found=$(sed -n 's/^artifact_prefix=.*; Test unit written to //p' "$log" | tail -1)
    result="FOUND (exit $status) ${found:-see log}"
    grep -E "ERROR:|runtime error:|check failed|SUMMARY:" "$log" | head -5 || true
    [[ -n $found ]] && echo "   reproduce: $bin $found"
  fi
  summary+=("$(printf '%-16s %5ss %12s execs  %s' "$t" "$took" "${execs:-?}" "$result")")
done

echo "== fuzz summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
exit $failed
