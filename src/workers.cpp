/*
 * Gathers facts about the machine and the disk into a worker_facts, then turns them into thread
 * counts. system_worker_facts fills in cores, quota and disk kind; probe_cache then needs the disk
 * kind, so it must run after it and before a count is picked. The pick functions only read the
 * facts and do no I/O.
 */
#include "workers.h"

#include <algorithm>
#include <charconv>

#include "os.h"

bool
reads_in_order(const worker_facts &f)
{
	// An unknown share, -1, is below the threshold too, so a spinning disk that was not probed
	// counts as uncached.
	return f.rotational == 1 && f.cached < CACHED_ENOUGH;
}

int
pick_workers(const worker_facts &f)
{
	if (f.asked > 0)
		return f.asked;
	if (reads_in_order(f))
		return 1;
	int cores = f.cpu_limit > 0 ? std::min(f.cores, f.cpu_limit) : f.cores;
	return std::clamp(cores, 1, WORKERS_MAX);
}

int
pick_removers(const worker_facts &f)
{
	int readers = pick_workers(f);
	// Without -j, 3 readers give min(3 + 2, 8) = 5 removers, and 16 give 8.
	return f.asked > 0 || reads_in_order(f)
	           ? readers
	           : std::min(readers + (readers + 1) / 2, REMOVERS_MAX);
}

int
cpu_max_cores(const std::string &text)
{
	int tightest = 0;
	for (std::size_t at = 0; at < text.size();) {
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
				// Rounds up: "150000 100000" gives 249999 / 100000 = 2. The cap is applied in long
				// long, before the cast, so a huge quota can't overflow int.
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

namespace
{

// Returns the share of the pages of copies spread over 1 to last of n, in dir, that the page
// cache holds, in percent, or -1 where none of them tells.
int
cached_share(const os_dir &dir, const sample_name &n, long long last)
{
	long long cached = 0;
	long long pages = 0;
	bool told = false;
	for (long long k = 0; k < CACHE_PROBES && k < last; ++k) {
		char name[NAME_BUFFER_SIZE];
		// Spaces the probes evenly, both ends included: for last = 12 they are 1, 2, 4, 5, 7, 8,
		// 10 and 12.
		long long index = 1 + k * (last - 1) / std::max(CACHE_PROBES - 1, 1);
		if (make_copy_name(n, name, sizeof name, index) != 0)
			continue;
		int fd = os_open_at(dir, name + n.leaf, OS_READ_ENTRY);
		if (fd == -1)
			continue;
		long long c = 0;
		long long p = 0;
		if (os_cached_pages(fd, c, p) == 0) {
			told = true;
			cached += c;
			pages += p;
		}
		os_close(fd);
	}
	if (!told)
		return -1;
	// Copies that answered but have no pages leave nothing to read from the disk, so they count as
	// fully cached; this also avoids dividing by zero.
	return pages == 0 ? 100 : static_cast<int>(cached * 100 / pages);
}

} // namespace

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

void
probe_cache(worker_facts &f, const os_dir &dir, const sample_name &n, long long last)
{
	// reads_in_order looks at the share only for a spinning disk, so elsewhere the copies needn't
	// be opened.
	if (f.rotational == 1)
		f.cached = cached_share(dir, n, last);
}
