#!/usr/bin/env bash
# What deduplicating backups store of a set: for each sample size given (in bytes), writes a
# random sample's set in WORK with SAMPLE_FILL, backs it up with restic and with borg
# (-e none) and compresses a tar of it with zstd --long=27, and prints the set's bytes, each
# tool's stored bytes (du --apparent-size of the repository or the file), the ratio set /
# stored and the seconds each took. Removes each set and its backups before the next.
#   usage: bench/dedup.sh SAMPLE_FILL WORK SIZE...
# SAMPLE_FILL may be "bench_driver fill TOTAL" for a smaller total.
set -euo pipefail
[ $# -ge 3 ] || {
	echo "usage: $0 SAMPLE_FILL WORK SIZE..." >&2
	exit 2
}
read -r -a fill <<<"$1"
[[ ${fill[0]} != */* ]] || fill[0]=$(realpath "${fill[0]}")
work=$2
shift 2
mkdir -p "$work"
cd "$work"
work=$PWD
clean() { rm -rf "${work:?}"/{set,restic,borg,set.tar.zst,home}; }
trap clean EXIT
trap 'exit 1' INT TERM HUP
export RESTIC_REPOSITORY=$work/restic RESTIC_PASSWORD=dedup RESTIC_CACHE_DIR=$work/home/restic
export BORG_BASE_DIR=$work/home

# stored NAME SECONDS PATH: one line of figures for what PATH holds.
stored() {
	local bytes
	bytes=$(du -s --apparent-size -B1 "$3" | cut -f1)
	awk -v n="$1" -v t="$2" -v s="$set" -v b="$bytes" \
		'BEGIN { printf "  %-7s %13.0f bytes  ratio %8.2f  %7.1f s\n", n, b, s / b, t }'
}
# timed COMMAND...: runs it quietly and leaves its seconds in $took.
timed() {
	local start=$EPOCHREALTIME
	"$@" >/dev/null
	took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
}

restic version
borg --version
zstd --version
for size in "$@"; do
	mkdir "$work/set"
	head -c "$size" /dev/urandom >"$work/set/data.bin"
	timed "${fill[@]}" "$work/set/data.bin" </dev/null
	set=$(find "$work/set" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')
	echo "sample $size: $(find "$work/set" -type f | wc -l) files, $set bytes (written in ${took} s)"

	timed restic init
	timed restic backup --quiet "$work/set"
	stored restic "$took" "$work/restic"
	timed borg init -e none "$work/borg"
	timed borg create "$work/borg::set" set
	stored borg "$took" "$work/borg"
	timed sh -c 'tar -cf - set | zstd -q --long=27 -T0 -o set.tar.zst'
	stored zstd "$took" "$work/set.tar.zst"
	clean
done
