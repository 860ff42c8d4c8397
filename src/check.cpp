#include "check.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "copy_check.h"
#include "copy_listing.h"
#include "copy_sequence.h"
#include "os.h"
#include "report.h"
#include "sample.h"
#include "work_pool.h"

namespace
{

// Reads from the page cache still got faster up to 15 threads, the most measured; more than
// this only add threads that wait.
constexpr int WORKERS_MAX = 16;

// Copies handed to the workers at a time: enough that the threads seldom wait for each
// other at the end of a batch, few enough to keep the lines in hand small.
constexpr std::size_t BATCH = 4096;

// A listing answers for this many indices at most, one bit each: 16 MiB.  Only samples
// of a few bytes make more copies; their names are probed.
constexpr int LISTING_LIMIT = 1 << 27;

// The copies of one batch, in order, and those of them the workers must read.
struct batch {
	std::vector<checked_copy> copies;
	std::vector<std::size_t> work;
};

// Where the sequence of copies stands while the batches are filled.
struct sequence {
	const char *source;
	double want;
	double total;
	std::int32_t sample_size;
	copy_step copy;
	const copy_listing *listing;
};

// Adds to b, an empty batch, the next copies of q, up to BATCH.  Returns next_copy's last result: 1
// when more copies follow, 0 at the end of the set, -1 at a copy that can't be named.
int
fill_batch(sequence &q, batch &b)
{
	int more = 1;
	while (b.copies.size() < BATCH &&
	       (more = next_copy(q.source, q.total, q.want, q.copy)) == 1) {
		q.total +=
		    static_cast<double>(q.sample_size) + static_cast<double>(q.copy.text_len);
		int index = q.copy.index;
		bool absent = known_absent(*q.listing, index);
		// A copy for the workers stays GOOD until they read it, so only a run of absent
		// ones is MISSING here.
		if (absent && !b.copies.empty() && b.copies.back().v == MISSING) {
			++b.copies.back().count;
			continue;
		}
		checked_copy c;
		c.index = index;
		if (absent)
			c.v = MISSING;
		else
			b.work.push_back(b.copies.size());
		b.copies.push_back(std::move(c));
	}
	return more;
}

// The report in the order of the copies, with runs of missing copies on one line.
struct report {
	std::FILE *out;
	const char *source;
	const sample &s;
	long counts[3] = {0, 0, 0};
	int run_first = 0; // the first copy of the run of missing ones, 0 when there is none
	int run_last = 0;
};

// Prints the line for the run of missing copies that r holds, if any, and ends it.
void
end_missing_run(report &r)
{
	if (r.run_first == 0)
		return;
	copy_step first;
	(void)name_copy(r.source, r.run_first, first);
	if (r.run_last == r.run_first) {
		std::fprintf(r.out, "missing %s\n", first.name);
	} else {
		copy_step last;
		(void)name_copy(r.source, r.run_last, last);
		std::fprintf(r.out, "missing %s to %s (%d copies)\n", first.name, last.name,
		             r.run_last - r.run_first + 1);
	}
	r.run_first = 0;
}

// Reports the copies of b in order.  Returns 0, or 2 after the lines for a sample that could
// not be read, at the copy that found it.
int
report_batch(report &r, const batch &b)
{
	for (const checked_copy &c : b.copies) {
		if (c.v == MISSING) {
			if (r.run_first == 0)
				r.run_first = c.index;
			r.run_last = c.index + c.count - 1;
			r.counts[MISSING] += c.count;
			continue;
		}
		end_missing_run(r);
		if (c.v == SAMPLE_UNREADABLE) {
			if (c.sample_err != 0)
				report_error(r.out, "cannot read", r.source, c.sample_err);
			else
				report_short_sample(r.out, r.s, c.sample_got, 0);
			return 2;
		}
		if (c.what != nullptr) {
			copy_step copy;
			(void)name_copy(r.source, c.index, copy);
			report_error(r.out, c.what, copy.name, c.err);
		} else {
			(void)std::fputs(c.line.c_str(), r.out);
		}
		++r.counts[c.v];
	}
	return 0;
}

// Checks the set of the open sample s at source with workers threads.  Returns the exit
// status, after the report.
int
check_set(const char *source, int sample_fd, const sample &s, double want_size, int workers,
          std::FILE *out)
{
	if (long long bad = first_unnamable_copy(source, last_copy_index(s.size, want_size));
	    bad != 0) {
		report_unnamed_copy(out, source, bad);
		return 2;
	}
	copy_listing listing;
	list_copies(source, LISTING_LIMIT, listing);
	sequence q{source, want_size, static_cast<double>(s.size), s.size, {}, &listing};
	os_advise_sequential(sample_fd);

	// Two batches: the workers read one while this thread reports the other and fills it
	// again.
	batch batches[2];
	batch *running = &batches[0];
	std::vector<copy_reader> readers(static_cast<std::size_t>(std::max(workers, 1)),
	                                 copy_reader(source, sample_fd, s.size));
	work_pool pool(workers, [&](int worker, std::size_t item) {
		check_copy(readers[static_cast<std::size_t>(worker)],
		           running->copies[running->work[item]]);
	});

	report r{out, source, s};
	int more = fill_batch(q, batches[0]);
	pool.start(batches[0].work.size());
	for (int k = 0;; k ^= 1) {
		batch &done = batches[k];
		batch &next = batches[k ^ 1];
		next.copies.clear();
		next.work.clear();
		if (more == 1)
			more = fill_batch(q, next);
		pool.wait();
		running = &next;
		pool.start(next.work.size());
		int status = report_batch(r, done);
		if (status != 0 || next.copies.empty()) {
			pool.wait();
			if (status != 0)
				return status;
			break;
		}
	}
	end_missing_run(r);
	if (more < 0) {
		report_unnamed_copy(out, source, q.copy.index);
		return 2;
	}
	std::fprintf(out, "checked %d copies: %ld good, %ld missing, %ld damaged\n", q.copy.index,
	             r.counts[GOOD], r.counts[MISSING], r.counts[DAMAGED]);
	return r.counts[GOOD] == q.copy.index ? 0 : 1;
}

} // namespace

int
check_workers()
{
	auto cores = static_cast<int>(std::thread::hardware_concurrency());
	return std::clamp(cores, 1, WORKERS_MAX);
}

int
run_check_on(int argc, char *const argv[], double want_size, int workers, std::FILE *out)
{
	if (argc != 2) {
		std::fprintf(out, "usage: sample_check SAMPLE\n");
		return 2;
	}
	const char *path = argv[1];
	sample s;
	os_file_info info;
	int fd = open_sample(path, false, s, info, out);
	if (fd == -1)
		return 2;
	int status = 2;
	if (take_sample_size(path, info.size, false, s, out) == 0)
		status = check_set(path, fd, s, want_size, workers, out);
	os_close(fd);
	return status;
}

int
run_check(int argc, char *const argv[], double want_size, std::FILE *out)
{
	return run_check_on(argc, argv, want_size, check_workers(), out);
}
