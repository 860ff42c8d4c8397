#!/usr/bin/env bash
# Checks what `cmake --workflow --preset package` and `--preset windows-package` leave: the
# .deb passes lintian without an error, installs with dpkg, runs from PATH on a small sample,
# has every manual page where man finds them, and leaves no file once removed; the zip,
# unpacked, runs sample_fill.exe under Wine.  Needs root (dpkg); cleans up even when a check
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deb=$(ls build/release/packages/sample-fill_*_amd64.deb)
zip=$(ls build/windows/packages/sample-fill-*-windows-x86_64.zip)
work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all
cleanup() {
	if dpkg -s sample-fill >/dev/null 2>&1; then dpkg -r sample-fill >/dev/null; fi
	/usr/lib/wine/wineserver64 -k 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT

# A 64 MiB sample makes 79 copies; the run's last line and the check's verdict show it whole.
last='processing 79, size 5368709269 / 5368709120'
verdict='checked 79 copies: 79 good, 0 missing, 0 damaged'
cleaned='removed 79 copies, 0 absent, 0 kept'
head -c $((64 << 20)) /dev/urandom >"$work/s.bin"
fail() {
	echo "FAIL: $*"
	exit 1
}

echo "== lintian"
lintian --fail-on error "$deb"

echo "== dpkg -i"
dpkg -i "$deb" >/dev/null
[ "$(command -v sample_fill)" = /usr/bin/sample_fill ] || fail "sample_fill is not on PATH"
(cd "$work" && sample_fill s.bin </dev/null >fill.txt) || fail "sample_fill failed"
[ "$(tail -n 1 "$work/fill.txt")" = "$last" ] || fail "sample_fill ended: $(tail -n 1 "$work/fill.txt")"
(cd "$work" && sample_check s.bin >check.txt) || fail "sample_check: $(cat "$work/check.txt")"
[ "$(cat "$work/check.txt")" = "$verdict" ] || fail "sample_check printed: $(cat "$work/check.txt")"
(cd "$work" && sample_clean s.bin >clean.txt) || fail "sample_clean: $(cat "$work/clean.txt")"
[ "$(cat "$work/clean.txt")" = "$cleaned" ] || fail "sample_clean printed: $(cat "$work/clean.txt")"
[ -f "$work/s.bin" ] && [ ! -e "$work/s_1.bin" ] || fail "sample_clean left the wrong files"
for page in sample_fill sample_check sample_clean; do
	found=$(man -w "$page") || fail "man -w $page found nothing"
	[ "$found" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page: $found"
done

echo "== dpkg -r"
files=$(dpkg -L sample-fill)
dpkg -r sample-fill >/dev/null
for f in $files; do
	case $f in
	/usr | /usr/bin | /usr/share | /usr/share/doc | /usr/share/man | /usr/share/man/man1) ;;
	*) [ ! -e "$f" ] || fail "left after removal: $f" ;;
	esac
done

echo "== the zip under Wine"
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$root/$zip")
exe=$(ls "$work"/zip/*/sample_fill.exe)
for f in sample_check.exe sample_clean.exe README.md LICENSE sample_fill.txt sample_check.txt \
	sample_clean.txt; do
	[ -f "$(dirname "$exe")/$f" ] || fail "the zip lacks $f"
done
(cd "$work" && /usr/lib/wine/wine64 "$exe" s.bin </dev/null >fill.txt) || fail "sample_fill.exe failed"
[ "$(tail -n 1 "$work/fill.txt" | tr -d '\r')" = "$last" ] ||
	fail "sample_fill.exe ended: $(tail -n 1 "$work/fill.txt")"
(cd "$work" && /usr/lib/wine/wine64 "$(dirname "$exe")/sample_check.exe" s.bin >check.txt) ||
	fail "sample_check.exe: $(cat "$work/check.txt")"
[ "$(tr -d '\r' <"$work/check.txt")" = "$verdict" ] || fail "sample_check.exe printed: $(cat "$work/check.txt")"
(cd "$work" && /usr/lib/wine/wine64 "$(dirname "$exe")/sample_clean.exe" s.bin >clean.txt) ||
	fail "sample_clean.exe: $(cat "$work/clean.txt")"
[ "$(tr -d '\r' <"$work/clean.txt")" = "$cleaned" ] || fail "sample_clean.exe printed: $(cat "$work/clean.txt")"
echo "packages checked"
