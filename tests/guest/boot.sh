# shellcheck shell=bash
# What guest_test.sh and durable_test.sh share: the kernel and initramfs in a cache, and the
# QEMU command that boots them with a share of the host's.  Sourced after common.sh.

# guest_kernel CACHE: sets version and initrd to Debian's own kernel and an initramfs for it,
# kept in CACHE so that a rerun fetches nothing; skips, saying why, where QEMU,
# busybox-static, the tools the initramfs holds or the kernel can't be had.  Sets guest_cache
# to CACHE's absolute path.
guest_kernel() {
	local cache tool package
	command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (Debian: qemu-system-x86)"
	dpkg -s busybox-static >/dev/null 2>&1 || skip "no busybox-static for the guest's initramfs"
	command -v depmod >/dev/null || skip "no depmod (Debian: kmod)"
	for tool in dmsetup:dmsetup e2fsck:e2fsprogs fsck.vfat:dosfstools fsck.exfat:exfatprogs; do
		PATH=$PATH:/sbin:/usr/sbin command -v "${tool%:*}" >/dev/null ||
			skip "no ${tool%:*} for the guest's initramfs (Debian: ${tool#*:})"
	done
	mkdir -p "$1"
	cache=$(cd "$1" && pwd) # QEMU and smbd take paths from their own directories
	exec 9>"$cache/lock"
	flock 9
	# The kernel: the one linux-image-amd64 names, fetched and unpacked once, not installed.
	if [ ! -f "$cache/version" ]; then
		package=$(apt-cache depends linux-image-amd64 2>/dev/null |
			awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }')
		[ -n "$package" ] || skip "apt-cache names no kernel for linux-image-amd64"
		rm -rf "$cache/kernel" "$cache"/*.deb
		(cd "$cache" && apt-get download -q "$package") >"$cache/fetch.log" 2>&1 ||
			skip "cannot fetch $package: $(tail -1 "$cache/fetch.log")"
		dpkg-deb -x "$cache/$package"_*.deb "$cache/kernel"
		depmod -b "$cache/kernel" "${package#linux-image-}"
		echo "${package#linux-image-}" >"$cache/version"
	fi
	version=$(cat "$cache/version")
	initrd=$cache/initramfs.gz
	local here
	here=$(dirname "${BASH_SOURCE[0]}")
	if [ ! -f "$initrd" ] || [ "$here/init" -nt "$initrd" ] || [ "$here/initramfs.sh" -nt "$initrd" ]; then
		bash "$here/initramfs.sh" "$cache/kernel" "$version" "$initrd"
	fi
	flock -u 9
	guest_cache=$cache
}

# boot_guest SHARE SERIAL_LOG SECONDS MEMORY_MIB QEMU_ARGS...: boots the guest with SHARE as
# its /host, its serial console in SERIAL_LOG, for at most SECONDS.  Its init runs
# SHARE/cases.sh and powers off; a case script that cuts the power ends the boot too (QEMU
# runs with -no-reboot).
boot_guest() {
	local share=$1 log=$2 seconds=$3 memory=$4
	shift 4
	timeout "$seconds" qemu-system-x86_64 -machine q35 -cpu max -smp 2 -m "$memory" \
		-nographic -no-reboot \
		-kernel "$guest_cache/kernel/boot/vmlinuz-$version" -initrd "$initrd" \
		-append "console=ttyS0 quiet panic=-1" \
		-virtfs "local,path=$share,mount_tag=host,security_model=passthrough,id=host" \
		"$@" </dev/null >"$log" 2>&1 || true
}
