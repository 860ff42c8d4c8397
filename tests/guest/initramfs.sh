#!/usr/bin/env bash
# Makes the guest's initramfs: busybox-static with a link for each of its commands, the init
# script, util-linux's mount, and the kernel modules the cases load with everything they depend on, out of the
# unpacked kernel package in $1 (version $2).  Writes the gzipped cpio archive to $3.
set -euo pipefail
kroot=$(cd "$1" && pwd) version=$2 out=$3
here=$(dirname "$0")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

mkdir -p "$root"/{bin,sbin,proc,sys,dev,tmp,mnt}
cp /bin/busybox "$root/bin/busybox"
for applet in $(/bin/busybox --list); do
	[ "$applet" = busybox ] || ln -s busybox "$root/bin/$applet"
done
# The kernel asks for crypto modules through /sbin/modprobe.
ln -s ../bin/busybox "$root/sbin/modprobe"
# util-linux's mount with its libraries, for NFSv4: busybox's mount takes host:/path for
# NFSv3 and can't pass the kernel's own options through.
cp /bin/mount "$root/bin/mount.util"
for lib in $(ldd /bin/mount | grep -o '/lib[^ ]*'); do
	mkdir -p "$root/$(dirname "$lib")"
	cp -L "$lib" "$root/$lib"
done
cp "$here/init" "$root/init"
chmod 755 "$root/init"

# The modules, and the crypto ones cifs asks for by name once a share is mounted.
modules="virtio_pci virtio_blk virtio_net 9pnet_virtio 9p vfat exfat nls_cp437 nls_utf8
	nls_ascii cifs cmac ccm gcm aesni_intel sha512_generic md5 des_generic nfs nfsv4 nfsd
	ext4 scsi_debug sd_mod"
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
