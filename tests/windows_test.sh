#!/usr/bin/env bash
# The Windows executables end to end under Wine: usage FILL_EXE CHECK_EXE CLEAN_EXE WINE64
# HOLD_EXE, with WINEPREFIX set.  What the in-process tests can't see: the lines as a
# redirected report and as a console get them, exit statuses, the manifest, paths as a user
# types them (backslashes, trailing dots, \\?\, past 260 characters), devices and
# directories as samples, a file that another process holds, and Ctrl-C, which Wine delivers
# for SIGINT.
set -u
fill=$1 check=$2 clean=$3 wine=$4 hold=$5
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

# weak SAMPLE: the note for a sample of zeros of 200 MiB, SAMPLE as %b takes it.
weak() {
	printf '%s\\r\\n' "note : 51200 of the 51200 blocks of 4 KiB in $1 are zeros or repeats: its copies can't show a block written in the wrong place; a sample of random bytes can (head -c 64M /dev/urandom >random.bin)"
}

# A name outside any ANSI code page, beside its first copy: a 200 MiB sample makes 25.
name='données-測試'
truncate -s 200M "$name.bin"
{ cat "$name.bin"; printf 1; } >"${name}_1.bin"
expect "UTF-8 names" 1 \
	"missing ${name}_2.bin to ${name}_25.bin (24 copies)\r\n$(weak "$name.bin")checked 25 copies: 1 good, 24 missing, 0 damaged\r\n" \
	"$wine" "$check" "$name.bin"
mkdir sub
truncate -s 200M sub/x.bin
expect "backslash path" 1 \
	"missing sub\\\\x_1.bin to sub\\\\x_25.bin (25 copies)\\r\\n$(weak 'sub\\x.bin')checked 25 copies: 0 good, 25 missing, 0 damaged\\r\\n" \
	"$wine" "$check" 'sub\x.bin'

# sparse_set SAMPLE COUNT: a 200 MiB sample (of 25 copies) and its first COUNT copies, sparse,
# so that a set costs no disk.
sparse_set() {
	local sample=$1 stem=${1%.*} ext=.${1##*.} i
	truncate -s 200M "$sample"
	for i in $(seq 1 "$2"); do
		truncate -s 200M "${stem}_$i$ext"
		printf %d "$i" >>"${stem}_$i$ext"
	done
}
# This directory as Windows names it, and what printf's %b turns back into text.
here=$(printf 'Z:%s' "$work" | tr / '\\')
escaped() { printf %s "$1" | sed 's/\\/\\\\/g'; }

# The names Windows stores: a trailing dot or space is not part of the name.
sparse_set t.bin 25
expect "trailing dot: the file as stored" 0 "$(weak t.bin)checked 25 copies: 25 good, 0 missing, 0 damaged\\r\\n" \
	"$wine" "$check" 't.bin.'
literal="\\\\?\\$here\\t.bin. "
expect "trailing dot and space, prefixed: the name as given" 2 \
	"error : cannot open $(escaped "$literal"): No such file or directory\r\n" \
	"$wine" "$check" "$literal"
expect "trailing space: removed" 0 'removed 25 copies, 0 absent, 0 kept\r\n' \
	"$wine" "$clean" 't.bin '
[ "$(ls t*)" = t.bin ] || {
	echo "FAIL the set of t.bin. is not gone: $(ls t*)"
	failures=$((failures + 1))
}

# \\?\ and paths past 260 characters, which the calls that take UTF-8 refuse.
deep=$(printf '%0100d/%0100d/%0100d' 1 2 3)
mkdir -p "$deep"
(cd "$deep" && sparse_set d.bin 25)
long="$here\\$(printf %s "$deep" | tr / '\\')\\d.bin"
expect "a path of ${#long} characters" 0 "$(weak "$(escaped "$long")")checked 25 copies: 25 good, 0 missing, 0 damaged\\r\\n" \
	"$wine" "$check" "$long"
expect "the same, prefixed" 0 'removed 25 copies, 0 absent, 0 kept\r\n' \
	"$wine" "$clean" "\\\\?\\$long"
rm -r "${deep%%/*}"

# Devices and directories, in the words of the Linux build.
for device in con.bin aux.bin com1.txt; do
	expect "device $device" 1 "error : cannot use $device: not a regular file\r\n" \
		"$wine" "$fill" "$device"
done
truncate -s 1M s.bin
mkdir s_1.bin
expect "a directory under a copy's name" 1 \
	'sample file size = 1048576\r\nerror wp\r\nerror : cannot create s_1.bin: Is a directory\r\n' \
	"$wine" "$fill" s.bin
rmdir s_1.bin
long_name=$(printf 'n%.0s' $(seq 1 231)).bin
truncate -s 1M "$long_name"
expect "the name limit in characters" 1 \
	"sample file size = 1048576\r\nerror : cannot name copy 1000 of $long_name: File name too long (the directory takes file names of at most 255 characters, and a copy's temporary name is 16 longer)\r\n" \
	"$wine" "$fill" "$long_name"
rm s.bin "$long_name"

# A copy that another process holds: in use, and never counted removed while its name stays.
# hold_with SHARE FILE: holds FILE until the descriptor 3 closes.
hold_with() {
	rm -f held.in held.out
	mkfifo held.in
	"$wine" "$hold" "$1" "$2" <held.in >held.out &
	holder=$!
	exec 3>held.in
	for _ in $(seq 1 100); do
		grep -q held held.out && return
		sleep 0.05
	done
	echo "FAIL $hold $1 $2: $(cat held.out)"
	failures=$((failures + 1))
}
release() {
	exec 3>&-
	wait "$holder"
}
sparse_set u.bin 25
hold_with none u_3.bin
expect "held with no sharing" 1 \
	"error : cannot open u_3.bin: in use by another process\\r\\n$(weak u.bin)checked 25 copies: 24 good, 0 missing, 1 damaged\\r\\n" \
	"$wine" "$check" u.bin
release
hold_with all u_4.bin
"$wine" "$clean" u.bin </dev/null >out.txt
if [ -e u_4.bin ]; then
	state=stays
	want='error : cannot remove u_4.bin: in use by another process\r\nremoved 24 copies, 0 absent, 0 kept, 1 failed\r\n'
else
	state=went
	want='removed 25 copies, 0 absent, 0 kept\r\n'
fi
release
if [ "$(od -An -c out.txt)" = "$(printf "$want" | od -An -c)" ]; then
	echo "ok   held open for deleting: the report matches the directory (u_4.bin $state)"
else
	echo "FAIL held open for deleting: $(cat out.txt) while u_4.bin $state"
	failures=$((failures + 1))
fi
rm -f u*.bin held.in held.out

# On a console (here a pty, as Wine's console shows it), a name outside ASCII shows as it is;
# the C runtime would have widened its UTF-8 bytes one by one.
sparse_set café.bin 1
script -qec "'$wine' '$check' café.bin </dev/null" /dev/null >console.txt
# Less the terminal's escapes, which Wine puts between any two characters (a space may come
# as a move of the cursor), and less the status line, which a slow run shows and then erases
# with a carriage return before the report's line.
sed -i 's/\x1b\[1C/ /g; s/\x1b\[[0-9;?]*[A-Za-z]//g; s/\r*$//; s/.*\r//' console.txt
if grep -q '^missing café_2.bin to café_25.bin (24 copies)' console.txt; then
	echo "ok   console: café_2.bin shows right"
else
	echo "FAIL console: $(od -c console.txt | head -5)"
	failures=$((failures + 1))
fi
rm -f caf*.bin console.txt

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

# Ctrl-C while copies of a 64 MiB sample holding CR, LF and Ctrl-Z are written: the run stops
# with the line after the last whole copy, and the tool ends as Ctrl-C ends a console program
# (0xC000013A, of which a Linux parent sees the low byte, 58).  A second Ctrl-C changes
# nothing: the report is still written to its last line, and no part of a copy is left,
# under its name or a temporary one.
{ printf 'a\r\nb\032c\n'; head -c $((64 << 20)) /dev/urandom; } >s.bin
# interrupted AFTER COUNT: sends COUNT SIGINTs 50 ms apart once the report holds a line that
# begins with AFTER, and judges what the run left.
interrupted() {
	local after=$1 count=$2 runner rc last i problems=""
	rm -f s_*.bin .s_*
	"$wine" "$fill" s.bin </dev/null >report.txt &
	runner=$!
	for _ in $(seq 1 200); do
		grep -q "^$after" report.txt 2>/dev/null && break
		sleep 0.05
	done
	for _ in $(seq 1 "$count"); do
		pkill -INT -f 'sample_fill.exe s.bin'
		sleep 0.05
	done
	wait "$runner"
	rc=$?
	last=$(grep -c '^processing' report.txt)
	[ "$rc" = 58 ] || problems+=" status $rc"
	[ "$(tail -c 31 report.txt | od -An -c)" = "$(printf 'error : interrupted by SIGINT\r\n' | od -An -c)" ] ||
		problems+=" the report ends: $(tail -c 80 report.txt | od -An -c)"
	[ ! -e "s_$((last + 1)).bin" ] || problems+=" s_$((last + 1)).bin is left"
	! ls -a | grep -q '^\.s_' || problems+=" temporaries are left: $(ls -a | grep '^\.s_')"
	for i in $(seq 1 "$last"); do
		{ cat s.bin; printf %d "$i"; } | cmp -s - "s_$i.bin" ||
			problems+=" copy $i is not the sample's bytes and its index"
	done
	if [ -z "$problems" ]; then
		echo "ok   $count Ctrl-C after '$after' stop after copy $last"
	else
		echo "FAIL $count Ctrl-C after '$after':$problems"
		failures=$((failures + 1))
	fi
}
interrupted 'processing 2,' 1
# A sample of 1 GiB takes longer to load, and a copy of it to write, than the two signals.
# During the load Wine brings each at once (the C runtime's handler, taken once, let the
# second one end the tool there and then, before its report was flushed); during a copy's
# write, late.
truncate -s 1G s.bin
interrupted 'sample file size' 2
interrupted 'processing 1,' 2
rm -f s_*.bin s.bin report.txt

echo "$failures failures"
[ "$failures" -eq 0 ]
