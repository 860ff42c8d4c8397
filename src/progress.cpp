/*
 * Redraws one status line in place by carriage returns. progress_start must come first; width then
 * carries the line's length from progress_show to progress_end.
 */
#include "progress.h"

#include <algorithm>

void
progress_start(progress &p, long long copies, bool terminal, const char *what)
{
	p = progress{};
	p.on = terminal;
	p.copies = copies;
	p.what = what;
	// With shown set to now, work over within 250 ms never shows a line.
	p.start = p.shown = std::chrono::steady_clock::now();
}

void
progress_show(progress &p, long long done, long long bytes, std::FILE *err)
{
	using namespace std::chrono_literals;
	if (!p.on)
		return;
	auto now = std::chrono::steady_clock::now();
	if (now - p.shown < 250ms)
		return;
	p.shown = now;
	double seconds = std::chrono::duration<double>(now - p.start).count();
	double mib = static_cast<double>(bytes) / (1 << 20);
	int n = std::fprintf(err, "\r%lld of %lld %s, %.0f MiB, %.0f MiB/s", done, p.copies, p.what,
	                     mib, mib / std::max(seconds, 1e-3));
	// Spaces over what is left of a longer line before; no terminal escapes, which not
	// every console takes.
	if (n > 0 && n < p.width)
		std::fprintf(err, "%*s", p.width - n, "");
	// A failed print's negative n leaves the width as it was.
	p.width = std::max(p.width, n);
	(void)std::fflush(err);
}

void
progress_end(progress &p, std::FILE *err)
{
	if (!p.on || p.width == 0)
		return;
	// The width counts the leading \r too: 41 means 40 columns to blank.
	std::fprintf(err, "\r%*s\r", p.width - 1, "");
	(void)std::fflush(err);
	p.width = 0;
}
