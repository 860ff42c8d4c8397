#include "check.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "copy_check.h"
#include "copy_listing.h"
#include "copy_sequence.h"
#include "interrupt.h"
#include "leftover.h"
#include "options.h"
#include "os.h"
#include "progress.h"
#include "report.h"
#include "sample.h"
#include "sample_blocks.h"
#include "set_reader.h"
#include "workers.h"

namespace
{

// What the command line asks for.
struct check_args {
	bool quiet = false;
	bool uncached = false; // from -d: from the storage, not this machine's cache
	bool verbose = false;  // from -v: the bytes read and the rate, and the progress in a log
	long long workers = 0; // from -j; 0 when not given
	long long count = 0;   // from -n; 0 for the whole set
	const char *sample = nullptr;
	const char *original = nullptr; // null: the copies are compared with the sample
};

// Reads argv into a.  Returns -1 where the check is to run, else the exit status, after
// printing the help, the version or what is wrong.
int
parse_args(int argc, char *const argv[], check_args &a, std::FILE *out)
{
	const option_spec options[] = {
	    {'d', nullptr, "read each copy from the storage, not the cache", 0, &a.uncached,
	     nullptr},
	    {'j', "N", "read with N threads (1 to 1024; by default one per core, at most 16)",
	     WORKERS_ASKED_MAX, nullptr, &a.workers},
	    {'n', "N", "check copies 1 to N only", INT32_MAX, nullptr, &a.count},
	    {'q', nullptr, "print the summary line alone", 0, &a.quiet, nullptr},
	    {'v', nullptr, "print the bytes read and the rate; the progress in a log", 0,
	     &a.verbose, nullptr},
	};
	const command_syntax syntax{
	    "sample_check",
	    "SAMPLE [ORIGINAL]",
	    "Checks the set that sample_fill SAMPLE writes: every copy must hold the sample's\n"
	    "bytes and its index; with ORIGINAL, the original's, and SAMPLE must equal ORIGINAL.\n"
	    "Exit status: 0 all good, 1 a copy missing, damaged or extra, 2 nothing checked.\n",
	    options,
	    std::size(options),
	    1,
	    2,
	    true,
	    true};
	parsed_command p;
	int status = parse_command(syntax, argc, argv, p, out);
	a.sample = p.operands[0];
	a.original = p.operands[1];
	return status;
}

// Prints the line of c, the file at path (text_len bytes of index text after the reference
// of ref_size bytes), which is not good.
void
report_damage(std::FILE *out, const char *path, const checked_copy &c, long long want)
{
	switch (c.f) {
	case WRONG_SIZE:
		std::fprintf(out, "size %s: expected %lld, found %lld\n", path, want, c.at);
		break;
	case DIFFERS:
		if (c.holds != 0)
			std::fprintf(out, "differs %s at byte %lld: holds copy %d's index\n", path,
			             c.at, c.holds);
		else
			std::fprintf(out, "differs %s at byte %lld\n", path, c.at);
		break;
	case SYMLINK:
		std::fprintf(out, "link %s: a symbolic link, not a copy\n", path);
		break;
	case NOT_REGULAR:
		report_refusal(out, "cannot use", path, "not a regular file");
		break;
	case THE_SAMPLE:
		report_refusal(out, "cannot use", path, "it is the sample itself");
		break;
	case REPLACED:
		report_refusal(out, "cannot read", path, "replaced while it was read");
		break;
	default:
		report_error(out, c.what != nullptr ? c.what : "cannot read", path, c.err);
		break;
	}
}

// What the copies' damage has in common, to tell a damaged sample from damaged copies: one
// fault that all of them share lies in the sample they were checked against.
struct shared_damage {
	long long present = 0; // copies that exist
	flaw f = NO_FLAW;      // DIFFERS within the sample's bytes, or WRONG_SIZE
	long long key = 0;     // the byte, or the size found less the size expected
	bool shared = true;
};

// Adds c, a copy that exists, expected to hold want bytes where it is damaged, to d.
void
add_damage(shared_damage &d, const checked_copy &c, long long want, std::int32_t ref_size)
{
	bool inside = c.f == WRONG_SIZE || (c.f == DIFFERS && c.at < ref_size);
	long long key = c.f == WRONG_SIZE ? c.at - want : c.at;
	if (c.v != DAMAGED || !inside)
		d.shared = false;
	else if (d.present == 0) {
		d.f = c.f;
		d.key = key;
	} else if (c.f != d.f || key != d.key) {
		d.shared = false;
	}
	++d.present;
}

// Prints the line that blames the sample at source for d, where every copy shares it.
void
report_shared_damage(std::FILE *out, const char *source, const shared_damage &d)
{
	if (!d.shared || d.present < 2)
		return;
	long long off = std::llabs(d.key);
	std::string fault = d.f == DIFFERS
	                        ? "differs at byte " + std::to_string(d.key)
	                        : "is " + std::to_string(off) + (off == 1 ? " byte " : " bytes ") +
	                              (d.key > 0 ? "longer" : "shorter") +
	                              " than the sample and its index";
	std::fprintf(out,
	             "note : every copy %s: the sample %s is likely damaged itself; check "
	             "against an original: sample_check %s ORIGINAL\n",
	             fault.c_str(), source, source);
}

// Prints the note for the sample at source, whose blocks were hashed into ref.hashes, where
// it is weak: where most of its blocks are zeros or repeats, a copy's block written in the
// place of another (or zeros in its place) still holds the bytes due there.  A reference
// held in stripes, open as fd, is hashed whole first, and its blocks read again where their
// hashes match; where a stripe can't be read, no note.
void
report_weak_sample(std::FILE *out, const char *source, sample &ref, int fd, ref_stripes *stripes)
{
	block_hashes &h = ref.hashes;
	if (h.blocks == 0 || (stripes != nullptr && !hash_all_stripes(*stripes)))
		return;
	block_repeats r;
	count_repeats(h, r, [&](std::size_t offset, char *into) {
		if (stripes == nullptr) {
			std::memcpy(into, ref.bytes.get() + offset, SAMPLE_BLOCK);
			return true;
		}
		return os_read_at(fd, into, SAMPLE_BLOCK, static_cast<long long>(offset)) ==
		       static_cast<long long>(SAMPLE_BLOCK);
	});
	if (!weak_sample(r))
		return;
	std::fprintf(out,
	             "note : %lld of the %lld blocks of 4 KiB in %s are zeros or repeats: its "
	             "copies can't show a block written in the wrong place; a sample of random "
	             "bytes can (head -c 64M /dev/urandom >random.bin)\n",
	             r.repeats, r.blocks, source);
}

// The report in the order of the files, with runs of missing copies on one line.
struct report {
	std::FILE *out;
	const sample_name *name;
	const copy_listing *listing; // how the copies are stored
	bool quiet;
	std::int32_t ref_size;
	long long counts[3] = {0, 0, 0};
	long long bytes = 0; // read: of good copies whole, of damaged ones to the first difference
	int run_first = 0;   // the first copy of the run of missing ones, 0 when there is none
	int run_last = 0;
	shared_damage shared;
};

// Prints the line for the run of missing copies that r holds, if any, and ends it.
void
end_missing_run(report &r)
{
	if (r.run_first != 0 && !r.quiet)
		print_run(r.out, "missing", *r.name, r.run_first, r.run_last, "copies");
	r.run_first = 0;
}

// Takes the verdict c into r, printing its line.
void
report_copy(report &r, const checked_copy &c)
{
	if (c.v == MISSING) {
		if (r.run_first == 0)
			r.run_first = c.index;
		r.run_last = c.index + c.count - 1;
		r.counts[MISSING] += c.count;
		return;
	}
	end_missing_run(r);
	++r.counts[c.v];
	r.bytes += c.v == GOOD ? c.file.size : c.f == DIFFERS ? c.at : 0;
	if (c.v == GOOD) { // the common case: no name to make
		add_damage(r.shared, c, 0, r.ref_size);
		return;
	}
	copy_step copy;
	(void)name_copy(*r.name, c.index, copy);
	respell(*r.listing, *r.name, c.index, copy.name);
	long long want = r.ref_size + static_cast<long long>(copy.text_len);
	add_damage(r.shared, c, want, r.ref_size);
	if (!r.quiet)
		report_damage(r.out, copy.name, c, want);
}

// Prints a line for each temporary of the set that listing found in dir, as
// examine_leftover tells it under rules: a copy aside, or a part of one, and the run it
// waits for, or anything else under such a name.
void
report_temporaries(std::FILE *out, const os_dir &dir, const sample_name &n,
                   const copy_listing &listing, const copy_rules &rules)
{
	copy_place place{dir, {}, n.leaf};
	if (listing.leftovers.empty() || os_file_info_of(dir.fd, place.dir_info) != 0)
		return;
	const leftover_rules lr{&place, rules.ref, rules.ref_size,
	                        rules.has_sample ? &rules.sample : nullptr};
	std::string where(n.path, n.leaf);
	for (const std::string &entry : listing.leftovers) {
		leftover t = leftover_of(entry, n, FOLDED);
		const char *tag = t.tag;
		left_file f;
		leftover_state state = examine_leftover(lr, t, f);
		if (f.fd != -1)
			os_close(f.fd);
		std::string path = where + entry;
		std::string copy = where + t.copy;
		bool aside = tag == CLEAN_TAG;
		const char *kind = aside ? "aside" : "part of";
		if (state == LEFT_LIVE)
			std::fprintf(out, "%s %s as %s: a %s at work\n", kind, copy.c_str(),
			             path.c_str(),
			             tag == FILL_TAG ? "sample_fill" : "sample_clean");
		else if (state == LEFT_OURS && !aside)
			std::fprintf(out,
			             "%s %s as %s: a sample_fill that did not end; sample_fill or "
			             "sample_clean removes it\n",
			             kind, copy.c_str(), path.c_str());
		else if (state == LEFT_OURS && copy_name_taken(dir, t))
			std::fprintf(out, "%s %s as %s: %s\n", kind, copy.c_str(), path.c_str(),
			             stranded_reason(t, copy.c_str(), true).c_str());
		else if (state == LEFT_OURS)
			std::fprintf(
			    out, "%s %s as %s: a sample_clean that did not end; run sample_clean\n",
			    kind, copy.c_str(), path.c_str());
		else if (state == LEFT_FOREIGN)
			std::fprintf(out, "stray %s: %s\n", path.c_str(),
			             foreign_reason(t, f).c_str());
		else if (state == LEFT_FAILED)
			report_error(out, f.what, path.c_str(), f.err);
	}
}

// How the restored sample compares with an original.
enum sample_state { SAMPLE_GOOD, SAMPLE_DAMAGED, SAMPLE_MISSING };

// Checks that the sample, in rules' directory, holds exactly rules' bytes, printing its line
// where not.  Returns how it compares.
sample_state
check_sample(const copy_rules &rules, bool quiet, std::FILE *out)
{
	const char *path = rules.name->path;
	copy_reader reader(rules);
	checked_copy c;
	check_target t{file_name_of(*rules.name), "", 0, true, &c};
	check_files(reader, &t, 1);
	if (c.v == GOOD)
		return SAMPLE_GOOD;
	if (c.v == MISSING) {
		if (!quiet)
			std::fprintf(out, "missing %s\n", path);
		return SAMPLE_MISSING;
	}
	if (!quiet)
		report_damage(out, path, c, rules.ref_size);
	return SAMPLE_DAMAGED;
}

// Opens the sample and the reference the copies are checked against (the original where
// one is given) into ref, with fd for the reference, and takes the sample's own file into
// rules.  Returns 0, or 2 after printing why not; a missing sample beside an original is
// left for the check to report.
int
open_reference(const os_dir &dir, const check_args &a, const sample_name &n, sample &ref, int &fd,
               copy_rules &rules, std::FILE *out)
{
	// The copies hold the original's bytes, and are named after the sample.
	const char *ref_path = a.original != nullptr ? a.original : a.sample;
	sample restored;
	os_file_info info;
	int sfd = open_sample(&dir, n, false, restored, info, out, a.original != nullptr);
	if (sfd == -1 && (a.original == nullptr || errno != ENOENT))
		return 2;
	rules.has_sample = sfd != -1;
	rules.sample = restored.file;
	if (a.original == nullptr)
		fd = sfd;
	else if (sfd != -1)
		os_close(sfd);
	sample_name original;
	if (a.original != nullptr)
		parse_sample_name(a.original, original);
	if (a.original != nullptr &&
	    (fd = open_sample(nullptr, original, false, ref, info, out)) == -1)
		return 2;
	if (take_sample(ref_path, info.size, false, ref, out) != 0) {
		os_close(fd);
		return 2;
	}
	return 0;
}

// Checks the set of a.sample against ref, open as fd at ref_path (the run timed from start),
// on workers threads, with rules that know the sample's own file, with before_read for the
// reading workers.  A stop signal ends it between two copies, with the interruption line
// and the summary of the copies read so far, and those not reached.  Returns the exit
// status, after the report.
int
check_set(const os_dir &dir, const check_args &a, sample_name &n, copy_rules &rules, sample &ref,
          int fd, const char *ref_path, long long last, int workers, bool side_by_side,
          const step_hook &before_read, std::chrono::steady_clock::time_point start, std::FILE *out)
{
	rules.name = &n;
	rules.dir = &dir;
	rules.last = last;
	rules.uncached = a.uncached;
	ref_stripes stripes;
	// A sample to compare with its original needs the reference whole before the listing.
	bool loaded = !reference_in_stripes(ref.size, side_by_side, a.original != nullptr);
	if (loaded && hold_reference(fd, ref_path, ref, workers, false, stripes, rules, out) != 0)
		return 2;
	sample_state state = SAMPLE_GOOD;
	if (a.original != nullptr)
		state = check_sample(rules, a.quiet, out);

	copy_listing listing;
	list_copies(dir, n, last, listing);
	if (report_listing(out, n, listing, a.quiet) != 0)
		return 2;
	// Leftovers are examined against the whole reference.
	if (!loaded &&
	    hold_reference(fd, ref_path, ref, workers,
	                   reference_in_stripes(ref.size, side_by_side, !listing.leftovers.empty()),
	                   stripes, rules, out) != 0)
		return 2;
	rules.listing = &listing;
	if (!a.quiet)
		report_temporaries(out, dir, n, listing, rules);
	long long count = a.count != 0 ? a.count : last;
	report r{out, &n, &listing, a.quiet, ref.size, {0, 0, 0}, ref.size, 0, 0, {}};
	if (state == SAMPLE_GOOD && a.original != nullptr)
		r.bytes += ref.size;
	std::atomic<bool> stop{false};
	rules.stop = &stop;
	bool failed_run = false;
	bool stopped = false;
	read_set(set_plan{&rules, count, &listing, workers, side_by_side, &stop, nullptr,
	                  before_read, a.verbose},
	         [&](const checked_copy &c) {
		         if (failed_run || stopped)
			         return false;
		         // The copies read before a stop signal still have their lines.
		         if (c.f == UNCHECKED) {
			         stopped = true;
			         return false;
		         }
		         // A want of the process or the system, not of the copy: one line, no
		         // verdict.
		         if (c.f == FAILED && fails_the_run(c.err)) {
			         end_missing_run(r);
			         copy_step copy;
			         (void)name_copy(n, c.index, copy);
			         respell(listing, n, c.index, copy.name);
			         report_error(out, c.what, copy.name, c.err);
			         failed_run = true;
			         return false;
		         }
		         report_copy(r, c);
		         return true;
	         });
	if (failed_run || report_stripes(stripes, ref, ref_path, out) != 0)
		return 2;
	double seconds =
	    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	end_missing_run(r);
	long long extra = report_extra(out, n, listing, a.quiet);
	// Only a whole set tells a fault of the sample from one of its copies.
	if (a.original == nullptr && !a.quiet && !stopped)
		report_shared_damage(out, a.sample, r.shared);
	if (!a.quiet)
		report_weak_sample(out, a.original != nullptr ? a.original : a.sample, ref, fd,
		                   rules.stripes);
	std::string tail = extra > 0 ? ", " + std::to_string(extra) + " extra" : "";
	if (stopped) {
		(void)report_interrupt(out);
		long long whole = count;
		count = r.counts[GOOD] + r.counts[MISSING] + r.counts[DAMAGED];
		// Else the summary of the copies read would read as the verdict on the set.
		tail += ", " + std::to_string(whole - count) + " not reached";
	}
	if (state == SAMPLE_DAMAGED)
		tail += "; the sample itself is damaged";
	else if (state == SAMPLE_MISSING)
		tail += "; the sample itself is missing";
	std::fprintf(out, "checked %lld copies: %lld good, %lld missing, %lld damaged%s\n", count,
	             r.counts[GOOD], r.counts[MISSING], r.counts[DAMAGED], tail.c_str());
	if (a.verbose)
		std::fprintf(
		    out, "read %lld bytes in %.2f s, %s MB/s\n", r.bytes, seconds,
		    mb_text(static_cast<double>(r.bytes) / 1e6 / std::max(seconds, 1e-6)).c_str());
	return r.counts[GOOD] == count && extra == 0 && state == SAMPLE_GOOD && !stopped ? 0 : 1;
}

// run_check_on with before_read called on a worker with the first copy of each group it
// reads.
int
check_command(int argc, char *const argv[], double want_size, int workers, std::FILE *out,
              const step_hook &before_read)
{
	check_args a;
	if (int status = parse_args(argc, argv, a, out); status != -1)
		return status;
	// Named after the file the sample is, however its name was spelt.
	std::string stored = os_stored_path(a.sample);
	a.sample = stored.c_str();
	sample_name n;
	parse_sample_name(a.sample, n);
	os_dir dir;
	if (open_sample_dir(n, false, dir, out) != 0)
		return 2;
	sample ref;
	int fd = -1;
	copy_rules rules;
	if (open_reference(dir, a, n, ref, fd, rules, out) != 0)
		return 2;
	const char *ref_path = a.original != nullptr ? a.original : a.sample;
	long long last = last_copy_index(ref.size, want_size);
	read_name_limit(dir, n);
	int status = 2;
	if (a.count > last) {
		std::fprintf(out, "error : cannot check %lld copies of %s: its set has %lld\n",
		             a.count, a.sample, last);
	} else if (names_fit(n, last, out)) {
		worker_facts facts = system_worker_facts(dir, static_cast<int>(a.workers));
		// Read from the storage, the set's pages in the cache don't count.
		if (!a.uncached)
			probe_cache(facts, dir, n, last);
		if (workers == 0)
			workers = pick_workers(facts);
		auto start = std::chrono::steady_clock::now();
		// Hashed as it loads, for the note on a weak sample; without the room, no note.
		if (!a.quiet)
			(void)make_hashes(ref.hashes, static_cast<std::size_t>(ref.size));
		if (a.uncached && os_bypass_cache(fd, 0, 0) != 0)
			report_error(out, "cannot read", ref_path, errno);
		else
			status = check_set(dir, a, n, rules, ref, fd, ref_path, last, workers,
			                   !reads_in_order(facts), before_read, start, out);
	}
	os_close(fd);
	return status;
}

} // namespace

int
run_check_on(int argc, char *const argv[], double want_size, int workers, std::FILE *out)
{
	return check_command(argc, argv, want_size, workers, out, {});
}

int
run_check(int argc, char *const argv[], double want_size, std::FILE *out)
{
	return check_command(argc, argv, want_size, 0, out, {});
}

int
run_check_with(int argc, char *const argv[], double want_size, std::FILE *out,
               const step_hook &before_read)
{
	return check_command(argc, argv, want_size, 0, out, before_read);
}
