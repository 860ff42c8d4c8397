#!/usr/bin/env bash
# Runs cases.sh's cases, the hostile ones among them, on the host on a FUSE file system: exfat-fuse or ntfs-3g on image
# files, ntfs-3g-nocase (lowntfs-3g with ignore_case), or sshfs to an sshd of this script's
# own on a high port of 127.0.0.1, with its own host and user keys.  Each kind is mounted
# twice: a large one for the sets, a small one that fills up.  Exits 77, saying why, without
# root, /dev/fuse or the kind's package.
# usage: fuse_test.sh KIND SCRATCH TOOLS_DIR BENCH_DRIVER
set -euo pipefail
kind=$1 scratch=$2 tools=$3 driver=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

[ "$(id -u)" = 0 ] || skip "mounting needs root"
[ -c /dev/fuse ] || skip "no /dev/fuse"
need() { command -v "$1" >/dev/null || skip "no $1 (Debian: $2)"; }

mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
work=$(mktemp -d "$scratch/$kind.XXXXXX")
sshd_pid="" loops=()
cleanup() {
	local m
	for m in "$work/t" "$work/s"; do
		! mountpoint -q "$m" || umount "$m" || umount -l "$m"
	done
	for m in "${loops[@]}"; do losetup -d "$m"; done
	[ -z "$sshd_pid" ] || kill "$sshd_pid" 2>/dev/null || true
	! mountpoint -q "$work/remote/s" || umount "$work/remote/s"
	rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/t" "$work/s"

# image SIZE NAME MKFS...: a file system of SIZE in the image NAME.
image() {
	truncate -s "$1" "$work/$2.img"
	"${@:3}" "$work/$2.img" >/dev/null 2>&1
}
case $kind in
exfat-fuse)
	need mount.exfat-fuse exfat-fuse
	need mkfs.exfat exfatprogs
	image 1G t mkfs.exfat && image 16M s mkfs.exfat
	# As root, exfat-fuse wants a block device.
	for m in t s; do
		loop=$(losetup -f --show "$work/$m.img") || skip "no loop device"
		loops+=("$loop")
		mount.exfat-fuse "$loop" "$work/$m" >/dev/null
	done
	;;
ntfs-3g | ntfs-3g-nocase)
	need ntfs-3g ntfs-3g
	image 1G t mkntfs -F -Q -q && image 16M s mkntfs -F -Q -q
	ntfs=ntfs-3g options=()
	if [ "$kind" = ntfs-3g-nocase ]; then
		ntfs=lowntfs-3g options=(-o ignore_case)
	fi
	"$ntfs" "${options[@]}" "$work/t.img" "$work/t"
	"$ntfs" "${options[@]}" "$work/s.img" "$work/s"
	;;
sshfs)
	need sshfs sshfs
	need /usr/sbin/sshd openssh-server
	ssh=$work/ssh
	mkdir -p "$ssh" "$work/remote/t" "$work/remote/s" /run/sshd
	mount -t tmpfs -o size=16m tmpfs "$work/remote/s"
	ssh-keygen -q -t ed25519 -N '' -f "$ssh/host_key"
	ssh-keygen -q -t ed25519 -N '' -f "$ssh/user_key"
	cp "$ssh/user_key.pub" "$ssh/authorized_keys"
	port=$((20000 + RANDOM % 20000))
	cat >"$ssh/sshd_config" <<-END
		ListenAddress 127.0.0.1
		Port $port
		HostKey $ssh/host_key
		AuthorizedKeysFile $ssh/authorized_keys
		PidFile none
		PasswordAuthentication no
		KbdInteractiveAuthentication no
		PermitRootLogin prohibit-password
		StrictModes no
		Subsystem sftp internal-sftp
	END
	/usr/sbin/sshd -f "$ssh/sshd_config" -D -e 2>"$ssh/sshd.log" &
	sshd_pid=$!
	options=port=$port,IdentityFile=$ssh/user_key,StrictHostKeyChecking=no
	options+=,UserKnownHostsFile=/dev/null,BatchMode=yes,LogLevel=ERROR
	for m in t s; do
		tries=0
		until sshfs -o "$options" "root@127.0.0.1:$work/remote/$m" "$work/$m"; do
			tries=$((tries + 1))
			[ $tries -lt 50 ] || { cat "$ssh/sshd.log"; exit 1; }
			sleep 0.1
		done
	done
	;;
*)
	echo "usage: $0 exfat-fuse|ntfs-3g|ntfs-3g-nocase|sshfs SCRATCH TOOLS_DIR BENCH_DRIVER" >&2
	exit 2
	;;
esac

share=$work/share
make_share "$share" "$kind" 67108864 "$tools" "$driver"
started=$(date +%s)
# Where another process sees the directory under test: on the server, for sshfs.
other=$work/t
[ "$kind" != sshfs ] || other=$work/remote/t
LC_ALL=C sh "$share/cases.sh" "$share" "$work/t" "$work/s" "$other" >"$share/out/console" 2>&1 || {
	echo "the cases did not finish:"
	tail -30 "$share/out/console"
	exit 1
}
echo "cases: $(($(date +%s) - started)) s"
fs=$kind
case $kind in
exfat-fuse | ntfs-3g-nocase) judge yes ;;
*) judge no ;;
esac
# Names count UTF-16 units where the tools can tell: FUSE on a block device (exfat-fuse);
# ntfs-3g here works on an image file, so it counts bytes.
case $kind in
exfat-fuse) judge_hostile yes yes ;;
ntfs-3g-nocase) judge_hostile yes no ;;
sshfs) judge_hostile no no cached ;;
*) judge_hostile no no ;;
esac
verdict
