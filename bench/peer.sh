#!/usr/bin/env bash
# The same job as sample_fill as a plain shell loop: cat and printf for each copy, the same
# report lines.  Usage: peer.sh SAMPLE [TOTAL]
sample=$1
want=${2:-5368709120}
size=$(stat -c %s "$sample") || exit 1
echo "sample file size = $size"
case ${sample##*/} in
*.*) base=${sample%.*} ext=.${sample##*.} ;;
*) base=$sample ext= ;;
esac
total=$size
i=0
while ((total < want)); do
	i=$((i + 1))
	{ cat "$sample" && printf %d "$i"; } >"${base}_$i$ext" || { echo "error wp"; exit 1; }
	total=$((total + size + ${#i}))
	echo "processing $i, size $total / $want"
done
read -r -n 1 _
exit 0
