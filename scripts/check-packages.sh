#!/usr/bin/env bash
# Checks what the package workflows leave (package, linux-arm64-package, linux-armhf-package,
# linux-i386-package, windows-package): the amd64 .deb passes lintian without an error, its
# tools pass hardening-check, it installs with dpkg, runs from PATH on a small sample, has
# every manual page where man finds them, and leaves no file once removed; the arm64, armhf
# and i386 .debs have the right fields, files and machine code, and pass lintian and
# hardening-check; each .rpm has the right fields and files, passes rpmlint, and its tools
# run after rpm2cpio; each tarball's tools are static and run in an empty chroot (the arm64
# and armhf ones through QEMU copied in, the i386 ones natively); the zip, unpacked, runs the
# .exe files under Wine; every relative link and picture in the README that the tarballs and
# the zip carry, and in the pages it links to, names a file inside the archive.  Needs root
# (dpkg, chroot); cleans up even when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deb=$(ls build/release/packages/sample-fill_*_amd64.deb)
deb_arm64=$(ls build/linux-arm64/packages/sample-fill_*_arm64.deb)
deb_armhf=$(ls build/linux-armhf/packages/sample-fill_*_armhf.deb)
deb_i386=$(ls build/linux-i386/packages/sample-fill_*_i386.deb)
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

# links_check DIR ARCHIVE: DIR, ARCHIVE unpacked, holds a README.md, and every relative link
# and picture of every Markdown file in it names a file inside DIR.
links_check() {
	local dir=$1 archive=$2 page target path
	[ -f "$dir/README.md" ] || fail "$archive lacks README.md"
	while IFS= read -r page; do
		while IFS= read -r target; do
			target=${target%%#*}
			case $target in '' | *://* | mailto:*) continue ;; esac
			path=$(realpath -m "$(dirname "$page")/$target")
			case $path in "$(realpath "$dir")"/*) ;; *) path= ;; esac
			[ -n "$path" ] && [ -e "$path" ] ||
				fail "$archive: ${page#"$dir"/} links to $target, which is not in it"
		done < <(grep -oE '\]\([^)]*\)|^\[[^]]*\]: *[^ ]+|src="[^"]*"' "$page" |
			sed -E 's/^\]\(//; s/\)$//; s/^\[[^]]*\]: *//; s/^src="//; s/"$//; s/ .*//')
	done < <(find "$dir" -name '*.md')
}

echo "== lintian"
for d in "$deb" "$deb_arm64" "$deb_armhf" "$deb_i386"; do
	lintian --fail-on error "$d"
	! lintian "$d" 2>/dev/null | grep hardening || fail "lintian: hardening tags for $d"
done

# foreign_deb_check DEB ARCH MACHINE: a cross-built .deb's fields, its files, and tools of
# the machine (as file names it) that its Architecture says.
foreign_deb_check() {
	local deb=$1 arch=$2 machine=$3
	echo "== $(basename "$deb")"
	[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "the $arch .deb's Architecture"
	local depends
	depends=$(dpkg-deb -f "$deb" Depends)
	case $depends in
	*libc6*libstdc++6* | *libstdc++6*libc6*) ;;
	*) fail "the $arch .deb depends on: $depends" ;;
	esac
	case $depends in *cross* | *:*) fail "the $arch .deb names cross packages: $depends" ;; esac
	local want="./usr/bin/sample_check
./usr/bin/sample_clean
./usr/bin/sample_fill
./usr/share/doc/sample-fill/changelog.gz
./usr/share/doc/sample-fill/copyright
./usr/share/man/man1/sample_check.1.gz
./usr/share/man/man1/sample_clean.1.gz
./usr/share/man/man1/sample_fill.1.gz"
	local files
	files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
	[ "$files" = "$want" ] || fail "the $arch .deb holds: $files"
	mkdir "$work/deb-$arch"
	dpkg-deb -x "$deb" "$work/deb-$arch"
	for tool in sample_fill sample_check sample_clean; do
		file "$work/deb-$arch/usr/bin/$tool" | grep -q "$machine" ||
			fail "the $arch .deb's $tool: $(file "$work/deb-$arch/usr/bin/$tool")"
	done
}
foreign_deb_check "$deb_arm64" arm64 'ARM aarch64'
foreign_deb_check "$deb_armhf" armhf 'ARM, EABI5'
foreign_deb_check "$deb_i386" i386 'Intel 80386'

echo "== hardening-check"
# Debian 12's own start files carry no IBT property, so no binary here can show control-flow
# protection; every other check must pass.
mkdir "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
hardening-check --nocfprotection "$work"/deb/usr/bin/* || fail "hardening-check"
# This objdump can't read armhf's code: hardening-check calls its stack clash protection
# unknown (which passes), and objdump says why on standard error.
hardening-check --nocfprotection "$work"/deb-*/usr/bin/* 2>/dev/null ||
	fail "hardening-check of the cross-built tools"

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
	# The rpm's changelog is made from CHANGELOG.
	rpm -qp --changelog "$rpm" | grep -qF -- "- $(sed -n 's/^  \* //p' CHANGELOG | head -n 1)" ||
		fail "the rpm's changelog: $(rpm -qp --changelog "$rpm" | head -n 3)"
	rm -rf "$work/rpm" && mkdir "$work/rpm"
	(cd "$work/rpm" && rpm2cpio "$root/$rpm" | cpio -idm --quiet)
	local out
	out=$($run "$work/rpm/usr/bin/sample_fill" </dev/null)
	[ "$out" = "want size = 5368709120" ] || fail "the rpm's sample_fill printed: $out"
}
rpm_check "$(ls build/release/packages/sample-fill-*.x86_64.rpm)" x86_64 ""
rpm_check "$(ls build/linux-arm64/packages/sample-fill-*.aarch64.rpm)" aarch64 \
	"qemu-aarch64-static"

# tarball_check TARBALL LINK MIB [EMULATOR]: static tools (LINK: static-pie, or static
# where the C library has no static-pie start file) that make, check and remove the set of a
# MIB MiB sample in an empty chroot, with nothing but themselves, the sample and the emulator
# in it.
tarball_check() {
	local tarball=$1 link=$2 mib=$3 emulator=${4:-}
	local copies size
	case $mib in
	16) copies=319 size=5368709969 ;;
	1) copies=5119 size=5368728489 ;;
	esac
	echo "== $(basename "$tarball")"
	local jail=$work/jail
	rm -rf "$jail" && mkdir -p "$jail/set"
	tar -xzf "$tarball" -C "$jail" --strip-components=1
	for f in sample_fill sample_check sample_clean README.md LICENSE CHANGELOG man/sample_fill.1 \
		man/sample_check.1 man/sample_clean.1; do
		[ -f "$jail/$f" ] || fail "$(basename "$tarball") lacks $f"
	done
	links_check "$jail" "$(basename "$tarball")"
	for tool in sample_fill sample_check sample_clean; do
		local kind='static-pie linked'
		[ "$link" = static-pie ] || kind='statically linked'
		file "$jail/$tool" | grep -q "$kind" || fail "$tool is not $link: $(file "$jail/$tool")"
	done
	local run=""
	if [ -n "$emulator" ]; then
		cp "$emulator" "$jail/emulator"
		run=/emulator
	fi
	head -c $((mib << 20)) /dev/urandom >"$jail/set/s.bin"
	chroot "$jail" $run /sample_fill /set/s.bin </dev/null | tail -n 1 >"$work/tail.txt"
	[ "$(cat "$work/tail.txt")" = "processing $copies, size $size / 5368709120" ] ||
		fail "in the chroot, sample_fill ended: $(cat "$work/tail.txt")"
	local good="checked $copies copies: $copies good, 0 missing, 0 damaged"
	[ "$(chroot "$jail" $run /sample_check /set/s.bin)" = "$good" ] ||
		fail "in the chroot, sample_check disagreed"
	local removed="removed $copies copies, 0 absent, 0 kept"
	[ "$(chroot "$jail" $run /sample_clean /set/s.bin)" = "$removed" ] ||
		fail "in the chroot, sample_clean disagreed"
	rm -rf "$jail"
}
tarball_check "$(ls build/release/packages/sample-fill-*-linux-x86_64.tar.gz)" static-pie 16
tarball_check "$(ls build/linux-arm64/packages/sample-fill-*-linux-aarch64.tar.gz)" static-pie 16 \
	/usr/bin/qemu-aarch64-static
tarball_check "$(ls build/linux-armhf/packages/sample-fill-*-linux-armhf.tar.gz)" static 1 \
	/usr/bin/qemu-arm-static
tarball_check "$(ls build/linux-i386/packages/sample-fill-*-linux-i686.tar.gz)" static-pie 1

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
for f in sample_check.exe sample_clean.exe README.md README-windows.txt LICENSE CHANGELOG \
	sample_fill.txt sample_check.txt sample_clean.txt; do
	[ -f "$(dirname "$exe")/$f" ] || fail "the zip lacks $f"
done
links_check "$(dirname "$exe")" "$(basename "$zip")"
# Notepad before Windows 10 1809 shows a text without CR as one line.
! grep -qv $'\r$' "$(dirname "$exe")/README-windows.txt" || fail "README-windows.txt has lines without CRLF"
# The prefix made and one server kept up before the tools run, as the Windows tests do. Left
# to the tools, the first one made the prefix in passing and each started or reused a server
# that ends a few seconds after its last client; once, sample_clean.exe met one going down
# ("wine client error:0: recvmsg: Connection reset by peer") and printed nothing.
bash tests/wine_server.sh start /usr/lib/wine/wineserver64 /usr/lib/wine/wine64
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
