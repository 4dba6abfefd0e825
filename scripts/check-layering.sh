#!/usr/bin/env bash
# Checks the one direction of dependency between the libraries, from their
# #include lines:
#   src/host/grafana      (the host layer)  includes grafana/ only;
#   src/plugin/quarlo     (the plugin)      includes grafana/ and quarlo/;
#   src/main.cc, src/build_record.cc        include grafana/ and quarlo/;
# and nothing in the product includes code kept for tests and tools
# (src/testing, tests/, tools/). Each library's include root already keeps
# the host layer from finding a plugin header; this also catches a relative
# include that walks out of its folder, and prints every breach at once.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
# check <folder or file> <allowed prefixes...>
check() {
  local where=$1
  shift
  local allowed=("$@")
  while IFS= read -r line; do
    local file=${line%%:*}
    local target
    target=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
    local ok=0
    case $target in
      *..*) ok=0 ;;
      */*)
        for prefix in "${allowed[@]}"; do
          [[ $target == "$prefix"/* ]] && ok=1
        done
        ;;
      # generated protocol code sits in the build folder
      *.pb.h) [[ $where == src/host/grafana ]] && ok=1 ;;
    esac
    if [[ $ok == 0 ]]; then
      echo "layering: $file includes \"$target\", which $where may not include" >&2
      status=1
    fi
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$where" || true)
}

check src/host/grafana grafana
check src/plugin/quarlo grafana quarlo
check src/main.cc grafana quarlo
check src/build_record.cc grafana

# No folder of product code besides the three libraries and the entry.
for entry in src/*; do
  case $entry in
    src/host | src/plugin | src/testing | src/main.cc | src/build_record.cc) ;;
    *)
      echo "layering: $entry is not part of a known library" >&2
      status=1
      ;;
  esac
done

if [[ $status == 0 ]]; then
  echo "layering: host layer -> plugin -> entry, nothing of tests or tools in the product"
fi
exit $status
