#!/bin/sh
# The cases of a set that must be on the disk when the tools say so, run in the guest (as its
# cases.sh) over several boots of the same disks: SHARE/boot says which boot this is, and a
# boot that ends in a power cut (sysrq b, no sync; QEMU runs with -no-reboot) is followed by
# one that runs fsck first and then looks at what the disk kept.  The disks, each with a file
# system of kind SHARE/fs made on the host:
#   vda  writes that start failing partway through a fill (device-mapper's flakey target);
#   vdb  writes that are dropped silently from partway through, read back on the same mount;
#   vdc  a power cut right after a fill's exit, then right after a clean's;
#   vdd  a slow disk (QEMU throttles its writes), a fill stopped by SIGINT, a cut, a clean.
# Each step's report goes to SHARE/out/STEP.out, its status to STEP.rc, its start and end
# (seconds since boot) to STEP.t and the directory's names after it to STEP.ls; the host
# judges them.  SHARE/out/boot.end says how the boot ended.
set -eu
share=/host
bin=$share/bin
out=$share/out
fs=$(cat "$share/fs")
total=$(cat "$share/total")
boot=$(cat "$share/boot")
export DM_DISABLE_UDEV=1 # no udev in the guest: dmsetup makes its own nodes
type=$fs
[ "$fs" != fat32 ] || type=vfat

uptime() { cut -d' ' -f1 /proc/uptime; }

# step NAME COMMAND...: runs COMMAND in the current directory with no input.
step() {
	name=$1
	shift
	start=$(uptime)
	echo "$start s: $name"
	rc=0
	"$@" </dev/null >"$out/$name.out" 2>"$out/$name.err" || rc=$?
	echo "$start $(uptime)" >"$out/$name.t"
	echo "$rc" >"$out/$name.rc"
	ls -1A | sort >"$out/$name.ls"
}

# tool fill|check|clean ARGS...: the tool with the set's small total.
tool() {
	what=$1
	shift
	"$bin/bench_driver" "$what" "$total" "$@"
}

# written STEP: the index of the last copy STEP's fill reported, 0 for none.
written() {
	grep -o '^processing [0-9]*' "$out/$1.out" | tail -n 1 | grep -o '[0-9]*$' || echo 0
}

# at_copy K STEP COMMAND...: runs COMMAND in the background once copy K is in the current
# directory, and records the time in STEP.at; gives up once STEP has ended.
at_copy() {
	k=$1 name=$2
	shift 2
	rm -f "$out/$name.rc" "$out/$name.at"
	(
		until [ -e "data_$k.bin" ]; do
			[ ! -e "$out/$name.rc" ] || exit 0
			sleep 0.02
		done
		"$@"
		uptime >"$out/$name.at"
	) &
}

# table NAME DISK [FAULT]: device-mapper's NAME over the whole of DISK, passing everything
# through, or from now on with writes failing (error_writes) or dropped (drop_writes).
table() {
	sectors=$(cat "/sys/block/$2/size")
	if [ $# -lt 3 ]; then
		dmsetup create "$1" --table "0 $sectors linear /dev/$2 0"
		return
	fi
	# Up for 0 s, down for 1 s: the fault holds for every write from here on.
	dmsetup suspend --nolockfs --noflush "$1"
	dmsetup load "$1" --table "0 $sectors flakey /dev/$2 0 0 1 1 $3"
	dmsetup resume "$1"
}

# begin DEVICE DIR: mounts DEVICE (unless it is) at /mnt/ and its name, and goes into DIR
# there, made with the sample in it, already on the disk.
begin() {
	mkdir -p "/mnt/${1##*/}"
	grep -q " /mnt/${1##*/} " /proc/mounts || mount -t "$type" "$1" "/mnt/${1##*/}"
	mkdir "/mnt/${1##*/}/$2"
	cd "/mnt/${1##*/}/$2"
	cp "$share/samples/1m.bin" data.bin
	sync
}

# repair DISK STEP: the file system's own check and repair of DISK, as after any unclean end.
repair() {
	case $fs in
	ext4) step "$2" e2fsck -fy "/dev/$1" ;;
	fat32) step "$2" fsck.vfat -aw "/dev/$1" ;;
	exfat) step "$2" fsck.exfat -y "/dev/$1" ;;
	esac
}

# again DISK DIR: after the cut, DISK checked, mounted, and in DIR there.
again() {
	repair "$1" "$2_fsck"
	mkdir -p "/mnt/$1"
	mount -t "$type" "/dev/$1" "/mnt/$1"
	cd "/mnt/$1/$2"
}

# power_cut WHY: the machine stops at once; what the guest has not written back is lost.
power_cut() {
	echo "cut $1" >"$out/boot.end"
	echo b >/proc/sysrq-trigger
	sleep 60
}

# Writes fail from copy 100 on: the fill must say so and end 1.
failing() {
	table fe vda
	begin /dev/mapper/fe failing
	at_copy 100 failing_fill table fe vda error_writes
	step failing_fill tool fill data.bin
	wait
	dmesg | grep -E 'I/O error|EXT4-fs|FAT-fs|exFAT-fs' | tail -n 4 >"$out/failing_dmesg" || true
	cd /
}

# Writes dropped from copy 100 on, as a stick that lies about its capacity does: the check
# that reads from the disk must name each copy that isn't there, on the same mount.  What
# the disk really holds is read back past the page cache (O_DIRECT) for the host to compare.
dropping() {
	table fd vdb
	begin /dev/mapper/fd dropping
	at_copy 100 dropping_fill table fd vdb drop_writes
	step dropping_fill tool fill data.bin
	wait
	# The plain check first: -d drops the pages it reads past.
	step dropping_cached tool check data.bin
	step dropping_check tool check -d data.bin
	for f in data_*.bin; do
		[ -e "$f" ] || continue
		echo "$(dd if="$f" iflag=direct bs=1M 2>/dev/null | md5sum | cut -d' ' -f1)  $f"
	done >"$out/dropping_disk"
	cd /
}

# SIGINT while a fill writes to a slow disk: the fill must end soon after, and then the power
# goes.
slow() {
	begin /dev/vdd slow
	at_copy 40 slow_fill sh -c 'kill -INT "$(cat "$1")"' sh "$out/pid"
	step slow_fill sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$out/pid" \
		"$bin/bench_driver" fill "$total" data.bin
	wait
	power_cut "after slow_fill"
}

echo 1 >/proc/sys/kernel/sysrq
for m in ext4 vfat exfat dm-flakey; do modprobe $m; done
mkdir -p /etc
ln -sf /proc/mounts /etc/mtab
case $boot in
1)
	failing
	dropping
	begin /dev/vdc cut
	step cut_fill tool fill data.bin
	power_cut "after cut_fill"
	;;
2)
	again vdc cut
	step cut_check tool check data.bin
	begin /dev/vdc gone
	step gone_fill tool fill data.bin
	sync
	step gone_clean tool clean data.bin
	power_cut "after gone_clean"
	;;
3)
	again vdc gone
	step gone_check tool check data.bin
	cd /
	slow
	;;
4)
	again vdd slow
	step slow_check tool check -n "$(written slow_fill)" data.bin
	step slow_clean tool clean data.bin
	;;
esac
echo "done" >"$out/boot.end"
