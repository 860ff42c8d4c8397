#include "set_reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "copy_sequence.h"
#include "interrupt.h"
#include "os.h"
#include "progress.h"
#include "ref_stripes.h"
#include "report.h"
#include "work_pool.h"

namespace
{

// A copy is split into byte ranges of at least this size, at multiples of RANGE_ALIGN.
constexpr long long RANGE_MIN = 4 << 20;
constexpr long long RANGE_ALIGN = 64 << 10;

// Copies handed to the workers at a time: enough that the threads seldom wait for each
// other at the end of a batch, few enough to keep the verdicts in hand small.
constexpr std::size_t BATCH = 4096;

// Descriptors left for all else a run keeps open (the standard ones, the directory, the
// sample, a listing), beyond those it reads.
constexpr long SPARE_FILES = 16;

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

// The copies of one batch, in order, and those of them the workers must read, in groups of
// group copies and ranges byte ranges of range_size each: one verdict per part.
struct batch {
	std::vector<checked_copy> copies;
	std::vector<std::size_t> work;
	std::size_t group = 1;
	std::size_t ranges = 1;
	long long range_size = LLONG_MAX;
	std::vector<checked_copy> parts; // ranges of them for work[0], then for work[1] ...
	// Copies moved aside: how many ranges of each are left unread.  The worker that reads
	// the last one merges and settles the copy, so that removals go on beside the reading.
	std::unique_ptr<std::atomic<std::size_t>[]> unread;
	// And whether each is moved aside: 0 not yet, 1 being moved by the first of its
	// readers, 2 done.  Its other readers wait for 2 on claim_done, not on the atomic's
	// own wait, which MinGW's libstdc++ 12 builds on a pool of condition variables for want
	// of a futex: on two cores under Wine, a clean waited there for ever in about one run
	// of 15.
	std::unique_ptr<std::atomic<int>[]> claimed;
	std::mutex claim_mutex;
	std::condition_variable claim_done;
};

// Gives each copy that the workers read in b the verdict of its parts, unless its last
// reader did.
void
merge_batch(batch &b)
{
	if (b.unread)
		return;
	for (std::size_t j = 0; j < b.work.size(); ++j)
		b.copies[b.work[j]] = merge_parts(&b.parts[j * b.ranges], b.ranges);
}

// Closes every file that the copies and parts of b still hold.
void
let_go_all(batch &b)
{
	for (checked_copy &c : b.copies)
		let_go(c);
	for (checked_copy &c : b.parts)
		let_go(c);
}

// Where the sequence of copies stands while the batches are filled.
struct sequence {
	long long next = 1; // the next copy to hand out
	long long last;
	const copy_listing *listing;
	const copy_rules *rules; // no more copies once reading is stopping
};

// How many threads read, and how many copies each reads side by side.
struct shape {
	int workers;
	std::size_t group;
};

// Returns the shape of p's reading: its workers with GROUP_MAX copies each side by side (one,
// where not side by side), the soft limit on descriptors raised for them; fewer copies side
// by side, then fewer workers, where the limit allowed leaves too little room.  A copy moved
// aside holds its lock too.
shape
reading_shape(const set_plan &p)
{
	shape s{std::max(p.workers, 1), p.side_by_side ? GROUP_MAX : 1};
	long per_copy = p.claims != nullptr ? 2 : 1;
	long reading = s.workers * static_cast<long>(s.group);
	long room =
	    (os_allow_open_files(reading * per_copy + SPARE_FILES) - SPARE_FILES) / per_copy;
	if (room < reading) {
		room = std::max(room, 1L);
		s.group = static_cast<std::size_t>(std::max(room / s.workers, 1L));
		s.workers = static_cast<int>(std::min(room, static_cast<long>(s.workers)));
	}
	return s;
}

// Adds to b, an empty batch, the next copies of q, up to most: each copy that may exist for
// the workers, and each run of copies that the listing shows absent as one entry.
void
fill_batch(sequence &q, batch &b, std::size_t most)
{
	while (b.copies.size() < most && q.next <= q.last && !stopping(*q.rules)) {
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
		b.copies.push_back(c);
	}
}

// How far the workers are, for the status line.
struct tally {
	std::atomic<long long> copies{0};
	std::atomic<long long> bytes{0};
};

// Prints why the reference s, at path, could not be read whole: the read failed with err,
// or, err 0, the file ended at got.  Returns 2.
int
report_unread(std::FILE *out, const sample &s, const char *path, int err, long long got)
{
	if (err != 0)
		report_error(out, "cannot read", path, err);
	else
		report_short_sample(out, s, got, 0);
	return 2;
}

} // namespace

int
load_reference(int fd, const char *path, sample &s, int workers, std::FILE *out)
{
	std::vector<slice> slices = sample_slices(s.size);
	{
		work_pool pool(workers, [&](int, std::size_t item) {
			slice &sl = slices[item];
			char *at = s.bytes.get() + sl.offset;
			sl.got = os_read_at(fd, at, static_cast<std::size_t>(sl.size), sl.offset);
			if (sl.got < 0)
				sl.err = errno;
			else if (sl.got == sl.size)
				hash_blocks(s.hashes, at, static_cast<std::size_t>(sl.offset),
				            static_cast<std::size_t>(sl.size));
		});
		pool.start(slices.size());
		pool.wait();
	}
	// The reference read only so far is no reference.
	for (const slice &sl : slices)
		if (sl.got != sl.size)
			return report_unread(out, s, path, sl.err, sl.offset + sl.got);
	return 0;
}

bool
reference_in_stripes(std::int32_t size, bool side_by_side, bool needed_whole)
{
	return side_by_side && size > STRIPE && !needed_whole;
}

int
hold_reference(int fd, const char *path, sample &s, int workers, bool in_stripes,
               ref_stripes &stripes, copy_rules &rules, std::FILE *out)
{
	rules.ref_size = s.size;
	if (!in_stripes) {
		rules.ref = s.bytes.get();
		return load_reference(fd, path, s, workers, out);
	}
	// A buffer for each worker and two more: more than the workers ever need at once.
	auto most = static_cast<std::size_t>(workers) + 2;
	if (!make_stripes(stripes, fd, s.size, most, s.hashes.blocks > 0 ? &s.hashes : nullptr)) {
		report_error(out, "cannot load", path, ENOMEM);
		return 2;
	}
	rules.stripes = &stripes;
	return 0;
}

int
report_stripes(const ref_stripes &stripes, const sample &s, const char *path, std::FILE *out)
{
	return stripes.failed.load() ? report_unread(out, s, path, stripes.err, stripes.got) : 0;
}

namespace
{

// Marks the n copies at cs left unread.
void
leave_unread(checked_copy *const *cs, std::size_t n)
{
	for (std::size_t i = 0; i < n; ++i) {
		cs[i]->v = DAMAGED;
		cs[i]->f = UNCHECKED;
	}
}

// Moves copy j of b aside with claims, r's random, where none of its readers has yet: the
// first one claims it for every part of it, and the others wait for that.
void
claim_once(batch &b, std::size_t j, copy_claims &claims, copy_reader &r)
{
	std::atomic<int> &state = b.claimed[j];
	int unclaimed = 0;
	if (!state.compare_exchange_strong(unclaimed, 1)) {
		std::unique_lock<std::mutex> lock(b.claim_mutex);
		b.claim_done.wait(lock, [&] { return state.load() == 2; });
		return;
	}
	checked_copy &c = b.copies[b.work[j]];
	checked_copy *one = &c;
	if (stopping(*r.rules))
		leave_unread(&one, 1);
	else
		(void)claim_copy(claims, c, r.random);
	for (std::size_t k = 0; k < b.ranges; ++k) {
		b.parts[j * b.ranges + k] = c;
		b.parts[j * b.ranges + k].lock = -1; // the whole copy's alone
	}
	{
		std::lock_guard<std::mutex> lock(b.claim_mutex);
		state.store(2);
	}
	b.claim_done.notify_all();
}

// Reads the n copies at cs, from byte lo up to hi, with r; with claims, those moved aside
// alone: a copy that could not be moved is no longer to read.
void
read_group(copy_reader &r, bool claims, checked_copy *const *cs, std::size_t n, long long lo,
           long long hi)
{
	checked_copy *left[GROUP_MAX];
	std::size_t m = 0;
	for (std::size_t i = 0; i < n; ++i)
		if (!claims || cs[i]->moved)
			left[m++] = cs[i];
	check_copies(r, left, m, lo, hi);
}

} // namespace

void
read_set(const set_plan &p, const std::function<bool(checked_copy &)> &each)
{
	const copy_rules &rules = *p.rules;
	const shape sh = reading_shape(p);
	sequence q{1, p.count, p.listing, p.rules};
	progress shown;
	progress_start(shown, p.count, os_is_terminal(2), p.log_progress,
	               p.claims != nullptr ? "copies removed" : "copies");
	tally done;
	// What the status line counts as done.
	auto done_count = [&] {
		return p.claims != nullptr ? p.claims->removed.load(std::memory_order_relaxed)
		                           : done.copies.load(std::memory_order_relaxed);
	};

	// Two batches: the workers read one while this thread hands the other on and fills it
	// again.
	batch batches[2];
	batch *running = &batches[0];
	std::vector<copy_reader> readers(static_cast<std::size_t>(sh.workers), copy_reader(rules));
	work_pool pool(sh.workers, [&](int worker, std::size_t item) {
		batch &b = *running;
		// A reference in stripes is read range by range, so that the workers read the same
		// stripe at once; else group by group, so that each group's copies are done, and
		// removed with claims, while the others are read.
		std::size_t groups = (b.work.size() + b.group - 1) / b.group;
		bool striped = rules.stripes != nullptr;
		std::size_t k = striped ? item / groups : item % b.ranges;
		std::size_t first = (striped ? item % groups : item / b.ranges) * b.group;
		std::size_t n = std::min(b.group, b.work.size() - first);
		checked_copy *cs[GROUP_MAX];
		for (std::size_t i = 0; i < n; ++i)
			cs[i] = &running->parts[(first + i) * b.ranges + k];
		if (p.before_read && k == 0)
			p.before_read(cs[0]->index);
		long long lo = static_cast<long long>(k) * b.range_size;
		long long hi = k + 1 < b.ranges ? lo + b.range_size : LLONG_MAX;
		copy_reader &reader = readers[static_cast<std::size_t>(worker)];
		// One step owns a copy moved aside, whole or in ranges: its claim, by the first of
		// its readers, the reading, and its settling, by the last.
		for (std::size_t i = 0; p.claims != nullptr && !stopping(rules) && i < n; ++i)
			claim_once(b, first + i, *p.claims, reader);
		const char *stripe = nullptr;
		if (rules.stripes != nullptr && !stopping(rules)) {
			stripe = take_stripe(*rules.stripes, static_cast<long long>(k));
			reader.ref = stripe;
			reader.ref_from = lo;
		}
		if (stopping(rules))
			leave_unread(cs, n);
		else
			read_group(reader, p.claims != nullptr, cs, n, lo, hi);
		if (stripe != nullptr)
			give_stripe(*rules.stripes, static_cast<long long>(k));
		for (std::size_t i = 0; b.unread && i < n; ++i) {
			std::size_t j = first + i;
			if (b.unread[j].fetch_sub(1) != 1)
				continue;
			checked_copy &whole = b.copies[b.work[j]];
			int lock = whole.lock;
			whole = merge_parts(&b.parts[j * b.ranges], b.ranges);
			whole.lock = lock;
			settle_copy(*p.claims, whole);
		}
		if (stopping(rules))
			return;
		if (k + 1 == b.ranges)
			done.copies.fetch_add(static_cast<long long>(n), std::memory_order_relaxed);
		done.bytes.fetch_add(static_cast<long long>(n) *
		                         (std::min<long long>(hi, rules.ref_size) - lo),
		                     std::memory_order_relaxed);
		// Only the thread that owns the pool writes the status line.
		if (worker == pool.workers() - 1)
			progress_show(shown, done_count(),
			              done.bytes.load(std::memory_order_relaxed), stderr);
	});
	// Hands the work of b to the pool: groups of copies read side by side, so that each
	// block of the reference comes from memory once for all of them, and where there are too
	// few groups to keep every worker busy to the end, byte ranges of them too.  One copy
	// at a time, whole, where the head of a spinning disk would seek between them.  With
	// claims, each copy is moved aside as its readers come to it (claim_once).
	auto start = [&](batch &b) {
		b.group = sh.group;
		std::size_t groups = (b.work.size() + b.group - 1) / b.group;
		auto want =
		    static_cast<long long>(rules.ref_size) + static_cast<long long>(INDEX_TEXT_MAX);
		auto most = static_cast<std::size_t>(std::max(want / RANGE_MIN, 1LL));
		// Eight items a worker, so that the last ones leave the others idle for little
		// (80 copies of 64 MiB on 15 cores: 1.18 to 1.23 times a parallel cat, against
		// 1.25 to 1.30 with four).
		std::size_t wanted = 8 * static_cast<std::size_t>(pool.workers());
		b.ranges = p.side_by_side && groups > 0
		               ? std::clamp((wanted + groups - 1) / groups, std::size_t{1}, most)
		               : 1;
		auto blocks =
		    (want / static_cast<long long>(b.ranges) + RANGE_ALIGN - 1) / RANGE_ALIGN;
		b.range_size = b.ranges > 1 ? blocks * RANGE_ALIGN : LLONG_MAX;
		// A reference held in stripes is read a stripe a range; the workers are on a
		// range or two at a time, and two buffers more let the first to finish go on.
		if (ref_stripes *st = rules.stripes; st != nullptr) {
			b.ranges = static_cast<std::size_t>(std::max(st->stripes, 1LL));
			b.range_size = b.ranges > 1 ? STRIPE : LLONG_MAX;
			std::size_t busy = (static_cast<std::size_t>(pool.workers()) +
			                    std::max(groups, std::size_t{1}) - 1) /
			                   std::max(groups, std::size_t{1});
			st->ring = std::min(st->most, busy + 2);
		}
		b.parts.assign(b.work.size() * b.ranges, checked_copy{});
		for (std::size_t j = 0; j < b.work.size(); ++j)
			for (std::size_t k = 0; k < b.ranges; ++k)
				b.parts[j * b.ranges + k] = b.copies[b.work[j]];
		b.unread.reset();
		b.claimed.reset();
		if (p.claims != nullptr) {
			b.unread = std::make_unique<std::atomic<std::size_t>[]>(b.work.size());
			b.claimed = std::make_unique<std::atomic<int>[]>(b.work.size());
			for (std::size_t j = 0; j < b.work.size(); ++j) {
				b.unread[j] = b.ranges;
				b.claimed[j] = 0;
			}
		}
		pool.start(groups * b.ranges);
	};
	// A range of a copy read late keeps it aside while the other workers go on to the next
	// groups: a batch of copies read in ranges holds no more than the workers hold aside
	// reading whole copies, a group each.
	auto whole_size =
	    static_cast<long long>(rules.ref_size) + static_cast<long long>(INDEX_TEXT_MAX);
	std::size_t batch_max = p.claims != nullptr && p.side_by_side && whole_size / RANGE_MIN > 1
	                            ? sh.group * static_cast<std::size_t>(sh.workers)
	                            : BATCH;
	long long absent = 0;
	fill_batch(q, batches[0], batch_max);
	start(batches[0]);
	for (int k = 0;; k ^= 1) {
		batch &finished = batches[k];
		batch &next = batches[k ^ 1];
		next.copies.clear();
		next.work.clear();
		fill_batch(q, next, batch_max);
		pool.wait();
		merge_batch(finished);
		running = &next;
		start(next);
		// Lines of the report are due: on a terminal shared with the status line, that
		// line makes way for them rather than run into the first.
		if (std::any_of(finished.copies.begin(), finished.copies.end(),
		                [](const checked_copy &c) { return c.v != GOOD; }))
			progress_end(shown, stderr);
		for (checked_copy &c : finished.copies) {
			if (c.v == MISSING)
				absent += c.count;
			if (!each(c))
				p.stop->store(true);
			let_go(c);
		}
		let_go_all(finished);
		progress_show(shown, p.claims != nullptr ? done_count() : done_count() + absent,
		              done.bytes.load(), stderr);
		if (next.copies.empty()) {
			pool.wait();
			let_go_all(next);
			break;
		}
	}
	progress_end(shown, stderr);
}

void
print_run(std::FILE *out, const char *word, const sample_name &n, long long first, long long last,
          const char *unit, const copy_listing *stored)
{
	// Room for any index a name may hold, past those of the set too.
	char a[NAME_BUFFER_SIZE + INDEX_TEXT_MAX];
	char b[NAME_BUFFER_SIZE + INDEX_TEXT_MAX];
	(void)make_copy_name(n, a, sizeof a, first);
	if (stored != nullptr)
		respell(*stored, n, first, a);
	if (first == last) {
		std::fprintf(out, "%s %s\n", word, a);
		return;
	}
	(void)make_copy_name(n, b, sizeof b, last);
	if (stored != nullptr)
		respell(*stored, n, last, b);
	std::fprintf(out, "%s %s to %s (%lld %s)\n", word, a, b, last - first + 1, unit);
}

long long
report_extra(std::FILE *out, const sample_name &n, const copy_listing &listing, bool quiet)
{
	const std::vector<long long> &extra = listing.extra;
	for (std::size_t i = 0; !quiet && i < extra.size();) {
		std::size_t j = i;
		while (j + 1 < extra.size() && extra[j + 1] == extra[j] + 1)
			++j;
		print_run(out, "extra", n, extra[i], extra[j], "names", &listing);
		i = j + 1;
	}
	return static_cast<long long>(extra.size());
}

int
report_listing(std::FILE *out, const sample_name &n, const copy_listing &listing, bool quiet)
{
	if (listing.listed || listing.err == 0)
		return 0;
	std::string where = n.leaf > 0 ? std::string(n.path, n.leaf) : std::string(".");
	// Searchable but not readable: each name can still be tried.
	if (listing.err == EACCES || listing.err == EPERM) {
		if (!quiet) {
			std::fprintf(out, "note : cannot list %s: %s; trying each name\n",
			             where.c_str(), os_error_text(listing.err));
			(void)std::fflush(out);
		}
		return 0;
	}
	report_error(out, "cannot list", where.c_str(), listing.err);
	return 2;
}
