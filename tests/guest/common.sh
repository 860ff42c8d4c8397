# What guest_test.sh and fuse_test.sh share: the share that cases.sh runs from, and the
# judging of what it wrote there.  Sourced.
real_total=5368709120
failed=0

# make_share DIR FS TOTAL TOOLS_DIR DRIVER: the tools, the samples and cases.sh in DIR for
# file system FS, the whole set at TOTAL (a 64 MiB sample for 1 GiB or more, 1 MiB else).
make_share() {
	local dir=$1 s
	mkdir -p "$dir"/{bin,samples,out}
	cp "$4"/sample_{fill,check,clean} "$5" "$dir/bin/"
	cp "$(dirname "${BASH_SOURCE[0]}")/cases.sh" "$dir/"
	echo "$2" >"$dir/fs"
	echo "$3" >"$dir/total"
	out=$dir/out
	for s in 1m:1M 3m:3M 64m:64M; do
		head -c "${s#*:}" /dev/urandom >"$dir/samples/${s%:*}.bin"
	done
	if [ "$3" -ge $((1 << 30)) ]; then
		cp "$dir/samples/64m.bin" "$dir/samples/whole.bin"
	else
		cp "$dir/samples/1m.bin" "$dir/samples/whole.bin"
	fi
}

# skip WHY: ends the test as skipped, saying why.
skip() {
	echo "skipped: $*"
	exit 77
}

# fail WHAT: counts a failed expectation, saying what.
fail() {
	echo "FAIL: $*"
	failed=1
}

# report STEP: the step's status, its report's last lines and its directory afterwards.
report() {
	echo "--- $1: exit $(cat "$out/$1.rc"), $(wc -l <"$out/$1.out") lines, ending:"
	tail -n 3 "$out/$1.out" | sed 's/^/    /'
	[ ! -s "$out/$1.err" ] || sed 's/^/    stderr: /' "$out/$1.err"
}

# expect_rc STEP STATUS: the step ended with STATUS.
expect_rc() {
	[ "$(cat "$out/$1.rc")" = "$2" ] || fail "$1: exit $(cat "$out/$1.rc"), expected $2"
}

# expect_report STEP TEXT: the step printed exactly TEXT.
expect_report() {
	[ "$(cat "$out/$1.out")" = "$2" ] ||
		fail "$1: printed [$(head -c 600 "$out/$1.out")], expected [$2]"
}

# expect_last STEP LINE: the step's report ended with LINE.
expect_last() {
	[ "$(tail -n 1 "$out/$1.out")" = "$2" ] ||
		fail "$1: ended [$(tail -n 1 "$out/$1.out")], expected [$2]"
}

# expect_names STEP NAME...: the directory held exactly these names after STEP.
expect_names() {
	local step=$1
	shift
	local want
	want=$(printf '%s\n' "$@" | LC_ALL=C sort)
	[ "$(cat "$out/$step.ls")" = "$want" ] ||
		fail "$step: the directory held [$(tr '\n' ' ' <"$out/$step.ls")], expected [$(echo $want)]"
}

# copies FROM TO: the copies' names data_FROM.bin to data_TO.bin.
copies() {
	local i
	for ((i = $1; i <= $2; i++)); do echo "data_$i.bin"; done
}

# set_of SIZE TOTAL: sets n and bytes to the copies and the total of a sample of SIZE bytes.
set_of() {
	n=0 bytes=$1
	while [ "$bytes" -lt "$2" ]; do
		n=$((n + 1)) bytes=$((bytes + $1 + ${#n}))
	done
}

# last_progress STEP: the index of the step's last progress line, 0 without one.
last_progress() {
	grep -o '^processing [0-9]*' "$out/$1.out" | tail -n 1 | grep -o '[0-9]*$' || echo 0
}

# The whole set: written, all good, removed.
judge_whole() {
	local total
	total=$(cat "$share/total")
	set_of "$(stat -c %s "$share/samples/whole.bin")" "$total"
	report whole_fill && report whole_check && report whole_clean
	expect_rc whole_fill 0
	expect_last whole_fill "processing $n, size $bytes / $total"
	expect_rc whole_check 0
	expect_report whole_check "checked $n copies: $n good, 0 missing, 0 damaged"
	expect_rc whole_clean 0
	expect_report whole_clean "removed $n copies, 0 absent, 0 kept"
	expect_names whole_clean data.bin
}

# DATA_1.BIN and Data_2.Bin made before the run.  Where the directory folds case they are
# copies 1 and 2 (the fill writes into them, check and clean take them); where it doesn't,
# they are foreign and stay as they were.
judge_caseless() {
	local folds=$1 sample=$share/samples/1m.bin
	set_of "$(stat -c %s "$sample")" 20971520
	report case_fill && report case_check && report case_clean
	expect_rc case_fill 0
	expect_last case_fill "processing $n, size $bytes / 20971520"
	local one two
	echo "    (the directory held $(tr '\n' ' ' <"$out/case_fill.ls" | cut -c1-60)... after case_fill)"
	if [ "$folds" = yes ]; then
		# One file for each copy, under whichever case the file system kept.
		[ "$(tr A-Z a-z <"$out/case_fill.ls" | LC_ALL=C sort)" = "$(copies 1 "$n" |
			(cat && echo data.bin) | LC_ALL=C sort)" ] ||
			fail "case_fill: the directory held [$(tr '\n' ' ' <"$out/case_fill.ls")]"
		one=$( (cat "$sample" && printf 1) | md5sum | cut -d' ' -f1)
		two=$( (cat "$sample" && printf 2) | md5sum | cut -d' ' -f1)
		expect_names case_clean data.bin
	else
		expect_names case_fill DATA_1.BIN Data_2.Bin data.bin $(copies 1 "$n")
		one=$(echo old | md5sum | cut -d' ' -f1)
		two=$one
		expect_names case_clean DATA_1.BIN Data_2.Bin data.bin
	fi
	[ "$(cat "$out/case_sums")" = "$one  DATA_1.BIN
$two  Data_2.Bin" ] || fail "DATA_1.BIN and Data_2.Bin hold [$(cat "$out/case_sums")]"
	expect_rc case_check 0
	expect_report case_check "checked $n copies: $n good, 0 missing, 0 damaged"
	expect_rc case_clean 0
	expect_report case_clean "removed $n copies, 0 absent, 0 kept"
}

# A full file system: an error line for the copy that did not fit, no part of it left, and
# check and clean agreeing on the copies before it.
judge_full() {
	set_of "$(stat -c %s "$share/samples/3m.bin")" "$real_total"
	report full_fill && report full_check && report full_prefix && report full_clean
	local k
	k=$(($(last_progress full_fill) + 1))
	expect_rc full_fill 1
	# The flush of the copies before it may fail too, and say so after it.
	grep -Eq "^error : cannot (write|create) data_$k.bin: " "$out/full_fill.out" ||
		fail "full_fill: no error line for data_$k.bin"
	expect_names full_fill data.bin $(copies 1 $((k - 1)))
	expect_rc full_check 1
	expect_report full_check "missing data_$k.bin to data_$n.bin ($((n - k + 1)) copies)
checked $n copies: $((k - 1)) good, $((n - k + 1)) missing, 0 damaged"
	expect_rc full_prefix 0
	expect_report full_prefix "checked $((k - 1)) copies: $((k - 1)) good, 0 missing, 0 damaged"
	expect_rc full_clean 0
	expect_report full_clean "removed $((k - 1)) copies, $((n - k + 1)) absent, 0 kept"
	expect_names full_clean data.bin
}

# SIGINT while copy 2 or a later one is written: that copy finished, none after it.
judge_interrupt() {
	local size
	size=$(stat -c %s "$share/samples/64m.bin")
	set_of "$size" "$real_total"
	report sigint_fill && report sigint_check && report sigint_prefix && report sigint_clean
	echo "    (data_2.bin held $(cat "$out/sigint_seen" 2>/dev/null) bytes when SIGINT was sent)"
	local k
	k=$(last_progress sigint_fill)
	expect_rc sigint_fill 130
	[ "$k" -ge 2 ] || fail "sigint_fill: stopped after copy $k, before the signal"
	[ "$(tail -n 2 "$out/sigint_fill.out")" = "processing $k, size $((size * (k + 1) + k)) / $real_total
error : interrupted by SIGINT" ] || fail "sigint_fill: ended otherwise"
	expect_names sigint_fill data.bin $(copies 1 "$k")
	expect_rc sigint_check 1
	expect_last sigint_check "checked $n copies: $k good, $((n - k)) missing, 0 damaged"
	expect_rc sigint_prefix 0
	expect_report sigint_prefix "checked $k copies: $k good, 0 missing, 0 damaged"
	expect_rc sigint_clean 0
	expect_report sigint_clean "removed $k copies, $((n - k)) absent, 0 kept"
	expect_names sigint_clean data.bin
}

# Unreadable sectors under some copies: check and clean name each such copy with the
# reason, count it, and go on with the rest.
judge_faulty() {
	set_of "$(stat -c %s "$share/samples/1m.bin")" 33554432
	report bad_fill && report bad_check && report bad_clean
	expect_rc bad_fill 0
	expect_last bad_fill "processing $n, size $bytes / 33554432"
	local bad d
	bad=$(sed -n 's/^error : cannot read \(data_[0-9]*\.bin\): Input\/output error$/\1/p' \
		"$out/bad_check.out")
	d=$(echo "$bad" | grep -c . || true)
	[ "$d" -ge 1 ] || fail "bad_check: no copy was unreadable"
	expect_rc bad_check 1
	expect_report bad_check "$(for name in $bad; do
		echo "error : cannot read $name: Input/output error"
	done)
checked $n copies: $((n - d)) good, 0 missing, $d damaged"
	expect_rc bad_clean 1
	expect_report bad_clean "$(for name in $bad; do
		echo "error : cannot read $name: Input/output error"
	done)
removed $((n - d)) copies, 0 absent, 0 kept, $d failed"
	expect_names bad_clean data.bin $bad
}

# The sample hard-linked under copy 1's name: the sample keeps its bytes, and the run either
# stops at copy 1, calling it the sample, or (where the file system can't tell) replaces the
# link with copy 1.
judge_linked() {
	local kind name size sums sample copy
	for kind in whole:1000 pieces:1048576; do
		name=linked_${kind%:*} size=${kind#*:}
		if [ ! -e "$out/$name.rc" ]; then
			echo "--- $name: no hard links here"
			continue
		fi
		report "$name"
		sums=$(cut -d' ' -f1 "$out/$name.sums" | tr '\n' ' ')
		sample=$(head -c "$size" "$share/samples/1m.bin" | md5sum | cut -d' ' -f1)
		copy=$( (head -c "$size" "$share/samples/1m.bin" && printf 1) | md5sum | cut -d' ' -f1)
		case $(cat "$out/$name.rc") in
		1)
			expect_last "$name" "error : cannot create data_1.bin: it is the sample itself"
			[ "$sums" = "$sample $sample " ] || fail "$name: the sample was written into"
			;;
		0) [ "$sums" = "$sample $copy " ] || fail "$name: the sample was written into" ;;
		*) fail "$name: exit $(cat "$out/$name.rc")" ;;
		esac
	done
}

# stored STEP NAME: NAME as the directory listed it after STEP, whatever the case of its
# letters (beyond ASCII too), or NAME where it listed no such name.
stored() {
	python3 -c 'import sys
want = sys.argv[2]
names = open(sys.argv[1], encoding="utf-8", errors="surrogateescape").read().split("\n")
print(next((n for n in names if n.lower() == want.lower()), want))' "$out/$1.ls" "$2"
}

# The hostile cases of cases.sh, on a directory that folds case or not and counts names in
# UTF-16 units or in bytes (yes or no each), and whose sizes are as the file holds them now
# or may come from a cache (exact or cached: sshfs).
judge_hostile() {
	local folds=$1 utf16=$2 sizes=${3:-exact} n bytes
	set_of 1048576 20971520
	for step in names_check names_clean typed_check typed_clean long_fill foreign_clean \
		live_fill cut_check stop_clean; do
		report $step
	done
	# Copy 1 renamed in capitals, copy 3 replaced by "x" in capitals, two names beyond
	# the set, one in capitals: where case folds, every one is the set's, named as stored.
	if [ "$folds" = yes ]; then
		local s3 s9
		s3=$(stored names_check ДАННЫЕ_3) s9=$(stored names_check ДАННЫЕ_999999999)
		expect_rc names_check 1
		expect_report names_check "size $s3: expected 1048577, found 2
extra данные_999999997
extra $s9
checked $n copies: $((n - 1)) good, 0 missing, 1 damaged, 2 extra"
		expect_rc names_clean 1
		expect_report names_clean "kept $s3: 2 bytes, a copy has 1048577
extra данные_999999997
extra $s9
removed $((n - 1)) copies, 0 absent, 1 kept, 2 extra"
		expect_names names_clean данные "$s3" данные_999999997 "$s9"
		expect_rc typed_check 0
		expect_report typed_check "checked $n copies: $n good, 0 missing, 0 damaged"
		expect_rc typed_clean 0
		expect_report typed_clean "removed $n copies, 0 absent, 0 kept"
		expect_names typed_clean "$(stored typed_clean data.bin)"
	else
		expect_rc names_check 1
		expect_report names_check "missing данные_1
missing данные_3
extra данные_999999997
checked $n copies: $((n - 2)) good, 2 missing, 0 damaged, 1 extra"
		expect_rc names_clean 1
		expect_report names_clean "extra данные_999999997
removed $((n - 2)) copies, 2 absent, 0 kept, 1 extra"
		expect_names names_clean данные ДАННЫЕ_1 ДАННЫЕ_3 данные_999999997 ДАННЫЕ_999999999
		expect_rc typed_check 2
		expect_report typed_check "error : cannot open DATA.BIN: No such file or directory"
		expect_rc typed_clean 2
		expect_names typed_clean data.bin $(copies 1 "$n")
	fi
	# 120 letters of two bytes each: 124 UTF-16 units, 244 bytes, and the temporary 16 more.
	local long
	long=$(printf 'д%.0s' $(seq 120)).bin
	if [ "$utf16" = yes ]; then
		report long_check && report long_clean
		expect_rc long_fill 0
		expect_last long_fill "processing $n, size $bytes / 20971520"
		expect_report long_check "checked $n copies: $n good, 0 missing, 0 damaged"
		expect_report long_clean "removed $n copies, 0 absent, 0 kept"
	else
		expect_rc long_fill 1
		expect_report long_fill "sample file size = 1048576
error : cannot name copy 1 of $long: File name too long (the directory takes file names of at most 255 bytes, and a copy's temporary name is 16 longer)"
	fi
	# A file renamed in under copy 2's name once copy 2 was moved aside stays, unread.
	expect_rc foreign_clean 0
	expect_report foreign_clean "removed $n copies, 0 absent, 0 kept"
	expect_names foreign_clean data.bin data_2.bin
	[ "$(cat "$out/foreign_kept")" = "the user's own" ] ||
		fail "foreign_clean: data_2.bin holds [$(head -c 100 "$out/foreign_kept")]"
	# A fill beside cleans run again and again: it ends whole, and no clean names or takes
	# its temporaries.
	expect_rc live_fill 0
	! grep -E '[.](fill|clean|part)|cannot|error' "$out/live_cleans.out" ||
		fail "live_cleans: spoke of the fill's temporaries"
	# Cut to 1000 bytes while it was read: the size it was cut to, or where a cache says
	# nothing of the cut, where the read ended.
	expect_rc cut_check 1
	local found=1000
	if [ "$sizes" = cached ]; then
		found=$(sed -n 's/^size data_5\.bin: expected 1048577, found \([0-9]*\)$/\1/p' \
			"$out/cut_check.out")
		[ "${found:-0}" -ge 1000 ] && [ "$found" -lt 1048577 ] ||
			fail "cut_check: found [$found] for data_5.bin"
	fi
	expect_report cut_check "size data_5.bin: expected 1048577, found $found
checked $n copies: $((n - 1)) good, 0 missing, 1 damaged"
	# Two SIGINTs: ended as killed within half a second of the first, the report whole and
	# every copy counted, none left under a temporary name.
	local took left removed
	took=$((($(cat "$out/stop_ended") - $(cat "$out/stop_signalled")) / 1000000))
	echo "    (stop_clean ended $took ms after the first SIGINT)"
	[ "$took" -le 500 ] || fail "stop_clean: ended $took ms after the first SIGINT"
	expect_rc stop_clean 130
	left=$(grep -c '^data_[0-9]*\.bin$' "$out/stop_clean.ls" || true)
	removed=$((200 - left))
	expect_report stop_clean "error : interrupted by SIGINT
removed $removed copies, 0 absent, 0 kept$([ "$left" = 0 ] || echo ", $left not reached")"
	! grep -q '^\.data_' "$out/stop_clean.all" ||
		fail "stop_clean: left $(grep '^\.data_' "$out/stop_clean.all" | tr '\n' ' ')"
	# On a terminal, the status line counts the copies removed.
	grep -aq "of $n copies removed" "$out/status_clean.tty" ||
		fail "status_clean: no status line counting removals: [$(tr '\r' '\n' <"$out/status_clean.tty" | head -3)]"
	[ "$(cat "$out/status_clean.out")" = "removed $n copies, 0 absent, 0 kept" ] ||
		fail "status_clean: printed [$(cat "$out/status_clean.out")]"
}

# judge FOLDS: the cases of cases.sh, the directory folding case or not (yes or no).
judge() {
	judge_whole
	judge_caseless "$1"
	judge_full
	judge_interrupt
	judge_linked
}

# verdict: ends the test, with the failures counted, and the steps' times on a failure.
verdict() {
	if [ "$failed" = 0 ]; then
		echo "all good on $fs"
	else
		echo "the steps began at (seconds since boot):"
		sed 's/^/    /' "$out/console"
	fi
	exit "$failed"
}
