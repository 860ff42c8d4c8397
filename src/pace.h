#pragma once

#include <chrono>
#include <cstdio>

// When the report last went out, and when its last line was written.
struct report_pace {
	std::chrono::steady_clock::time_point flushed = std::chrono::steady_clock::now();
	std::chrono::steady_clock::time_point line = flushed;
};

// Called after each line of a fully buffered report: flushes out when the last flush is
// 0.1 s old, or when this line came 50 ms or more after the previous one, since the next
// may then be long in coming.  A fast run thus writes its report about ten times a second
// instead of once a line, and no line waits much more than 0.1 s.  A failed flush stays
// in the stream's error state for the caller's final check.
void paced_flush(std::FILE *out, report_pace &pace);
