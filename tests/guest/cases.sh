#!/bin/sh
# The cases on one file system, run in the guest by its init with the host's share at /host,
# or on the host for a FUSE file system: SHARE/fs names the file system, SHARE/bin holds the
# tools, SHARE/samples the samples.  Each step's report goes to SHARE/out/STEP.out, its
# status to STEP.rc and the directory's names after it to STEP.ls; the host judges them.
# The file system under test is mounted at T, a small one of the same kind (for running out
# of space) at S: by this script in the guest, by the caller for FUSE.
# On the host, R is where another process sees T: the server's own directory for sshfs, T
# itself elsewhere; the hostile cases run there only, as they need strace.
# usage: cases.sh [SHARE T S [R]]   (in the guest: /host /mnt/t /mnt/s)
set -eu
share=${1:-/host} t=${2:-/mnt/t} s=${3:-/mnt/s} r=${4:-}
fs=$(cat "$share/fs")
bin=$share/bin
out=$share/out
total=$(cat "$share/total")

# step NAME COMMAND...: runs COMMAND in the current directory with no input.
step() {
	name=$1
	shift
	echo "$(cut -d' ' -f1 /proc/uptime) s: $name"
	rc=0
	"$@" </dev/null >"$out/$name.out" 2>"$out/$name.err" || rc=$?
	echo "$rc" >"$out/$name.rc"
	ls -1 | sort >"$out/$name.ls"
}

# written STEP: the index of the last copy STEP's fill reported, 0 for none.
written() {
	grep -o '^processing [0-9]*' "$out/$1.out" | tail -n 1 | grep -o '[0-9]*$' || echo 0
}

# tool fill|check|clean ARGS...: the real tool where the whole set's total is 5 GiB, the
# driver with that total elsewhere.
tool() {
	what=$1
	shift
	if [ "$total" = 5368709120 ]; then
		"$bin/sample_$what" "$@"
	else
		"$bin/bench_driver" "$what" "$total" "$@"
	fi
}

whole() {
	mkdir "$1/whole"
	cd "$1/whole"
	cp "$share"/samples/whole.bin data.bin
	step whole_fill tool fill data.bin
	step whole_check tool check data.bin
	step whole_clean tool clean data.bin
	cd /
}

# Names in other letter case before the run; what the directory makes of them is recorded.
caseless() {
	mkdir "$1/case"
	cd "$1/case"
	cp "$share"/samples/1m.bin data.bin
	echo old >DATA_1.BIN
	echo old >Data_2.Bin
	step case_fill "$bin/bench_driver" fill 20971520 data.bin
	md5sum DATA_1.BIN Data_2.Bin >"$out/case_sums" 2>&1 || true
	step case_check "$bin/bench_driver" check 20971520 data.bin
	step case_clean "$bin/bench_driver" clean 20971520 data.bin
	cd /
}

full() {
	cd "$1"
	cp "$share"/samples/3m.bin data.bin
	step full_fill "$bin/sample_fill" data.bin
	step full_check "$bin/sample_check" data.bin
	step full_prefix "$bin/sample_check" -n "$(written full_fill)" data.bin
	step full_clean "$bin/sample_clean" data.bin
	cd /
}

# SIGINT while a copy is being written: a watcher waits for the second copy to appear and
# signals the tool, which runs in the foreground so that SIGINT is not ignored.
interrupt() {
	mkdir "$1/sigint"
	cd "$1/sigint"
	cp "$share"/samples/64m.bin data.bin
	rm -f "$out/pid"
	(
		i=0
		while [ ! -s "$out/pid" ] || [ ! -e data_2.bin ]; do
			sleep 0.01
			i=$((i + 1))
			[ $i -lt 6000 ] || exit 0
		done
		stat -c %s data_2.bin >"$out/sigint_seen"
		kill -INT "$(cat "$out/pid")"
	) &
	step sigint_fill sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$out/pid" "$bin/sample_fill" data.bin
	wait
	step sigint_check "$bin/sample_check" data.bin
	step sigint_prefix "$bin/sample_check" -n "$(written sigint_fill)" data.bin
	step sigint_clean "$bin/sample_clean" data.bin
	cd /
}

# The sample under copy 1's name as a second hard link, for a sample written whole and one
# written in pieces: the fill never writes through it, even where the file system can't show
# that it is the sample (sshfs numbers every name apart); where it can, the run stops there.
linked() {
	for kind in whole:1000:10000 pieces:1048576:3145730; do
		name=linked_${kind%%:*} size=${kind#*:}
		mkdir "$1/$name"
		cd "$1/$name"
		head -c "${size%:*}" "$share/samples/1m.bin" >data.bin
		# FAT and exFAT make no hard links.
		if ln data.bin data_1.bin 2>/dev/null; then
			step "$name" "$bin/bench_driver" fill "${size#*:}" data.bin
			md5sum data.bin data_1.bin >"$out/$name.sums"
		fi
		cd /
	done
}

# Reads that fail in one range of a scsi_debug disk: the set is written, then read back
# from the disk, not the page cache, by check and clean.
faulty() {
	modprobe scsi_debug dev_size_mb=48 opts=2 medium_error_start=32768 medium_error_count=64
	modprobe sd_mod
	i=0
	until [ -b /dev/sda ] || [ $i -gt 100 ]; do sleep 0.1; i=$((i + 1)); done
	mkdosfs /dev/sda >/dev/null
	mount -t vfat /dev/sda "$t"
	cd "$t"
	cp "$share"/samples/1m.bin data.bin
	step bad_fill "$bin/bench_driver" fill 33554432 data.bin
	cd /
	umount "$t"
	mount -t vfat /dev/sda "$t"
	cd "$t"
	step bad_check "$bin/bench_driver" check 33554432 data.bin
	step bad_clean "$bin/bench_driver" clean 33554432 data.bin
	cd /
}

# The guest's own NFSv4 server over loopback, without mountd or rpcbind: the export tables
# mountd would give the kernel are written into its caches directly.  Exports /srv (fsid 0,
# the root), with the ext4 disk at /srv/t and a small tmpfs at /srv/s under it.
nfs_serve() {
	ifconfig lo 127.0.0.1 up
	modprobe nfsd
	mount -t nfsd nfsd /proc/fs/nfsd
	mkdir -p /srv
	mount -t tmpfs -o size=1m tmpfs /srv
	mkdir /srv/t /srv/s
	mount -t ext4 /dev/vda /srv/t
	mount -t tmpfs -o size=8m tmpfs /srv/s
	echo 10 >/proc/fs/nfsd/nfsv4gracetime
	echo 10 >/proc/fs/nfsd/nfsv4leasetime
	echo "-2 -3 +4 +4.1 +4.2" >/proc/fs/nfsd/versions
	never=2147483647
	echo "nfsd 127.0.0.1 $never all" >/proc/net/rpc/auth.unix.ip/channel
	# rw, insecure, no_root_squash, async, no_subtree_check, fsid=N; the file handle holds
	# N in the host's byte order.
	n=0
	for dir in /srv /srv/t /srv/s; do
		printf 'all 1 \\x%02x000000 %s %s\n' $n $never $dir >/proc/net/rpc/nfsd.fh/channel
		echo "all $dir $never 9234 65534 65534 $n" >/proc/net/rpc/nfsd.export/channel
		n=$((n + 1))
	done
	echo "tcp 2049" >/proc/fs/nfsd/portlist
	echo 4 >/proc/fs/nfsd/threads
	options=vers=4.2,addr=127.0.0.1,clientaddr=127.0.0.1
	mount.util -i -t nfs4 -o $options 127.0.0.1:/t "$t"
	mount.util -i -t nfs4 -o $options 127.0.0.1:/s "$s"
}

# set_in DIR SAMPLE: DIR made on the file system under test, with the 1 MiB sample as
# SAMPLE and its set for a total of 20 MiB (19 copies).
set_in() {
	mkdir "$1"
	cd "$1"
	cp "$share"/samples/1m.bin "$2"
	"$bin/bench_driver" fill 20971520 "$2" </dev/null >/dev/null
}

# slowly CALL DELAY COMMAND...: COMMAND with every CALL it makes held DELAY microseconds, as a
# slow share would: strace widens what would otherwise need luck.
slowly() {
	call=$1 delay=$2
	shift 2
	strace -f -qq -o /dev/null -e "trace=$call" -e "inject=$call:delay_enter=$delay" "$@"
}

# The cases of a hostile user: names in other case and beyond ASCII, a sample typed in other
# case, a long name in letters of two bytes, a file renamed under a copy's name while
# sample_clean works, sample_clean run again and again beside a sample_fill, a copy cut
# short while it is read, and stop signals during a slow removal.  On the host only: they need strace, and R, a second view of T.
hostile() {
	set_in "$1/names" данные
	# Through another name: mv refuses a name that is the same file.
	mv данные_1 moved && mv moved ДАННЫЕ_1
	rm данные_3
	echo x >ДАННЫЕ_3
	echo x >данные_999999997
	echo x >ДАННЫЕ_999999999
	step names_check "$bin/bench_driver" check 20971520 данные
	step names_clean "$bin/bench_driver" clean 20971520 данные
	set_in "$1/typed" data.bin
	step typed_check "$bin/bench_driver" check 20971520 DATA.BIN
	step typed_clean "$bin/bench_driver" clean 20971520 DATA.BIN
	mkdir "$1/long"
	cd "$1/long"
	long=$(printf 'д%.0s' $(seq 120)).bin
	cp "$share"/samples/1m.bin "$long"
	step long_fill "$bin/bench_driver" fill 20971520 "$long"
	step long_check "$bin/bench_driver" check 20971520 "$long"
	step long_clean "$bin/bench_driver" clean 20971520 "$long"
	# Once copy 2 is moved aside, someone else's file takes its name, renamed in where
	# another process sees the directory; every removal is held 0.2 s meanwhile.
	set_in "$1/foreign" data.bin
	echo "the user's own" >"$r/foreign/mine.txt"
	(
		i=0
		until ls -a "$r/foreign" | grep -q '^\.data_2\.bin\..*\.clean$'; do
			sleep 0.01
			i=$((i + 1))
			[ $i -lt 2000 ] || exit 0
		done
		mv "$r/foreign/mine.txt" "$r/foreign/data_2.bin"
	) &
	step foreign_clean slowly unlinkat 200000 "$bin/bench_driver" clean 20971520 data.bin
	wait
	cat data_2.bin >"$out/foreign_kept" 2>&1 || true
	# A fill at work, slowed between each temporary's creation and its lock, beside cleans
	# run again and again in its directory: none of them takes or names its temporaries.
	mkdir "$1/live"
	cd "$1/live"
	cp "$share"/samples/1m.bin data.bin
	rm -f "$out/live_fill.rc" "$out/live_cleans.out"
	(
		until [ -s "$out/live_fill.rc" ]; do
			"$bin/bench_driver" clean 20971520 data.bin </dev/null >>"$out/live_cleans.out" 2>&1 ||
				true
		done
	) &
	step live_fill slowly flock 150000 "$bin/bench_driver" fill 20971520 data.bin
	wait
	# Copy 5 cut to 1000 bytes from the other side while every read takes 20 ms.
	set_in "$1/cut" data.bin
	(sleep 0.5 && truncate -s 1000 "$r/cut/data_5.bin") &
	step cut_check slowly pread64 20000 "$bin/bench_driver" check 20971520 data.bin
	wait
	# Two SIGINTs 10 ms apart 2.5 s into a removal of 200 copies of 64 KiB whose every read
	# takes 0.1 s, once some are removed: the removals stop within the half second, the
	# report whole.
	mkdir "$1/stop"
	cd "$1/stop"
	head -c 65536 "$share"/samples/1m.bin >data.bin
	"$bin/bench_driver" fill 13173228 data.bin </dev/null >/dev/null
	# In the foreground, as SIGINT is not ignored there; strace's pid through the file.
	rm -f "$out/pid"
	(
		until [ -s "$out/pid" ]; do sleep 0.01; done
		sleep 2.5
		tracer=$(cat "$out/pid")
		tool=$(cat "/proc/$tracer/task/$tracer/children")
		kill -INT "$tool"
		date +%s%N >"$out/stop_signalled"
		sleep 0.01
		kill -INT "$tool" 2>/dev/null || true
	) &
	step stop_clean sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$out/pid" \
		strace -f -qq -o /dev/null -e trace=pread64 -e inject=pread64:delay_enter=100000 \
		"$bin/bench_driver" clean 13173228 data.bin
	# It ended when its status was written, before the listing.
	date -r "$out/stop_clean.rc" +%s%N >"$out/stop_ended"
	wait
	ls -1a | sort >"$out/stop_clean.all"
	# The status line, on a terminal, counts removals.
	set_in "$1/status" data.bin
	script -qec "strace -f -qq -o /dev/null -e trace=pread64 -e inject=pread64:delay_enter=5000 \
		$bin/bench_driver clean 20971520 data.bin >$out/status_clean.out" \
		"$out/status_clean.tty" </dev/null >/dev/null 2>&1 || true
	cd /
}

mkdir -p "$t" "$s"
case $fs in
fat32 | exfat)
	type=$fs
	[ "$fs" = fat32 ] && type=vfat
	mount -t $type /dev/vda "$t"
	mount -t $type /dev/vdb "$s"
	;;
smb)
	ifconfig lo 127.0.0.1 up
	ifconfig eth0 10.0.2.15 netmask 255.255.255.0 up
	route add default gw 10.0.2.2
	for m in cmac ccm gcm aesni_intel; do modprobe $m; done
	# The small share without the client's cache: with it (cache=strict, the default),
	# writes to a full share fail only in writeback, and close reports nothing.
	mount -t cifs //10.0.2.2/t "$t" -o "$(cat $share/smb_options)"
	mount -t cifs //10.0.2.2/s "$s" -o "$(cat $share/smb_options),cache=none"
	;;
nfs) nfs_serve ;;
faulty)
	faulty
	exit 0
	;;
*) ;; # FUSE, mounted by the caller
esac
mount >"$out/mounts"
whole "$t"
caseless "$t"
full "$s"
interrupt "$t"
linked "$t"
[ -z "$r" ] || hostile "$t"
