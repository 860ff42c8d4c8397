#!/usr/bin/env bash
# Makes docs/demo.svg, the terminal session the README shows: a set written from a 1 GiB
# sample, checked, damaged, checked again and removed, with the real tools and their real
# output.  Run it again when the output changes: usage scripts/demo.sh [TOOLS_DIR]
# (build/release by default, as `cmake --workflow --preset tools` leaves it).  Needs 5 GiB
# free in the system's temporary directory, for about half a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
tools=$(cd "${1:-build/release}" && pwd)
for t in sample_fill sample_check sample_clean; do
	[ -x "$tools/$t" ] || {
		echo "$tools/$t is missing: cmake --workflow --preset tools" >&2
		exit 2
	}
done
out=$PWD/docs/demo.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each command as typed at a prompt, then what it printed; a failing status is part of the
# session, not a failure of the script.
session() {
	local cmd
	for cmd in "$@"; do
		printf '$ %s\n' "$cmd"
		(cd "$work" && PATH="$tools:$PATH" bash -c "$cmd" 2>&1) || true
	done
}

session 'head -c 1G /dev/urandom > data.bin' \
	'sample_fill data.bin < /dev/null' \
	'sample_check data.bin' \
	'rm data_2.bin; truncate -s 100M data_3.bin' \
	'sample_check data.bin' \
	'sample_clean data.bin' \
	'ls -C' | python3 scripts/demo_svg.py >"$out"
echo "wrote $out"
