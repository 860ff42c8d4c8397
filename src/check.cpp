#include "check.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "copy_check.h"
#include "copy_listing.h"
#include "copy_sequence.h"
#include "os.h"
#include "progress.h"
#include "report.h"
#include "sample.h"
#include "work_pool.h"
#include "workers.h"

namespace
{

// Copies handed to the workers at a time: enough that the threads seldom wait for each
// other at the end of a batch, few enough to keep the lines in hand small.
constexpr std::size_t BATCH = 4096;

// What the command line asks for.
struct check_args {
	int workers = 0; // from -j; 0 when not given
	const char *sample = nullptr;
	const char *original = nullptr; // null: the copies are compared with the sample
};

// Reads argv into a.  Returns 0, or 2 after printing the usage line.
int
parse_args(int argc, char *const argv[], check_args &a, std::FILE *out)
{
	int i = 1;
	if (i < argc && std::strncmp(argv[i], "-j", 2) == 0) {
		const char *n = argv[i][2] != '\0' ? argv[i] + 2 : (++i < argc ? argv[i] : "");
		a.workers = parse_workers(n);
		if (a.workers == 0)
			i = argc + 1;
		++i;
	}
	int left = argc - i;
	if (left < 1 || left > 2) {
		std::fprintf(out, "usage: sample_check [-j N] SAMPLE [ORIGINAL]\n");
		return 2;
	}
	a.sample = argv[i];
	a.original = left == 2 ? argv[i + 1] : nullptr;
	return 0;
}

// The copies of one batch, in order, and those of them the workers must read.
struct batch {
	std::vector<checked_copy> copies;
	std::vector<std::size_t> work;
};

// Where the sequence of copies stands while the batches are filled.
struct sequence {
	long long next = 1; // the next copy to hand out
	long long last;
	const copy_listing *listing;
};

// Adds to b, an empty batch, the next copies of q, up to BATCH: each copy that may exist for
// the workers, and each run of copies that the listing shows absent as one entry.
void
fill_batch(sequence &q, batch &b)
{
	while (b.copies.size() < BATCH && q.next <= q.last) {
		long long found = next_possible(*q.listing, q.next);
		checked_copy c;
		c.index = static_cast<int>(q.next);
		if (found > q.next) {
			c.v = MISSING;
			c.count = static_cast<int>(std::min(found, q.last + 1) - q.next);
			q.next += c.count;
		} else {
			// A copy for the workers stays GOOD until they read it.
			b.work.push_back(b.copies.size());
			++q.next;
		}
		b.copies.push_back(std::move(c));
	}
}

// The report in the order of the files, with runs of missing copies on one line.
struct report {
	std::FILE *out;
	const char *source;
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

// Prints the line of c, a file named name that is not good.
void
report_damage(std::FILE *out, const char *name, const checked_copy &c)
{
	if (c.what != nullptr)
		report_error(out, c.what, name, c.err);
	else
		(void)std::fputs(c.line.c_str(), out);
}

// Reports the copies of b in order.
void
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
		if (c.v == DAMAGED) {
			copy_step copy;
			(void)name_copy(r.source, c.index, copy);
			report_damage(r.out, copy.name, c);
		}
		++r.counts[c.v];
	}
}

// How far the workers are, for the status line.
struct tally {
	std::atomic<long long> copies{0};
	std::atomic<long long> bytes{0};
};

// Checks the copies of source against ref, the bytes each must start with, on workers
// threads, after the line for the sample itself where damaged is set.  Returns the exit
// status, after the report.
int
check_copies(const char *source, const sample &ref, double want_size, int workers, bool damaged,
             std::FILE *out)
{
	long long last = last_copy_index(ref.size, want_size);
	copy_listing listing;
	list_copies(source, last, listing);
	sequence q{1, last, &listing};
	progress shown;
	progress_start(shown, last, os_is_terminal(2));
	tally done;

	// Two batches: the workers read one while this thread reports the other and fills it
	// again.
	batch batches[2];
	batch *running = &batches[0];
	std::vector<copy_reader> readers(static_cast<std::size_t>(std::max(workers, 1)),
	                                 copy_reader(source, ref.bytes.get(), ref.size));
	work_pool pool(workers, [&](int worker, std::size_t item) {
		checked_copy &c = running->copies[running->work[item]];
		check_copy(readers[static_cast<std::size_t>(worker)], c);
		done.copies.fetch_add(1, std::memory_order_relaxed);
		done.bytes.fetch_add(ref.size, std::memory_order_relaxed);
		// Only the thread that owns the pool writes the status line.
		if (worker == pool.workers() - 1)
			progress_show(shown, done.copies.load(std::memory_order_relaxed),
			              done.bytes.load(std::memory_order_relaxed), stderr);
	});

	report r{out, source};
	fill_batch(q, batches[0]);
	pool.start(batches[0].work.size());
	for (int k = 0;; k ^= 1) {
		batch &finished = batches[k];
		batch &next = batches[k ^ 1];
		next.copies.clear();
		next.work.clear();
		fill_batch(q, next);
		pool.wait();
		running = &next;
		pool.start(next.work.size());
		report_batch(r, finished);
		progress_show(shown, done.copies.load() + r.counts[MISSING], done.bytes.load(),
		              stderr);
		if (next.copies.empty()) {
			pool.wait();
			break;
		}
	}
	end_missing_run(r);
	progress_end(shown, stderr);
	std::fprintf(out, "checked %lld copies: %ld good, %ld missing, %ld damaged%s\n", last,
	             r.counts[GOOD], r.counts[MISSING], r.counts[DAMAGED],
	             damaged ? "; the sample itself is damaged" : "");
	return r.counts[GOOD] == last && !damaged ? 0 : 1;
}

// Checks that the sample at path holds exactly ref's bytes, printing its line where not.
// Returns whether it does.
bool
sample_matches(const char *path, const sample &ref, std::FILE *out)
{
	copy_reader reader(path, ref.bytes.get(), ref.size);
	checked_copy c;
	check_file(reader, path, "", 0, c);
	if (c.v == GOOD)
		return true;
	if (c.v == MISSING) // gone since it was opened
		report_refusal(out, "cannot open", path, "No such file or directory");
	else
		report_damage(out, path, c);
	return false;
}

} // namespace

int
run_check_on(int argc, char *const argv[], double want_size, int workers, std::FILE *out)
{
	check_args a;
	if (parse_args(argc, argv, a, out) != 0)
		return 2;
	// The copies are named after the sample, and hold the original's bytes where one is
	// given: the set as it was written.
	const char *ref_path = a.original != nullptr ? a.original : a.sample;
	sample ref;
	if (load_sample(ref_path, false, ref, out) != 0)
		return 2;
	if (long long bad = first_unnamable_copy(a.sample, last_copy_index(ref.size, want_size));
	    bad != 0) {
		report_unnamed_copy(out, a.sample, bad);
		return 2;
	}
	bool damaged = false;
	if (a.original != nullptr) {
		sample s;
		os_file_info info;
		int fd = open_sample(a.sample, false, s, info, out);
		if (fd == -1)
			return 2;
		os_close(fd);
		damaged = !sample_matches(a.sample, ref, out);
	}
	if (workers == 0)
		workers = pick_workers(system_worker_facts(a.sample, a.workers));
	return check_copies(a.sample, ref, want_size, workers, damaged, out);
}

int
run_check(int argc, char *const argv[], double want_size, std::FILE *out)
{
	return run_check_on(argc, argv, want_size, 0, out);
}
