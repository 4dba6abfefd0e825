#!/usr/bin/env bash
# scripts/check-layering.sh against a copy of this tree: the tree as it is
# passes, and each kind of breach planted in a fresh copy fails the check
# with a line that names the file or target at fault.
#
# usage: tests/scripts/check_layering_test.sh [SOURCE_ROOT]
set -uo pipefail
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The parts of the tree the check reads; build folders and node packages stay out.
base=$work/base
mkdir -p "$base/scripts"
for part in src tests tools bench fuzz proto CMakeLists.txt; do
  [[ -e $src/$part ]] && cp -a "$src/$part" "$base/"
done
cp "$src/scripts/check-layering.sh" "$base/scripts/"

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok: $*"; }
not_ok() { failed=$((failed + 1)); echo "FAILED: $*"; }

run_check() {  # TREE: runs the check there, output in $out, exit status in $rc
  rc=0
  out=$("$1/scripts/check-layering.sh" "$1" 2>&1) || rc=$?
}

run_check "$base"
if [[ $rc == 0 ]]; then ok "the tree as it is passes"; else not_ok "the tree as it is fails: $out"; fi

# plant <name> <file> <line to add at its top> <text the failure must hold>
# A line for CMakeLists.txt is added at its end instead.
plant() {
  local name=$1 file=$2 line=$3 want=$4 tree=$work/case
  # Hard links keep the copies cheap; a planted file is written anew, never in place.
  rm -rf "$tree" && cp -al "$base" "$tree"
  if [[ ! -f $tree/$file ]]; then
    not_ok "$name: the fixture has no $file"
    return
  fi
  if [[ $file == CMakeLists.txt ]]; then
    { cat "$tree/$file"; printf '%s\n' "$line"; } >"$tree/$file.new"
  else
    { printf '%s\n' "$line"; cat "$tree/$file"; } >"$tree/$file.new"
  fi
  mv "$tree/$file.new" "$tree/$file"
  run_check "$tree"
  if [[ $rc == 0 ]]; then
    not_ok "$name: the check passed"
  elif [[ $out != *"$want"* ]]; then
    not_ok "$name: the failure does not say '$want': $out"
  else
    ok "$name: $(grep -m1 '^layering:' <<<"$out")"
  fi
}

# The direction of dependency.
plant "host layer includes a plugin header" src/host/grafana/frame.cc '#include "quarlo/prepared_query.h"' \
  'src/host/grafana/frame.cc includes "quarlo/prepared_query.h"'
plant "plugin includes testing code" src/plugin/quarlo/datasource.cc '#include "quarlo_testing/frame_builds.h"' \
  'src/plugin/quarlo/datasource.cc includes "quarlo_testing/frame_builds.h"'
plant "relative include out of the folder" src/plugin/quarlo/settings.cc '#include "../../host/grafana/frame.h"' \
  'src/plugin/quarlo/settings.cc includes "../../host/grafana/frame.h"'

# Angle brackets around the project's own headers.
plant "plugin header in angle brackets" src/plugin/quarlo/datasource.cc '#include <quarlo/prepared_query.h>' \
  'src/plugin/quarlo/datasource.cc includes <quarlo/prepared_query.h>'
plant "host header in angle brackets, in a test" tests/unit/quarlo/settings_test.cc '#include <grafana/frame.h>' \
  'tests/unit/quarlo/settings_test.cc includes <grafana/frame.h>'
plant "test support header in angle brackets" tests/unit/grafana/frame_test.cc '#include <log_capture.h>' \
  'tests/unit/grafana/frame_test.cc includes <log_capture.h>'
plant "generated protocol header in angle brackets" src/host/grafana/serve.cc '#include <pluginv2.pb.h>' \
  'src/host/grafana/serve.cc includes <pluginv2.pb.h>'

# Product targets linking testing targets.
plant "plugin library links a testing library" CMakeLists.txt 'target_link_libraries(quarlo PUBLIC quarlo_testing)' \
  'the product target quarlo links the testing target quarlo_testing'
plant "executable links GoogleTest" CMakeLists.txt 'target_link_libraries(gpx_quarlo_search PRIVATE GTest::gtest)' \
  'the product target gpx_quarlo_search links the testing target GTest::gtest'
plant "testing library reached through a link target" CMakeLists.txt \
  'target_link_libraries(curl_link INTERFACE grafana_testing)' 'quarlo -> curl_link -> grafana_testing'

# internal/ outside its wall.
plant "plugin file outside the wall includes internal/" src/plugin/quarlo/datasource.cc \
  '#include "quarlo/internal/name_table.h"' 'src/plugin/quarlo/datasource.cc includes "quarlo/internal/name_table.h"'
plant "header of a served file includes internal/" src/plugin/quarlo/frame_builder.h \
  '#include "quarlo/internal/json_tokens.h"' 'src/plugin/quarlo/frame_builder.h includes "quarlo/internal/json_tokens.h"'
plant "test outside tests/unit/quarlo/internal includes internal/" tests/unit/quarlo/frame_builder_test.cc \
  '#include "quarlo/internal/name_table.h"' 'tests/unit/quarlo/frame_builder_test.cc includes "quarlo/internal/name_table.h"'
plant "fuzzer of other code includes internal/" fuzz/result_page.cc '#include "quarlo/internal/flatten.h"' \
  'fuzz/result_page.cc includes "quarlo/internal/flatten.h"'
plant "relative include of internal/" src/plugin/quarlo/result_page.cc '#include "internal/padded_text.h"' \
  'src/plugin/quarlo/result_page.cc includes "internal/padded_text.h"; only src/plugin/quarlo/internal/'

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
