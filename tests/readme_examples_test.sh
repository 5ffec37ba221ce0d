#!/usr/bin/env bash
# Runs every vorlix command of the README (indented code lines and the examples of the switch
# tables) in a scratch copy of the sample files, with the built binary on the PATH.
set -euo pipefail
binary_dir=$1
source=$2
export PATH="$binary_dir:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

commands=$(
  {
    grep -E '^    (vorlix|find|parallel) ' "$source/README.md" | sed 's/^    //'
    grep -oE '\| `vorlix [^`]*` \|$' "$source/README.md" | sed -E 's/^\| `//; s/` \|$//'
  } | grep -v -e '/path/to/' -e '\[switches\]'
)
[ -n "$commands" ]
count=0
while IFS= read -r command; do
  if [[ $command == parallel* ]] && ! command -v parallel >/dev/null 2>&1; then
    echo "skipped (GNU parallel is not installed): $command"
    continue
  fi
  dir="$work/run$count"
  mkdir -p "$dir/demos"
  cp -r "$source/examples" "$dir/examples"
  sample="$source/examples/sample.dm2"
  for name in demo.dm2 part1.dm2 part2.dm2 demos/a.dm2 demos/b.dm2; do cp "$sample" "$dir/$name"; done
  gzip -n -c "$sample" > "$dir/demos/c.dm2.gz"
  vorlix -join "$sample" "$sample" -o "$dir/run.dm2"
  head -c 20000 "$sample" > "$dir/crashed.dm2"
  cp "$source/examples/sample.mvd2" "$dir/match.mvd2"
  gzip -n -c "$source/examples/sample.mvd2" > "$dir/match.mvd2.gz"
  mkdir -p "$dir/views"
  if ! (cd "$dir" && bash -c "$command" >"$dir/.out" 2>&1); then
    echo "failed: $command" >&2
    cat "$dir/.out" >&2
    exit 1
  fi
  count=$((count + 1))
done <<<"$commands"
echo "$count README commands ran"
