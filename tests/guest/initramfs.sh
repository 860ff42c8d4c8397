#!/usr/bin/env bash
# Makes the guest's initramfs: busybox-static with a link for each of its commands, the init
# script, util-linux's mount, dmsetup and the fsck tools, and the kernel modules the cases
# load with everything they depend on, out of the unpacked kernel package in $1 (version
# $2).  Writes the gzipped cpio archive to $3.
set -euo pipefail
kroot=$(cd "$1" && pwd) version=$2 out=$3
here=$(dirname "$0")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

mkdir -p "$root"/{bin,sbin,proc,sys,dev,tmp,mnt,etc}
# e2fsck learns from it whether the disk is mounted.
ln -s /proc/mounts "$root/etc/mtab"
cp /bin/busybox "$root/bin/busybox"
for applet in $(/bin/busybox --list); do
	[ "$applet" = busybox ] || ln -s busybox "$root/bin/$applet"
done
# The kernel asks for crypto modules through /sbin/modprobe.
ln -s ../bin/busybox "$root/sbin/modprobe"
# with_libs PROGRAM NAME: PROGRAM as /bin/NAME, with the libraries it loads.
with_libs() {
	local lib
	cp "$1" "$root/bin/$2"
	for lib in $(ldd "$1" | grep -o '/lib[^ ]*'); do
		mkdir -p "$root/$(dirname "$lib")"
		cp -L "$lib" "$root/$lib"
	done
}
# util-linux's mount, for NFSv4: busybox's mount takes host:/path for NFSv3 and can't pass
# the kernel's own options through.
with_libs /bin/mount mount.util
# device-mapper's table tool and the file systems' own checkers, for the power cuts and the
# failing disks.
for tool in dmsetup e2fsck fsck.vfat fsck.exfat; do
	with_libs "$(PATH=$PATH:/sbin:/usr/sbin command -v $tool)" $tool
done
cp "$here/init" "$root/init"
chmod 755 "$root/init"

# The modules, and the crypto ones cifs asks for by name once a share is mounted.
modules="virtio_pci virtio_blk virtio_net 9pnet_virtio 9p vfat exfat nls_cp437 nls_utf8
	nls_ascii cifs cmac ccm gcm aesni_intel sha512_generic md5 des_generic nfs nfsv4 nfsd
	ext4 scsi_debug sd_mod dm-mod dm-flakey"
moddir=lib/modules/$version
mkdir -p "$root/$moddir"
for m in $modules; do
	modprobe -d "$kroot" -S "$version" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
done | sort -u | while read -r path; do
	rel=${path#"$kroot"/}
	mkdir -p "$root/$(dirname "$rel")"
	cp "$path" "$root/$rel"
done
cp "$kroot/$moddir"/modules.{order,builtin,builtin.modinfo} "$root/$moddir/"
depmod -b "$root" "$version"
(cd "$root" && find . | /bin/busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$out.new"
mv "$out.new" "$out"
