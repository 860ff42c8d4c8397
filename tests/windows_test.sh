#!/usr/bin/env bash
# The Windows executables end to end under Wine: usage FILL_EXE CHECK_EXE CLEAN_EXE WINE64, with
# WINEPREFIX set.  What the in-process tests can't see: the lines as the console gets them
# (CRLF), exit statuses, the UTF-8 manifest, paths with backslashes, devices and
# directories as samples, and Ctrl-C, which Wine delivers for SIGINT.
set -u
fill=$1 check=$2 clean=$3 wine=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

# expect NAME STATUS WANTED_OUTPUT COMMAND...: runs COMMAND with no input and compares.
expect() {
	local name=$1 status=$2 want=$3
	shift 3
	local got rc
	"$@" </dev/null >out.txt
	rc=$?
	got=$(od -An -c out.txt)
	local wanted
	wanted=$(printf '%b' "$want" | od -An -c)
	if [ "$rc" != "$status" ] || [ "$got" != "$wanted" ]; then
		echo "FAIL $name: status $rc (want $status)"
		echo " got:  $got"
		echo " want: $wanted"
		failures=$((failures + 1))
	else
		echo "ok   $name"
	fi
}

expect "no argument" 0 'want size = 5368709120\r\n' "$wine" "$fill"
expect "NUL as sample" 1 'error : cannot use NUL: not a regular file\r\n' "$wine" "$fill" NUL
mkdir dir
expect "directory as sample" 1 'error : cannot use dir: not a regular file\r\n' \
	"$wine" "$fill" dir
expect "check: NUL" 2 'error : cannot use NUL: not a regular file\r\n' "$wine" "$check" NUL
truncate -s 3G big.bin
expect "3 GiB sample, measured in 64 bits" 1 \
	'error : cannot use big.bin: 3221225472 bytes, samples must be under 2 GiB\r\n' \
	"$wine" "$fill" big.bin
expect "missing sample" 1 \
	'sample file size = 0\r\nerror : cannot open none.bin: No such file or directory\r\n' \
	"$wine" "$fill" none.bin

# A name outside any ANSI code page, beside its first copy: a 200 MiB sample makes 25.
name='données-測試'
truncate -s 200M "$name.bin"
{ cat "$name.bin"; printf 1; } >"${name}_1.bin"
expect "UTF-8 names" 1 \
	"missing ${name}_2.bin to ${name}_25.bin (24 copies)\r\nchecked 25 copies: 1 good, 24 missing, 0 damaged\r\n" \
	"$wine" "$check" "$name.bin"
mkdir sub
truncate -s 200M sub/x.bin
expect "backslash path" 1 \
	'missing sub\\x_1.bin to sub\\x_25.bin (25 copies)\r\nchecked 25 copies: 0 good, 25 missing, 0 damaged\r\n' \
	"$wine" "$check" 'sub\x.bin'

# sample_clean: a copy restored in capitals is still the copy, a file of another size is not.
truncate -s 200M c.bin
{ cat c.bin; printf 1; } >C_1.BIN
printf 'mine\n' >c_2.bin
expect "clean: caseless names, a foreign file kept" 1 \
	'kept c_2.bin: 5 bytes, a copy has 209715201\r\nremoved 1 copies, 23 absent, 1 kept\r\n' \
	"$wine" "$clean" c.bin
[ ! -e C_1.BIN ] && [ -f c_2.bin ] && [ -f c.bin ] || {
	echo "FAIL clean removed the wrong files: $(ls)"
	failures=$((failures + 1))
}
expect "clean: usage" 2 "error : no SAMPLE given\\r\\nTry 'sample_clean --help'.\\r\\n" \
	"$wine" "$clean"
expect "fill: version, at once" 0 'sample_fill 1.0\r\n' "$wine" "$fill" --version

# Ctrl-C while copies of a 64 MiB sample holding CR, LF and Ctrl-Z are written: the copy
# being written is finished, the run stops with the line, and the tool ends as Ctrl-C ends
# a console program (0xC000013A, of which a Linux parent sees the low byte, 58).
{ printf 'a\r\nb\032c\n'; head -c $((64 << 20)) /dev/urandom; } >s.bin
"$wine" "$fill" s.bin </dev/null >report.txt &
runner=$!
for _ in $(seq 1 200); do
	grep -q '^processing 2,' report.txt 2>/dev/null && break
	sleep 0.05
done
pkill -INT -f 'sample_fill.exe s.bin'
wait "$runner"
rc=$?
last=$(grep -c '^processing' report.txt)
if [ "$rc" = 58 ] && [ "$(tail -n 1 report.txt | od -An -c)" = "$(printf 'error : interrupted by SIGINT\r\n' | od -An -c)" ] &&
	[ "$last" -ge 2 ] && [ ! -e "s_$((last + 1)).bin" ]; then
	echo "ok   Ctrl-C stops after the copy ($last copies)"
else
	echo "FAIL Ctrl-C: status $rc, $last copies, report ends: $(tail -n 2 report.txt)"
	failures=$((failures + 1))
fi
for i in $(seq 1 "$last"); do
	if ! { cat s.bin; printf %d "$i"; } | cmp -s - "s_$i.bin"; then
		echo "FAIL copy $i is not the sample's bytes and its index"
		failures=$((failures + 1))
	fi
done

echo "$failures failures"
[ "$failures" -eq 0 ]
