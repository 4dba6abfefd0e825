#!/usr/bin/env bash
# Checks the walls between the libraries and prints every breach at once.
#
#   scripts/check-layering.sh [ROOT]      (ROOT: the source tree, default this one)
#
# 1. One direction of dependency, from the quoted #include lines:
#      src/host/grafana    (the host layer)  includes grafana/ only;
#      src/plugin/quarlo   (the plugin)      includes grafana/ and quarlo/;
#      src/main.cc                           includes grafana/ and quarlo/;
#      src/build_record.cc                   includes grafana/ only;
#    so nothing in the product includes code kept for tests and tools
#    (src/testing, tests/, tools/). Each library's include root already keeps
#    the host layer from finding a plugin header; this also catches a relative
#    include that walks out of its folder.
# 2. The project's own headers are included with quotes, everywhere: an
#    angle-bracket include (<quarlo/query.h>, <log_capture.h>) would be looked
#    for in the system's folders first and slip past rule 1.
# 3. No product target (sources under src/host, src/plugin, src/main.cc or
#    src/build_record.cc) links a testing target (sources under src/testing,
#    tests/, tools/, bench/ or fuzz/, or GoogleTest), directly or through
#    another target, in CMakeLists.txt.
# 4. quarlo/internal/ holds the page parser's speed tricks behind the frame
#    builder's plain interface. Only the files that wall serves may include
#    it: the files in quarlo/internal/ themselves, the frame builder
#    (frame_builder.cc; never a header, which would hand the tricks on to
#    everyone who includes it), and the tests and fuzzers of internal code
#    (tests/unit/quarlo/internal/, fuzz/flatten.cc). Any other internal/
#    folder has no users until it is listed in internal_users below.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

status=0
breach() {
  echo "layering: $*" >&2
  status=1
}

sources() {  # the C and C++ files below the given folders
  find "$@" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cc' -o -name '*.cpp' -o -name '*.c' \) \
    -not -path '*/node_modules/*' 2>/dev/null | sort
}
code_folders=()
for folder in src tests tools bench fuzz; do
  [[ -d $folder ]] && code_folders+=("$folder")
done

# ---- 1. quoted includes, per library ----
# check <folder or file> <allowed prefixes...>
check() {
  local where=$1
  shift
  local allowed=("$@")
  while IFS= read -r line; do
    local file=${line%%:*}
    [[ ${line#*:} =~ include[[:space:]]*\"([^\"]+)\" ]] || continue
    local target=${BASH_REMATCH[1]}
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
      breach "$file includes \"$target\", which $where may not include"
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
    *) breach "$entry is not part of a known library" ;;
  esac
done

# ---- 2. angle-bracket includes of the project's own headers ----
# Every folder the build names as an include root, and the generated protocol headers.
include_roots=(src/host src/plugin src/testing tests/support/* tools/plugin-host/lib tools/quarlo-sim)
protocol_headers=()
for proto in proto/*.proto; do
  [[ -f $proto ]] || continue
  stem=$(basename "$proto" .proto)
  protocol_headers+=("$stem.pb.h" "$stem.grpc.pb.h")
done
while IFS= read -r line; do
  file=${line%%:*}
  [[ ${line#*:} =~ include[[:space:]]*\<([^\>]+)\> ]] || continue
  target=${BASH_REMATCH[1]}
  own=
  for dir in "${include_roots[@]}" "${file%/*}"; do
    [[ -d $dir && -f $dir/$target ]] && own=$dir/$target && break
  done
  for header in "${protocol_headers[@]}"; do
    [[ $target == "$header" ]] && own="the protocol code generated from proto/"
  done
  if [[ -n $own ]]; then
    breach "$file includes <$target>, a header of this project ($own): include it with quotes"
  fi
done < <(sources "${code_folders[@]}" | xargs -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' || true)

# ---- 3. product targets link no testing target ----
if [[ -f CMakeLists.txt ]]; then
  python3 - CMakeLists.txt <<'PY' || status=1
import re, sys

text = open(sys.argv[1]).read()
# Comments out, then one call per command: name(arguments), nested parentheses kept.
text = re.sub(r'#[^\n]*', '', text)
calls = []
for m in re.finditer(r'\b([A-Za-z_][A-Za-z0-9_]*)\s*\(', text):
    depth, i = 1, m.end()
    while i < len(text) and depth:
        depth += {'(': 1, ')': -1}.get(text[i], 0)
        i += 1
    calls.append((m.group(1).lower(), text[m.end():i - 1].split()))

PRODUCT = ('src/host/', 'src/plugin/', 'src/main.cc', 'src/build_record.cc')
TESTING = ('src/testing/', 'tests/', 'tools/', 'bench/', 'fuzz/')
kinds, links = {}, {}
for name, args in calls:
    if name in ('add_library', 'add_executable') and args and '$' not in args[0]:
        files = [a for a in args[1:] if '/' in a or a.endswith(('.cc', '.c', '.cpp'))]
        if any(f.startswith(PRODUCT) for f in files):
            kinds[args[0]] = 'product'
        elif any(f.startswith(TESTING) for f in files):
            kinds[args[0]] = 'testing'
        else:
            kinds.setdefault(args[0], 'neutral')
for name, args in calls:
    if name == 'target_link_libraries' and args and args[0] in kinds:
        links.setdefault(args[0], []).extend(args[1:])

def testing_dep(token):
    if re.search(r'\bGTest::|\bg(test|mock)(_main)?\b', token):
        return token
    for target, kind in kinds.items():
        if kind == 'testing' and re.search(r'(?<![\w:-])' + re.escape(target) + r'(?![\w:-])', token):
            return target
    return None

failed = False
for target, kind in sorted(kinds.items()):
    if kind != 'product':
        continue
    # Walk the link graph from the product target; report the first path to a testing target.
    seen, stack = {target}, [(target, [target])]
    while stack:
        node, path = stack.pop()
        for token in links.get(node, []):
            bad = testing_dep(token)
            if bad:
                print(f"layering: the product target {target} links the testing target {bad} "
                      f"({' -> '.join(path + [bad])}) in CMakeLists.txt", file=sys.stderr)
                failed = True
                stack = []
                break
            for other in kinds:
                if other not in seen and re.search(r'(?<![\w:-])' + re.escape(other) + r'(?![\w:-])', token):
                    seen.add(other)
                    stack.append((other, path + [other]))
sys.exit(1 if failed else 0)
PY
fi

# ---- 4. internal/ only where its wall serves ----
declare -A internal_users=(
  [quarlo/internal]="src/plugin/quarlo/internal/ src/plugin/quarlo/frame_builder.cc tests/unit/quarlo/internal/ fuzz/flatten.cc"
)
while IFS= read -r line; do
  file=${line%%:*}
  [[ ${line#*:} =~ include[[:space:]]*[\"\<]([^\"\>]+)[\"\>] ]] || continue
  target=${BASH_REMATCH[1]}
  [[ $target == */internal/* || $target == internal/* ]] || continue
  if [[ $target == internal/* ]]; then
    # relative to the including file's folder: name it by its include root
    wall="${file%/*}/internal"
    wall=${wall#src/plugin/}
    wall=${wall#src/host/}
  else
    wall=${target%%/internal/*}/internal
  fi
  allowed=0
  for user in ${internal_users[$wall]:-}; do
    if [[ $user == */ ]]; then
      [[ $file == "$user"* ]] && allowed=1
    else
      [[ $file == "$user" ]] && allowed=1
    fi
  done
  if [[ $allowed == 0 ]]; then
    breach "$file includes \"$target\"; only ${internal_users[$wall]:-nothing} may include $wall/"
  fi
done < <(sources "${code_folders[@]}" | xargs -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*internal/' || true)

if [[ $status == 0 ]]; then
  echo "layering: host layer -> plugin -> entry, own headers in quotes, no testing target in the product, internal/ only behind its wall"
fi
exit $status
