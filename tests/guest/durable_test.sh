#!/usr/bin/env bash
# Whether a set is on the disk when the tools say so, on one file system (ext4, fat32 or
# exfat) in a QEMU guest of Debian's own kernel: writes that start failing partway through a
# fill, writes dropped silently and read back on the same mount, a power cut right after a
# fill's exit and right after a clean's, and a slow disk whose fill is stopped by SIGINT and
# then cut off.  durable.sh runs in the guest over four boots of the same disk images; a
# boot after a cut is the machine after it.  This script makes the images, boots the guest
# and judges what it wrote to the share.  Exits 77, saying why, where QEMU, the tools of
# the guest's initramfs, the file system's mkfs or the kernel can't be had.
# usage: durable_test.sh FS CACHE BENCH_DRIVER
set -euo pipefail
fs=$1 cache=$2 driver=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/boot.sh"

case $fs in
ext4) mkfs=(mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0) ;;
fat32) mkfs=(mkfs.vfat -F 32) ;;
exfat) mkfs=(mkfs.exfat) ;;
*)
	echo "usage: $0 ext4|fat32|exfat CACHE BENCH_DRIVER" >&2
	exit 2
	;;
esac
PATH=$PATH:/sbin:/usr/sbin command -v "${mkfs[0]}" >/dev/null || skip "no ${mkfs[0]}"
guest_kernel "$cache"

work=$(mktemp -d "$guest_cache/durable-$fs.XXXXXX")
trap 'rm -rf "$work"' EXIT
share=$work/share out=$share/out
mkdir -p "$share"/{bin,samples,out}
cp "$driver" "$share/bin/"
cp "$here/durable.sh" "$share/cases.sh"
echo "$fs" >"$share/fs"
# A 1 MiB sample and 199 copies: enough for a fill to run ahead of the disk by many copies
# where nothing makes it wait, few enough for the emulated guest.
total=209715200
echo "$total" >"$share/total"
sample=$share/samples/1m.bin
head -c 1M /dev/urandom >"$sample"
set_of "$(stat -c %s "$sample")" "$total"

# The slow disk takes 4 MiB/s: the copies a fill has counted by the time of its SIGINT (40 or
# more) take ten seconds to write there, twice the time the fill has to end in.
slow_bps=4194304
drives=()
for d in failing:256M dropping:256M cut:512M slow:256M; do
	img=$work/${d%:*}.img
	truncate -s "${d#*:}" "$img"
	PATH=$PATH:/sbin:/usr/sbin "${mkfs[@]}" "$img" >/dev/null
	option=""
	[ "${d%:*}" != slow ] || option=,throttling.bps-write=$slow_bps
	drives+=(-drive "file=$img,if=virtio,format=raw,cache=unsafe$option")
done

# boot N END: the guest's boot N, which must end as END says (a cut or done).
boot() {
	echo "$1" >"$share/boot"
	rm -f "$out/boot.end" "$out/console"
	local started
	started=$(date +%s)
	# 1 GiB, as a small machine: its page cache takes a fair part of the set before the
	# kernel makes a writer wait.
	boot_guest "$share" "$work/serial.$1.log" 600 1024 -nic none "${drives[@]}"
	{
		echo "boot $1:"
		cat "$out/console" 2>/dev/null || true
	} >>"$work/console"
	local end
	end=$(cat "$out/boot.end" 2>/dev/null || echo "no end")
	echo "boot $1: $(($(date +%s) - started)) s, $end"
	if [ "$end" != "$2" ]; then
		echo "the guest did not end boot $1 as planned ($2):"
		tail -30 "$out/console" 2>/dev/null || true
		tail -30 "$work/serial.$1.log"
		exit 1
	fi
}
boot 1 "cut after cut_fill"
boot 2 "cut after gone_clean"
boot 3 "cut after slow_fill"
boot 4 "done"
mv "$work/console" "$out/console"

# named STEP: the copies STEP's check named, as not good, one name a line.
named() {
	grep -v '^checked \|^note ' "$out/$1.out" |
		sed -n 's/.*\(data_[0-9]*\.bin\) to \(data_[0-9]*\.bin\).*/\1 \2/p; t; s/.*\(data_[0-9]*\.bin\).*/\1 \1/p' |
		while read -r a b; do
			a=${a#data_} b=${b#data_}
			copies "${a%.bin}" "${b%.bin}"
		done | LC_ALL=C sort -u
}

# faulted STEP: STEP's fault came (its watcher wrote STEP.at), or a failure says not.
faulted() {
	[ -e "$out/$1.at" ] || fail "$1: ended before the copy that brings its fault"
}

# Writes failing from copy 100 on: an error line and status 1.
judge_failing() {
	report failing_fill
	faulted failing_fill
	sed 's/^/    kernel: /' "$out/failing_dmesg"
	expect_rc failing_fill 1
	tail -n 1 "$out/failing_fill.out" | grep -Eq '^error .*data_[0-9]+\.bin' ||
		fail "failing_fill: the report ends without an error line that names a copy"
}

# Writes dropped from copy 100 on: the check from the disk names exactly the copies the
# disk holds otherwise than they should be (read there with O_DIRECT by the guest).
judge_dropping() {
	report dropping_fill && report dropping_cached && report dropping_check
	faulted dropping_fill
	local i bad b
	bad=$(for ((i = 1; i <= n; i++)); do
		echo "$( (cat "$sample" && printf %d "$i") | md5sum | cut -d' ' -f1)  data_$i.bin"
	done | LC_ALL=C sort -k2 | LC_ALL=C join -1 2 -2 2 -a 1 -o 1.2,1.1,2.1 - \
		<(LC_ALL=C sort -k2 "$out/dropping_disk") | awk '$2 != $3 { print $1 }' | LC_ALL=C sort -u)
	b=$(echo "$bad" | grep -c . || true)
	echo "    (the disk holds $b of the $n copies otherwise than written; the plain check, from the cache, found $(named dropping_cached | grep -c . || true))"
	[ "$b" -ge 1 ] || fail "dropping: no copy was lost, so the case shows nothing"
	expect_rc dropping_check 1
	[ "$(named dropping_check)" = "$bad" ] ||
		fail "dropping_check: named [$(named dropping_check | tr '\n' ' ' | cut -c1-300)], the disk lost [$(echo "$bad" | tr "\n" " " | cut -c1-300)]"
	expect_last dropping_check "checked $n copies: $((n - b)) good, 0 missing, $b damaged"
}

# A power cut right after the fill's exit 0: every copy good after fsck.
judge_cut() {
	report cut_fill && report cut_fsck && report cut_check
	expect_rc cut_fill 0
	expect_last cut_fill "processing $n, size $bytes / $total"
	expect_rc cut_check 0
	expect_report cut_check "checked $n copies: $n good, 0 missing, 0 damaged"
	expect_names cut_check data.bin $(copies 1 "$n")
}

# A power cut right after the clean's exit 0 (the set synced before it): nothing comes back.
judge_gone() {
	report gone_fill && report gone_clean && report gone_fsck && report gone_check
	expect_rc gone_fill 0
	expect_rc gone_clean 0
	expect_report gone_clean "removed $n copies, 0 absent, 0 kept"
	expect_names gone_check data.bin
	expect_rc gone_check 1
	expect_report gone_check "missing data_1.bin to data_$n.bin ($n copies)
checked $n copies: 0 good, $n missing, 0 damaged"
}

# SIGINT to a fill on the slow disk, then a cut: the fill ends within 5 s, every copy its
# last progress line counted is on the disk, and clean leaves nothing of the set after it.
judge_slow() {
	report slow_fill && report slow_fsck && report slow_check
	local k sent began ended
	k=$(last_progress slow_fill)
	faulted slow_fill
	sent=$(cat "$out/slow_fill.at" 2>/dev/null || echo 0)
	read -r began ended <"$out/slow_fill.t"
	awk -v b="$began" -v s="$sent" -v e="$ended" -v k="$k" -v bps="$slow_bps" 'BEGIN {
		printf "    (SIGINT %.1f s into the fill, after %d copies: %.1f MiB/s against the disk'"'"'s %.1f; the fill ended %.1f s after it)\n",
			s - b, k, k / (s - b), bps / 1048576, e - s }'
	awk -v s="$sent" -v e="$ended" 'BEGIN { exit !(e - s <= 5) }' ||
		fail "slow_fill: ended $(awk -v s="$sent" -v e="$ended" 'BEGIN { print e - s }') s after SIGINT, more than 5 s"
	expect_rc slow_fill 130
	expect_last slow_fill "error : interrupted by SIGINT"
	expect_rc slow_check 0
	expect_report slow_check "checked $k copies: $k good, 0 missing, 0 damaged"
	# What the cut left (a copy begun and never finished among it) goes with the set.
	report slow_clean
	expect_rc slow_clean 0
	expect_last slow_clean "removed $k copies, $((n - k)) absent, 0 kept"
	expect_names slow_clean data.bin
}

judge_failing
judge_dropping
judge_cut
judge_gone
judge_slow
verdict
