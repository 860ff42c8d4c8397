#!/usr/bin/env bash
# Installs the build in $1 into a temporary prefix and checks what lands there: the tools,
# runnable (through the emulator in the further arguments, for a cross build), and a manual
# page for each that groff renders without a single warning.
set -euo pipefail
build=$1
shift
emulator=("$@")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for tool in sample_fill sample_check sample_clean; do
	if [ ! -x "$prefix/bin/$tool" ]; then
		echo "missing: bin/$tool"
		status=1
	fi
	page=$prefix/share/man/man1/$tool.1.gz
	if [ ! -f "$page" ]; then
		echo "missing: share/man/man1/$tool.1.gz"
		status=1
		continue
	fi
	warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1)
	if [ -n "$warnings" ]; then
		printf '%s.1:\n%s\n' "$tool" "$warnings"
		status=1
	fi
done
out=$("${emulator[@]}" "$prefix/bin/sample_fill" </dev/null)
if [ "$out" != "want size = 5368709120" ]; then
	echo "installed sample_fill printed: $out"
	status=1
fi
[ $status -eq 0 ] && echo "installed and rendered cleanly"
exit $status
