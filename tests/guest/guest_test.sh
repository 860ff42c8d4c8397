#!/usr/bin/env bash
# Runs the tools on one file system in a QEMU guest booted from Debian's own kernel, whose
# drivers this machine's kernel may lack: fat32 and exfat (images made here), smb (a Samba
# server of this script's own on the host), nfs (the guest's own NFSv4 server over loopback)
# or faulty (a disk whose reads fail in one range).  The static tools, the samples and
# cases.sh reach the guest over 9p; the guest writes each step's report there and this
# script judges it.  The kernel package and the initramfs are kept in CACHE, so that a rerun
# fetches nothing.  Exits 77, saying why, where QEMU, busybox-static or the kernel can't be had.
# usage: guest_test.sh FS CACHE STATIC_TOOLS_DIR BENCH_DRIVER
set -euo pipefail
fs=$1 cache=$2 tools=$3 driver=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/boot.sh"
guest_kernel "$cache"
cache=$guest_cache

work=$(mktemp -d "$cache/run-$fs.XXXXXX")
smbd_pid=""
cleanup() {
	[ -z "$smbd_pid" ] || kill "$smbd_pid" 2>/dev/null || true
	mountpoint -q "$work/smb/s" 2>/dev/null && umount "$work/smb/s"
	rm -rf "$work"
}
trap cleanup EXIT
share=$work/share
qemu_args=(-nic none)
disk() { qemu_args+=(-drive "file=$1,if=virtio,format=raw,cache=unsafe"); }
# A set of 64 MiB copies on FAT32 (1 GiB of them), small ones elsewhere: the guest writes
# about 40 MB/s to its disk and much less over its network.  The whole 5 GiB on FAT32 took
# 134 s of the label's 428 s on two cores, and the real tools' own total is met by the full
# disk's and SIGINT's cases.
total=67108864
[ "$fs" != fat32 ] || total=$((1 << 30))
make_share "$share" "$fs" "$total" "$tools" "$driver"
case $fs in
fat32)
	truncate -s 2G "$work/t.img" && mkfs.vfat -F 32 "$work/t.img" >/dev/null
	truncate -s 40M "$work/s.img" && mkfs.vfat -F 32 -s 1 "$work/s.img" >/dev/null
	disk "$work/t.img" && disk "$work/s.img"
	;;
exfat)
	truncate -s 1G "$work/t.img" && mkfs.exfat "$work/t.img" >/dev/null
	truncate -s 16M "$work/s.img" && mkfs.exfat "$work/s.img" >/dev/null
	disk "$work/t.img" && disk "$work/s.img"
	;;
smb)
	command -v smbd >/dev/null || skip "no smbd (Debian: samba)"
	smb=$work/smb
	mkdir -p "$smb"/{t,s,private,lock,state,cache,run}
	port=$((20000 + RANDOM % 20000))
	sed -e "s|@DIR@|$smb|g" -e "s|@PORT@|$port|g" "$here/smb.conf.in" >"$smb/smb.conf"
	mount -t tmpfs -o size=16m tmpfs "$smb/s" 2>/dev/null ||
		skip "cannot mount a small tmpfs for the share that fills up (needs root)"
	password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
	printf '%s\n%s\n' "$password" "$password" | smbpasswd -c "$smb/smb.conf" -s -a root >/dev/null
	# In a session of its own: smbd signals its whole process group as it ends.
	setsid smbd --configfile="$smb/smb.conf" -F --no-process-group </dev/null >"$smb/smbd.out" 2>&1 &
	smbd_pid=$!
	echo "port=$port,username=root,password=$password,vers=3.0" >"$share/smb_options"
	qemu_args=(-netdev user,id=n0 -device virtio-net-pci,netdev=n0,romfile=)
	;;
nfs)
	truncate -s 1G "$work/t.img" && mkfs.ext4 -q -F "$work/t.img"
	disk "$work/t.img"
	;;
faulty) ;;
*)
	echo "usage: $0 fat32|exfat|smb|nfs|faulty CACHE STATIC_TOOLS_DIR BENCH_DRIVER" >&2
	exit 2
	;;
esac
started=$(date +%s)
boot_guest "$share" "$work/serial.log" 840 2048 "${qemu_args[@]}"
echo "guest: $(($(date +%s) - started)) s"
if ! grep -q '^cases ended: 0$' "$share/out/console" 2>/dev/null; then
	echo "the guest did not finish its cases:"
	tail -30 "$share/out/console" 2>/dev/null || tail -30 "$work/serial.log"
	exit 1
fi

case $fs in
fat32 | exfat | smb) judge yes ;;
nfs) judge no ;;
faulty) judge_faulty ;;
esac
verdict
