#!/usr/bin/env bash
# Starts (start WINESERVER WINE64) or ends (stop WINESERVER) the one wineserver that the
# Windows tests share, in the prefix $WINEPREFIX, made on the first run.
set -eu
case $1 in
start)
	mkdir -p "$WINEPREFIX"
	# A server that listing the tests left behind goes first: -p starts a new one that stays.
	"$2" -k 2>/dev/null || true
	# Nothing of ours left open in what stays: CTest waits for its output to close.
	"$2" -p </dev/null >/dev/null 2>&1
	"$3" wineboot.exe </dev/null >/dev/null 2>&1
	;;
stop)
	"$2" -k
	;;
esac
