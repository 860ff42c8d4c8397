#!/usr/bin/env bash
# Checks the tarball the macos-package workflow leaves, as far as Linux can see a Mach-O file:
# it holds the three tools, their manual pages, the licence and the README; each tool is
# universal (x86_64 and arm64), its arm64 slice carries a valid ad-hoc signature (Apple
# silicon runs nothing unsigned), both slices are PIE, call the stack protector, ask for
# macOS 11.0 at most (minos) and load no library outside /usr/lib.  Nothing here runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
tarball=$(ls build/macos/packages/sample-fill-*-macos-universal.tar.gz)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
	echo "FAIL: $*"
	exit 1
}

echo "== $(basename "$tarball"): $(stat -c %s "$tarball") bytes"
tar -xzf "$tarball" -C "$work" --strip-components=1
for f in sample_fill sample_check sample_clean README.txt LICENSE man/sample_fill.1 \
	man/sample_check.1 man/sample_clean.1; do
	[ -f "$work/$f" ] || fail "the tarball lacks $f"
done

for tool in sample_fill sample_check sample_clean; do
	bin=$work/$tool
	[ -x "$bin" ] || fail "$tool is not executable"
	archs=$(llvm-lipo-14 -archs "$bin" | xargs)
	[ "$archs" = "x86_64 arm64" ] || fail "$tool holds: $archs"
	llvm-lipo-14 "$bin" -verify_arch x86_64 arm64 || fail "$tool: llvm-lipo-14 -verify_arch"
	headers=$(llvm-objdump-14 --macho --arch=all --private-headers "$bin")
	[ "$(grep -c ' EXECUTE .* PIE' <<<"$headers")" = 2 ] || fail "$tool: not PIE in both slices"
	llvm-nm-14 -u --arch=all "$bin" | grep -c '^___stack_chk_fail$' | grep -qx 2 ||
		fail "$tool: no stack protector in both slices"
	minos=$(awk '$1 == "minos" { print $2 }' <<<"$headers" | tr '\n' ' ')
	sdk=$(awk '$1 == "sdk" { print $2 }' <<<"$headers" | tr '\n' ' ')
	[ "$(wc -w <<<"$minos")" = 2 ] || fail "$tool: LC_BUILD_VERSION in $(wc -w <<<"$minos") slices"
	for v in $minos; do
		[ "$(printf '%s\n' "$v" 11.0 | sort -V | tail -n 1)" = 11.0 ] ||
			fail "$tool needs macOS $v"
	done
	libs=$(llvm-objdump-14 --macho --arch=all --dylibs-used "$bin" | awk '/^\t/ { print $1 }' |
		sort -u)
	[ -n "$libs" ] || fail "$tool: no library listed"
	! grep -v '^/usr/lib/' <<<"$libs" || fail "$tool loads a library outside /usr/lib"
	echo "$tool: $(stat -c %s "$bin") bytes, $archs, PIE, stack protector," \
		"minos ${minos% }, sdk ${sdk% }, loads $(paste -sd ' ' <<<"$libs")"
	(cd "$work" && python3 "$OLDPWD/scripts/check-macho-signature.py" "$tool") ||
		fail "$tool: the arm64 signature"
done
echo "macOS tarball checked"
