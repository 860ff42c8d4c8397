#include "progress.h"

#include <algorithm>
#include <string>

namespace
{

// Returns seconds as the line words the time left: "40 s", "12 min", "3.5 h".
std::string
time_left(double seconds)
{
	char text[32];
	if (seconds < 100)
		(void)std::snprintf(text, sizeof text, "%.0f s", seconds);
	else if (seconds < 100 * 60)
		(void)std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
	else
		(void)std::snprintf(text, sizeof text, "%.1f h", seconds / 3600);
	return text;
}

} // namespace

std::string
mb_text(double mb)
{
	char text[32];
	(void)std::snprintf(text, sizeof text, mb < 10 ? "%.1f" : "%.0f", mb);
	return text;
}

void
progress_start(progress &p, long long copies, bool terminal, bool log, const char *what)
{
	p = progress{};
	p.on = terminal;
	p.log = !terminal && log;
	p.copies = copies;
	p.what = what;
	p.start = p.shown = std::chrono::steady_clock::now();
}

void
progress_show(progress &p, long long done, long long bytes, std::FILE *err)
{
	using namespace std::chrono_literals;
	if (!p.on && !p.log)
		return;
	auto now = std::chrono::steady_clock::now();
	if (now - p.shown < (p.on ? 250ms : 5000ms))
		return;
	p.shown = now;
	double seconds = std::chrono::duration<double>(now - p.start).count();
	double mb = static_cast<double>(bytes) / 1e6;
	std::string left;
	if (done > 0 && done <= p.copies)
		left = ", " +
		       time_left(seconds * static_cast<double>(p.copies - done) /
		                 static_cast<double>(done)) +
		       " left";
	// A line of a log goes in one write, whole, beside the report's own lines.
	int n = std::fprintf(err, "%s%lld of %lld %s, %s MB, %s MB/s%s%s", p.on ? "\r" : "", done,
	                     p.copies, p.what, mb_text(mb).c_str(),
	                     mb_text(mb / std::max(seconds, 1e-3)).c_str(), left.c_str(),
	                     p.on ? "" : "\n");
	if (p.log) {
		(void)std::fflush(err);
		return;
	}
	// Spaces over what is left of a longer line before; no terminal escapes, which not
	// every console takes.
	if (n > 0 && n < p.width)
		std::fprintf(err, "%*s", p.width - n, "");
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
