/*
 * Times a buffered report's flushes by the state its caller keeps.
 */
#include "pace.h"

void
paced_flush(std::FILE *out, report_pace &pace)
{
	using namespace std::chrono_literals;
	auto now = std::chrono::steady_clock::now();
	bool slow_lines = now - pace.line >= 50ms;
	// Moves even without a flush.
	pace.line = now;
	if (slow_lines || now - pace.flushed >= 100ms) {
		(void)std::fflush(out);
		pace.flushed = now;
	}
}
