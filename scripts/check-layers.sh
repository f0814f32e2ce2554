#!/usr/bin/env bash
# Holds the engine's sources to the layer order of LAYERS: a file may
# include the headers of its own layer and of the layers below it, never of
# a layer above, unless LAYERS lists that tie as a known exception. Also
# fails on an engine source that no layer names and on an exception that no
# include uses any more. Prints the count of includes that climb and the
# folders that include each other. tests/, tools/ and examples/ are outside.
#   scripts/check-layers.sh [repository folder]
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"
[ -r LAYERS ] || { echo "check-layers: no LAYERS file in $root" >&2; exit 1; }

# The engine's sources: the checkout's files (tracked or new), or every file
# of the tree where it is no git checkout; build trees are never read.
list_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.cpp' '*.c' '*.h' '*.hpp' '*.inl'
  else
    find . \( -name .git -o -name 'build*' \) -prune -o -type f \
      \( -name '*.cpp' -o -name '*.c' -o -name '*.h' -o -name '*.hpp' -o -name '*.inl' \) -print |
      sed 's|^\./||'
  fi | grep -Ev '^(tests|tools|examples)/' | sort -u
}

sources="$(mktemp)"
includes="$(mktemp)"
trap 'rm -f "$sources" "$includes"' EXIT
list_sources | while IFS= read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done >"$sources"
# FILE<TAB>INCLUDE for every quoted include.
while IFS= read -r f; do
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f" |
    while IFS= read -r inc; do printf '%s\t%s\n' "$f" "$inc"; done
done <"$sources" >"$includes"

awk -F'\t' -v sources="$sources" -v includes="$includes" '
function trim(s) { sub(/^[[:space:]]+/, "", s); sub(/[[:space:]]+$/, "", s); return s }
# The layer of a path: the longest entry that names it (a folder ends in /).
function layer_of(path,    p, best, bestLen) {
  best = 0; bestLen = -1
  for (p in entryLayer)
    if ((p == path || (substr(p, length(p)) == "/" && index(path, p) == 1)) && length(p) > bestLen) {
      best = entryLayer[p]; bestLen = length(p)
    }
  return best
}
function matches(pattern, path) {
  return pattern == path || (substr(pattern, length(pattern)) == "/" && index(path, pattern) == 1)
}
function folder(path) { return index(path, "/") ? substr(path, 1, index(path, "/") - 1) : path }
function describe(path, l) { return path " (layer " l ", " layerName[l] ")" }
BEGIN {
  layers = 0; exceptions = 0; failed = 0
  while ((getline line < "LAYERS") > 0) {
    ++lineNo
    sub(/#.*/, "", line)
    line = trim(line)
    if (line == "") continue
    if (line ~ /^layer[[:space:]]/) {
      sub(/^layer[[:space:]]+/, "", line)
      colon = index(line, ":")
      if (!colon) { printf "check-layers: LAYERS line %d: layer NAME: PATHS...\n", lineNo; exit 2 }
      layerName[++layers] = trim(substr(line, 1, colon - 1))
      n = split(trim(substr(line, colon + 1)), paths, /[[:space:]]+/)
      for (i = 1; i <= n; ++i) {
        if (paths[i] in entryLayer) { printf "check-layers: LAYERS line %d: %s is named twice\n", lineNo, paths[i]; exit 2 }
        entryLayer[paths[i]] = layers
      }
    } else if (line ~ /^exception[[:space:]]/) {
      sub(/^exception[[:space:]]+/, "", line)
      if (!match(line, /^[^[:space:]]+[[:space:]]+->[[:space:]]+[^[:space:]:]+:[[:space:]]*[^[:space:]]/)) {
        printf "check-layers: LAYERS line %d: exception FROM -> TO: why\n", lineNo; exit 2
      }
      split(line, parts, /[[:space:]]+->[[:space:]]+/)
      exFrom[++exceptions] = parts[1]
      exTo[exceptions] = substr(parts[2], 1, index(parts[2], ":") - 1)
      exUsed[exceptions] = 0
    } else {
      printf "check-layers: LAYERS line %d: neither a layer nor an exception\n", lineNo; exit 2
    }
  }
  while ((getline f < sources) > 0) {
    isSource[f] = 1
    if (!layer_of(f)) { printf "check-layers: %s is in no layer of LAYERS\n", f; failed = 1 }
  }
  climbing = 0; excused = 0
  while ((getline line < includes) > 0) {
    split(line, pair, "\t")
    from = pair[1]; inc = pair[2]
    if (!(inc in isSource)) {
      dir = from; sub(/[^\/]*$/, "", dir)
      if ((dir inc) in isSource) inc = dir inc
      else continue # a system or library header
    }
    a = folder(from); b = folder(inc)
    if (a != b) tie[a SUBSEP b] = 1
    la = layer_of(from); lb = layer_of(inc)
    if (!la || !lb || lb <= la) continue
    ++climbing
    if (a != b) climbTie[a SUBSEP b] = 1
    excusedHere = 0
    for (e = 1; e <= exceptions; ++e)
      if (matches(exFrom[e], from) && matches(exTo[e], inc)) { exUsed[e] = 1; excusedHere = 1 }
    if (excusedHere) { ++excused; continue }
    printf "check-layers: %s includes %s: %s is below %s\n", from, inc, describe(from, la), describe(inc, lb)
    failed = 1
  }
  for (e = 1; e <= exceptions; ++e)
    if (!exUsed[e]) {
      printf "check-layers: the exception %s -> %s matches no climbing include: take it out of LAYERS\n", exFrom[e], exTo[e]
      failed = 1
    }
  ties = 0; climbTies = 0; mutual = 0
  for (k in tie) {
    ++ties
    split(k, ab, SUBSEP)
    if (ab[1] < ab[2] && ((ab[2] SUBSEP ab[1]) in tie)) pair[++mutual] = ab[1] " <-> " ab[2]
  }
  for (k in climbTie) ++climbTies
  printf "check-layers: %d includes climb to a higher layer (%d listed as exceptions); %d of the %d ties between folders climb\n", climbing, excused, climbTies, ties
  printf "check-layers: %d pairs of folders include each other%s\n", mutual, mutual ? ":" : ""
  for (i = 1; i <= mutual; ++i) print "  " pair[i] | "sort"
  close("sort")
  if (failed) { print "check-layers: FAILED: see LAYERS for the order and its exceptions"; exit 1 }
  print "check-layers: ok"
}' /dev/null
