# Writes the .rpm's changelog from CHANGELOG, which is in Debian's format: for each entry,
# "* Tue Dec 22 2026 author <mail> - version-release", then its items, "- " before each and
# two spaces before their further lines.  release, the rpm's own number, is given with -v.
/^[^ ]/ {
	version = $2
	gsub(/[()]/, "", version)
	items = ""
}
/^  \* / { items = items "- " substr($0, 5) "\n" }
/^    [^ ]/ { items = items "  " substr($0, 5) "\n" }
/^ -- / {
	# " -- author <mail>  Tue, 22 Dec 2026 00:00:00 +0000"
	split($0, signed, ">  ")
	author = substr(signed[1], 5) ">"
	split(signed[2], date, /[ ,]+/)
	if (entries++) printf "\n"
	printf "* %s %s %s %s %s - %s-%s\n%s", date[1], date[3], date[2], date[4], author, version,
		release, items
}
