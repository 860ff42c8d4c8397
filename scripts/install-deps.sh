#!/usr/bin/env bash
# Installs what building and testing sample_fill needs (groff renders the manual pages in a
# test) on Debian 12, skipping what is there.
set -euo pipefail

need=()
for cmd in cmake g++ make; do
	command -v "$cmd" >/dev/null || need+=("$cmd")
done
dpkg -s libgtest-dev >/dev/null 2>&1 || need+=(libgtest-dev)
command -v groff >/dev/null || need+=(groff-base)
[ ${#need[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${need[@]}"
