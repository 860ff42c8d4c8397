#!/usr/bin/env bash
# Installs what building and testing sample_fill needs on Debian 12, skipping what is there:
# groff renders the manual pages in a test, and the mkfs tools make the file systems that the
# out-of-space and interrupt tests fill; MinGW-w64 and Wine build and test the Windows
# executables; the rest builds and checks the packages.
set -euo pipefail

need=()
for cmd in cmake g++ make; do
	command -v "$cmd" >/dev/null || need+=("$cmd")
done
dpkg -s libgtest-dev >/dev/null 2>&1 || need+=(libgtest-dev)
command -v groff >/dev/null || need+=(groff-base)
command -v mkfs.ext4 >/dev/null || need+=(e2fsprogs)
command -v mkfs.xfs >/dev/null || need+=(xfsprogs)
command -v mkfs.btrfs >/dev/null || need+=(btrfs-progs)
# The Windows build: MinGW-w64 and Wine to run its tests.
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
# The packages: dpkg-shlibdeps computes the .deb's Depends, lintian and man check it.
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v lintian >/dev/null || need+=(lintian)
command -v man >/dev/null || need+=(man-db)
[ ${#need[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${need[@]}"
