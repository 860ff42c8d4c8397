#pragma once

#include <chrono>
#include <cstdio>

// A status line on standard error for long work, shown only where that is a terminal, so
// that standard output stays exactly the report.
struct progress {
	bool on = false;
	long long copies = 0;        // the whole work, in copies
	const char *what = "copies"; // what is counted done
	std::chrono::steady_clock::time_point start{};
	std::chrono::steady_clock::time_point shown{};
	int width = 0; // of the line on screen, to erase it
};

// Starts p for work of copies copies, shown only where terminal is set, what counting done
// ("copies", "copies removed").
void progress_start(progress &p, long long copies, bool terminal, const char *what = "copies");

// Shows "DONE of N WHAT, BYTES, RATE" on err, at most four times a second.
void progress_show(progress &p, long long done, long long bytes, std::FILE *err);

// Erases the line, if one was shown.
void progress_end(progress &p, std::FILE *err);
