#include "check.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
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

// A copy is split into byte ranges of at least this size, at multiples of RANGE_ALIGN.
constexpr long long RANGE_MIN = 4 << 20;
constexpr long long RANGE_ALIGN = 64 << 10;

// Copies handed to the workers at a time: enough that the threads seldom wait for each
// other at the end of a batch, few enough to keep the lines in hand small.
constexpr std::size_t BATCH = 4096;

// The reference is read in slices of this size, one per worker at a time.
constexpr std::int32_t SLICE = 4 << 20;

// A part of the reference to read, and what its read brought.
struct slice {
	std::int32_t offset;
	std::int32_t size;
	long long got = 0;
	int err = 0;
};

// Returns the slices of a reference of size bytes.
std::vector<slice>
sample_slices(std::int32_t size)
{
	std::vector<slice> slices;
	for (std::int32_t at = 0; at < size; at += std::min(SLICE, size - at))
		slices.push_back(slice{at, std::min(SLICE, size - at)});
	return slices;
}

// Reads slice sl of the open file fd into ref's block.
void
load_slice(int fd, const sample &ref, slice &sl)
{
	sl.got = os_read_at(fd, ref.bytes.get() + sl.offset, static_cast<std::size_t>(sl.size),
	                    sl.offset);
	if (sl.got < 0)
		sl.err = errno;
}

// Returns 0 when every slice was read whole, or 2 after printing the lines for the first
// that was not: the reference read only so far is no reference.
int
report_unread_slice(const char *path, const sample &ref, const std::vector<slice> &slices,
                    std::FILE *out)
{
	for (const slice &sl : slices) {
		if (sl.got == sl.size)
			continue;
		if (sl.err != 0)
			report_error(out, "cannot read", path, sl.err);
		else
			report_short_sample(out, ref, sl.offset + sl.got, 0);
		return 2;
	}
	return 0;
}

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
	bool ok = true;
	if (i < argc && std::strncmp(argv[i], "-j", 2) == 0) {
		const char *n = argv[i][2] != '\0' ? argv[i] + 2 : (++i < argc ? argv[i] : "");
		a.workers = parse_workers(n);
		ok = a.workers != 0;
		++i;
	}
	int left = argc - i;
	if (!ok || left < 1 || left > 2) {
		std::fprintf(out, "usage: sample_check [-j N] SAMPLE [ORIGINAL]\n");
		return 2;
	}
	a.sample = argv[i];
	a.original = left == 2 ? argv[i + 1] : nullptr;
	return 0;
}

// The copies of one batch, in order, and those of them the workers must read, in groups of
// group copies and ranges byte ranges of range_size each: one verdict per part.
struct batch {
	std::vector<checked_copy> copies;
	std::vector<std::size_t> work;
	std::size_t group = 1;
	std::size_t ranges = 1;
	long long range_size = LLONG_MAX;
	std::vector<checked_copy> parts; // ranges of them for work[0], then for work[1] ...
};

// Gives each copy that the workers read in b the verdict of its parts.
void
merge_batch(batch &b)
{
	for (std::size_t j = 0; j < b.work.size(); ++j)
		b.copies[b.work[j]] = merge_parts(&b.parts[j * b.ranges], b.ranges);
}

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

// Checks that the sample at path holds exactly ref's bytes, printing its line where not.
// Returns whether it does.
bool
sample_matches(const char *path, const sample &ref, std::FILE *out)
{
	copy_reader reader(path, ref.bytes.get(), ref.size);
	checked_copy c;
	check_target t{path, "", 0, &c};
	check_files(reader, &t, 1);
	if (c.v == GOOD)
		return true;
	if (c.v == MISSING) // gone since it was opened
		report_refusal(out, "cannot open", path, "No such file or directory");
	else
		report_damage(out, path, c);
	return false;
}

// Checks the set of the sample at source on workers threads, reading several copies side by
// side on each where side_by_side is set: loads ref, the bytes each copy must start with,
// from the open file ref_fd (original where given, else the sample), checks the sample itself
// against an original, then the copies.  Returns the exit status, after the report.
int
check_set(const char *source, const char *original, int ref_fd, const sample &ref, double want_size,
          int workers, bool side_by_side, std::FILE *out)
{
	const char *ref_path = original != nullptr ? original : source;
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
	std::vector<slice> slices = sample_slices(ref.size);
	bool loading = true;
	work_pool pool(workers, [&](int worker, std::size_t item) {
		if (loading) {
			load_slice(ref_fd, ref, slices[item]);
			return;
		}
		const batch &b = *running;
		std::size_t k = item % b.ranges;
		std::size_t first = item / b.ranges * b.group;
		std::size_t n = std::min(b.group, b.work.size() - first);
		checked_copy *cs[GROUP_MAX];
		for (std::size_t i = 0; i < n; ++i)
			cs[i] = &running->parts[(first + i) * b.ranges + k];
		long long lo = static_cast<long long>(k) * b.range_size;
		long long hi = k + 1 < b.ranges ? lo + b.range_size : LLONG_MAX;
		check_copies(readers[static_cast<std::size_t>(worker)], cs, n, lo, hi);
		if (k + 1 == b.ranges)
			done.copies.fetch_add(static_cast<long long>(n), std::memory_order_relaxed);
		done.bytes.fetch_add(static_cast<long long>(n) *
		                         (std::min<long long>(hi, ref.size) - lo),
		                     std::memory_order_relaxed);
		// Only the thread that owns the pool writes the status line.
		if (worker == pool.workers() - 1)
			progress_show(shown, done.copies.load(std::memory_order_relaxed),
			              done.bytes.load(std::memory_order_relaxed), stderr);
	});
	// Hands the work of b to the pool: groups of copies read side by side, so that each
	// block of the reference comes from memory once for all of them, and where there are too
	// few groups to keep every worker busy to the end, byte ranges of them too.  One copy
	// at a time, whole, where the head of a spinning disk would seek between them.
	auto start = [&](batch &b) {
		b.group = side_by_side ? GROUP_MAX : 1;
		std::size_t groups = (b.work.size() + b.group - 1) / b.group;
		auto want =
		    static_cast<long long>(ref.size) + static_cast<long long>(INDEX_TEXT_MAX);
		auto most = static_cast<std::size_t>(std::max(want / RANGE_MIN, 1LL));
		std::size_t wanted = 4 * static_cast<std::size_t>(pool.workers());
		b.ranges = side_by_side && groups > 0
		               ? std::clamp((wanted + groups - 1) / groups, std::size_t{1}, most)
		               : 1;
		auto blocks =
		    (want / static_cast<long long>(b.ranges) + RANGE_ALIGN - 1) / RANGE_ALIGN;
		b.range_size = b.ranges > 1 ? blocks * RANGE_ALIGN : LLONG_MAX;
		b.parts.assign(b.work.size() * b.ranges, checked_copy{});
		for (std::size_t j = 0; j < b.work.size(); ++j)
			for (std::size_t k = 0; k < b.ranges; ++k)
				b.parts[j * b.ranges + k].index = b.copies[b.work[j]].index;
		pool.start(groups * b.ranges);
	};

	// The reference is read by all the workers at once: on some machines, taking fresh
	// memory costs more than reading into it.
	pool.start(slices.size());
	pool.wait();
	loading = false;
	if (report_unread_slice(ref_path, ref, slices, out) != 0)
		return 2;
	bool damaged = original != nullptr && !sample_matches(source, ref, out);

	report r{out, source};
	fill_batch(q, batches[0]);
	start(batches[0]);
	for (int k = 0;; k ^= 1) {
		batch &finished = batches[k];
		batch &next = batches[k ^ 1];
		next.copies.clear();
		next.work.clear();
		fill_batch(q, next);
		pool.wait();
		merge_batch(finished);
		running = &next;
		start(next);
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

// Returns whether path can be opened as a sample, after printing why not.
bool
exists_as_sample(const char *path, std::FILE *out)
{
	sample s;
	os_file_info info;
	int fd = open_sample(path, false, s, info, out);
	if (fd == -1)
		return false;
	os_close(fd);
	return true;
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
	os_file_info info;
	int fd = open_sample(ref_path, false, ref, info, out);
	if (fd == -1)
		return 2;
	int status = 2;
	if (take_sample_size(ref_path, info.size, false, ref, out) == 0 &&
	    take_sample_block(ref_path, ref, out) == 0 &&
	    names_fit(a.sample, last_copy_index(ref.size, want_size), out) &&
	    (a.original == nullptr || exists_as_sample(a.sample, out))) {
		worker_facts facts = system_worker_facts(a.sample, a.workers);
		if (workers == 0)
			workers = pick_workers(facts);
		status = check_set(a.sample, a.original, fd, ref, want_size, workers,
		                   facts.rotational != 1, out);
	}
	os_close(fd);
	return status;
}

int
run_check(int argc, char *const argv[], double want_size, std::FILE *out)
{
	return run_check_on(argc, argv, want_size, 0, out);
}
