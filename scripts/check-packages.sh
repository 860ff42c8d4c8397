#!/usr/bin/env bash
# Checks what the package workflows leave (package, linux-arm64-package, windows-package):
# the amd64 .deb passes lintian without an error, its tools pass hardening-check, it installs
# with dpkg, runs from PATH on a small sample, has every manual page where man finds them,
# and leaves no file once removed; the arm64 .deb has the right fields and passes lintian;
# each .rpm has the right fields and files, passes rpmlint, and its tools run after rpm2cpio;
# each tarball's tools are static and run in an empty chroot (the aarch64 ones through
# qemu-aarch64-static copied in); the zip, unpacked, runs the .exe files under Wine.  Needs
# root (dpkg, chroot); cleans up even when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deb=$(ls build/release/packages/sample-fill_*_amd64.deb)
deb_arm64=$(ls build/linux-arm64/packages/sample-fill_*_arm64.deb)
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
lintian --fail-on error "$deb_arm64"
for d in "$deb" "$deb_arm64"; do
	! lintian "$d" 2>/dev/null | grep hardening || fail "lintian: hardening tags for $d"
done
[ "$(dpkg-deb -f "$deb_arm64" Architecture)" = arm64 ] || fail "the arm64 .deb's Architecture"
depends=$(dpkg-deb -f "$deb_arm64" Depends)
case $depends in
*libc6*libstdc++6* | *libstdc++6*libc6*) ;;
*) fail "the arm64 .deb depends on: $depends" ;;
esac
case $depends in *cross* | *:*) fail "the arm64 .deb names cross packages: $depends" ;; esac

echo "== hardening-check"
# Debian 12's own start files carry no IBT property, so no binary here can show control-flow
# protection; every other check must pass.
mkdir "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
hardening-check --nocfprotection "$work"/deb/usr/bin/* || fail "hardening-check"

# rpm_check RPM ARCH: fields, files, rpmlint, and the tools run from the unpacked package
# (through RUN, the emulator for a foreign one).
rpm_check() {
	local rpm=$1 arch=$2 run=$3
	echo "== $(basename "$rpm")"
	[ "$(rpm -qp --qf '%{NAME} %{LICENSE} %{ARCH}' "$rpm")" = "sample-fill MIT $arch" ] ||
		fail "rpm fields: $(rpm -qp --qf '%{NAME} %{LICENSE} %{ARCH}' "$rpm")"
	local want="/usr/bin/sample_check
/usr/bin/sample_clean
/usr/bin/sample_fill
/usr/share/licenses/sample-fill
/usr/share/licenses/sample-fill/LICENSE
/usr/share/man/man1/sample_check.1.gz
/usr/share/man/man1/sample_clean.1.gz
/usr/share/man/man1/sample_fill.1.gz"
	[ "$(rpm -qlp "$rpm")" = "$want" ] || fail "rpm files: $(rpm -qlp "$rpm")"
	rpmlint -r packaging/sample-fill.rpmlintrc "$rpm" || fail "rpmlint $rpm"
	rm -rf "$work/rpm" && mkdir "$work/rpm"
	(cd "$work/rpm" && rpm2cpio "$root/$rpm" | cpio -idm --quiet)
	local out
	out=$($run "$work/rpm/usr/bin/sample_fill" </dev/null)
	[ "$out" = "want size = 5368709120" ] || fail "the rpm's sample_fill printed: $out"
}
rpm_check "$(ls build/release/packages/sample-fill-*.x86_64.rpm)" x86_64 ""
rpm_check "$(ls build/linux-arm64/packages/sample-fill-*.aarch64.rpm)" aarch64 \
	"qemu-aarch64-static"

# tarball_check TARBALL [EMULATOR]: static tools that make, check and remove a set in an
# empty chroot, with nothing but themselves, the sample and the emulator in it.
tarball_check() {
	local tarball=$1 emulator=${2:-}
	echo "== $(basename "$tarball")"
	local jail=$work/jail
	rm -rf "$jail" && mkdir -p "$jail/set"
	tar -xzf "$tarball" -C "$jail" --strip-components=1
	for f in sample_fill sample_check sample_clean README.md LICENSE man/sample_fill.1 \
		man/sample_check.1 man/sample_clean.1; do
		[ -f "$jail/$f" ] || fail "$(basename "$tarball") lacks $f"
	done
	for tool in sample_fill sample_check sample_clean; do
		file "$jail/$tool" | grep -q 'static-pie linked' || fail "$tool is not static: $(file "$jail/$tool")"
	done
	local run=""
	if [ -n "$emulator" ]; then
		cp "$emulator" "$jail/emulator"
		run=/emulator
	fi
	head -c $((16 << 20)) /dev/urandom >"$jail/set/s.bin"
	chroot "$jail" $run /sample_fill /set/s.bin </dev/null | tail -n 1 >"$work/tail.txt"
	[ "$(cat "$work/tail.txt")" = 'processing 319, size 5368709969 / 5368709120' ] ||
		fail "in the chroot, sample_fill ended: $(cat "$work/tail.txt")"
	[ "$(chroot "$jail" $run /sample_check /set/s.bin)" = 'checked 319 copies: 319 good, 0 missing, 0 damaged' ] ||
		fail "in the chroot, sample_check disagreed"
	[ "$(chroot "$jail" $run /sample_clean /set/s.bin)" = 'removed 319 copies, 0 absent, 0 kept' ] ||
		fail "in the chroot, sample_clean disagreed"
	rm -rf "$jail"
}
tarball_check "$(ls build/release/packages/sample-fill-*-linux-x86_64.tar.gz)"
tarball_check "$(ls build/linux-arm64/packages/sample-fill-*-linux-aarch64.tar.gz)" \
	/usr/bin/qemu-aarch64-static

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
for f in sample_check.exe sample_clean.exe README.md README-windows.txt LICENSE sample_fill.txt \
	sample_check.txt sample_clean.txt; do
	[ -f "$(dirname "$exe")/$f" ] || fail "the zip lacks $f"
done
# Notepad before Windows 10 1809 shows a text without CR as one line.
! grep -qv $'\r$' "$(dirname "$exe")/README-windows.txt" || fail "README-windows.txt has lines without CRLF"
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
