/*
 * Turns what the system tells about cores, quota and disk into thread counts. system_worker_facts
 * fills the facts through the two text parsers; pick_workers and pick_removers then decide from
 * those facts alone. A failed read leaves the default, which restricts nothing.
 */
#include "workers.h"

#include <algorithm>
#include <charconv>

#include "os.h"

int
pick_workers(const worker_facts &f)
{
	if (f.asked > 0)
		return f.asked;
	// An unknown disk (-1) counts as one that doesn't spin.
	if (f.rotational == 1)
		return 1;
	int cores = f.cpu_limit > 0 ? std::min(f.cores, f.cpu_limit) : f.cores;
	return std::clamp(cores, 1, WORKERS_MAX);
}

int
pick_removers(const worker_facts &f)
{
	int readers = pick_workers(f);
	// A count from -j may exceed REMOVERS_MAX; otherwise 3 readers give 3 + 2 = 5, and 6 give 9,
	// cut to 8.
	return f.asked > 0 || f.rotational == 1
	           ? readers
	           : std::min(readers + (readers + 1) / 2, REMOVERS_MAX);
}

int
cpu_max_cores(const std::string &text)
{
	int tightest = 0;
	for (std::size_t at = 0; at < text.size();) {
		// Without a final newline, find gives npos, which min turns into the text's end.
		std::size_t end = std::min(text.find('\n', at), text.size());
		long long quota = 0;
		long long period = 0;
		const char *p = text.data() + at;
		const char *stop = text.data() + end;
		auto q = std::from_chars(p, stop, quota);
		// "max" sets no limit, and what can't be read sets none either.
		if (q.ec == std::errc() && q.ptr != stop && *q.ptr == ' ') {
			auto r = std::from_chars(q.ptr + 1, stop, period);
			if (r.ec == std::errc() && quota > 0 && period > 0) {
				// "150000 100000" gives 249999 / 100000 = 2; capping before the cast keeps the
				// result within int.
				auto cores = static_cast<int>(std::min<long long>(
				    (quota + period - 1) / period, WORKERS_ASKED_MAX));
				tightest = tightest == 0 ? cores : std::min(tightest, cores);
			}
		}
		at = end + 1;
	}
	return tightest;
}

int
rotational_flag(const std::string &text)
{
	if (text == "1" || text == "1\n")
		return 1;
	if (text == "0" || text == "0\n")
		return 0;
	return -1;
}

worker_facts
system_worker_facts(const os_dir &dir, int asked)
{
	worker_facts f;
	f.asked = asked;
	f.cores = os_usable_cores();
	std::string text;
	if (os_cpu_max(text) == 0)
		f.cpu_limit = cpu_max_cores(text);
	if (os_rotational(dir, text) == 0)
		f.rotational = rotational_flag(text);
	return f;
}
