#pragma once

#include <chrono>
#include <cstdio>
#include <string>

// The progress of long work on standard error, so that standard output stays exactly the
// report: on a terminal, one status line, redrawn; elsewhere (a log, a pipe), where asked
// for, a line of its own every 5 s, so that a log of a run of hours shows it alive and how
// far it is.  Unasked, a log gets nothing: scripts that keep standard error apart from the
// report have always found it empty.
struct progress {
	bool on = false;             // on a terminal
	bool log = false;            // elsewhere
	long long copies = 0;        // the whole work, in copies
	const char *what = "copies"; // what is counted done
	std::chrono::steady_clock::time_point start{};
	std::chrono::steady_clock::time_point shown{};
	int width = 0; // of the line on screen, to erase it
};

// Starts p for work of copies copies, as a status line where terminal is set, else as lines
// of a log where log is set (else nothing), what counting done ("copies", "copies
// removed").
void progress_start(progress &p, long long copies, bool terminal, bool log,
                    const char *what = "copies");

// Shows "DONE of N WHAT, BYTES MB, RATE MB/s, TIME left" on err (MB being 10^6 bytes, the
// time left as the copies done so far took, once there are some): on a terminal at most
// four times a second, elsewhere once every 5 s, the first 5 s after the start.
void progress_show(progress &p, long long done, long long bytes, std::FILE *err);

// Returns mb, a count of MB, as the lines print it: to a tenth below 10, where a slow
// device's rate would otherwise read 0, else whole.
std::string mb_text(double mb);

// Erases the status line, if one was shown; leaves the lines of a log.
void progress_end(progress &p, std::FILE *err);
