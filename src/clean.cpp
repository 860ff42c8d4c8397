#include "clean.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "copy_check.h"
#include "copy_claim.h"
#include "copy_listing.h"
#include "copy_name.h"
#include "copy_sequence.h"
#include "interrupt.h"
#include "leftover.h"
#include "options.h"
#include "os.h"
#include "report.h"
#include "sample.h"
#include "set_reader.h"
#include "workers.h"

namespace
{

// Returns why c, not good, is no copy to remove, as its "kept" line says it.
std::string
kept_reason(const checked_copy &c, long long want)
{
	switch (c.f) {
	case WRONG_SIZE:
		return std::to_string(c.at) + " bytes, a copy has " + std::to_string(want);
	case DIFFERS:
		return "differs at byte " + std::to_string(c.at) +
		       (c.holds != 0 ? ": holds copy " + std::to_string(c.holds) + "'s index" : "");
	case NOT_REGULAR:
		return "not a regular file";
	case SYMLINK:
		return "a symbolic link, not a copy";
	case THE_SAMPLE:
		return "it is the sample itself";
	case REPLACED:
		return "replaced while it was read";
	case MOUNTED:
	case NO_FLAW: // good, but not on the directory's own mount
		return "on another file system";
	default: // never read whole
		return "not read";
	}
}

// The removal's report: its counts, and whether it can still be written.
struct clean_report {
	std::FILE *out;
	const sample_name *name;
	const copy_listing *listing;
	std::int32_t ref_size;
	std::atomic<bool> *stop;
	long long removed = 0;
	long long absent = 0;
	long long kept = 0;
	long long failed = 0;
	long long left_kept = 0; // leftover temporary names kept, beside the set's copies
	bool failed_run = false; // a want of the process or the system stopped the run
	bool unwritten = false;  // the report took no more lines
};

// Prints line, ended, and stops the removals where the report takes it no more.
void
print_line(clean_report &r, const std::string &line)
{
	(void)std::fputs((line + "\n").c_str(), r.out);
	if (std::fflush(r.out) != 0 || std::ferror(r.out)) {
		r.unwritten = true;
		r.stop->store(true);
	}
}

// Returns the line "error : WHAT NAME: REASON", without its newline.
std::string
error_line(const char *what, const char *name, int err)
{
	std::string line = refusal_line(what, name, os_error_text(err));
	line.pop_back();
	return line;
}

// Takes what became of c into r, with the lines for a copy kept or not removed.  Returns
// false where the run can't go on.
bool
account(clean_report &r, const checked_copy &c)
{
	if (c.v == MISSING) {
		r.absent += c.count;
		return true;
	}
	if (c.end == REMOVED) {
		++r.removed;
		return true;
	}
	copy_step copy;
	(void)name_copy(*r.name, c.index, copy);
	respell(*r.listing, *r.name, c.index, copy.name);
	if (c.end == STRANDED) {
		// Under its temporary name: the next run gives it back where it can.
		char temp[NAME_BUFFER_SIZE + TEMP_NAME_EXTRA];
		std::string dir(r.name->path, r.name->leaf);
		(void)make_temp_name(copy.name + r.name->leaf, c.random, CLEAN_TAG, temp,
		                     sizeof temp);
		print_line(r, error_line("cannot rename", (dir + temp).c_str(), c.end_err) +
		                  " (back to " + copy.name + ")");
		++r.failed;
		return true;
	}
	if (c.end == UNREMOVED) {
		print_line(r, error_line("cannot remove", copy.name, c.end_err));
		++r.failed;
		return true;
	}
	// Not read, or proven when removals had stopped: not reached.
	if (c.f == UNCHECKED || (c.v == GOOD && c.end == RESTORED && r.stop->load()))
		return true;
	if (c.f == FAILED) {
		if (fails_the_run(c.err)) {
			if (!r.failed_run)
				print_line(r, error_line(c.what, copy.name, c.err));
			r.failed_run = true;
			return false;
		}
		print_line(r, error_line(c.what, copy.name, c.err));
		++r.failed;
		return true;
	}
	long long want = r.ref_size + static_cast<long long>(copy.text_len);
	print_line(r, std::string("kept ") + copy.name + ": " + kept_reason(c, want));
	++r.kept;
	return true;
}

// Opens and loads the sample n, in dir, into s.  Returns 0, or 2 after printing why not.
int
load_clean_sample(const os_dir &dir, const sample_name &n, sample &s, int workers, std::FILE *out)
{
	const char *path = n.path;
	os_file_info info;
	int fd = open_sample(&dir, n, false, s, info, out);
	if (fd == -1)
		return 2;
	int status = take_sample(path, info.size, false, s, out) != 0
	                 ? 2
	                 : load_reference(fd, path, s, workers, out);
	os_close(fd);
	return status;
}

// Deals with the temporary names a run that did not end left in l, in p, each proven first
// (examine_leftover): a copy moved aside gets its own name back; a part of a copy being
// written is moved aside under a name of this run's and removed, with a line.  What a live
// run holds is left alone; anything else is kept under its name, with a line.  Returns how
// many names were given back.
long long
settle_leftovers(const copy_place &p, const copy_rules &rules, const copy_listing &l,
                 clean_report &r)
{
	const sample_name &n = *rules.name;
	std::string where(n.path, n.leaf);
	const leftover_rules lr{&p, rules.ref, rules.ref_size, &rules.sample};
	long long given_back = 0;
	random_pool random;
	for (const std::string &entry : l.leftovers) {
		leftover t = leftover_of(entry, n, FOLDED);
		const char *tag = t.tag;
		const std::string &name = t.copy;
		std::string path = where + entry;
		left_file f;
		leftover_state state = examine_leftover(lr, t, f);
		if (state == LEFT_GONE || state == LEFT_LIVE)
			continue;
		if (state != LEFT_OURS) {
			print_line(r, state == LEFT_FAILED
			                  ? error_line(f.what, path.c_str(), f.err)
			                  : "kept " + path + ": " + foreign_reason(t, f));
			++r.left_kept;
			continue;
		}
		if (tag == CLEAN_TAG) {
			int back = os_rename_back(p.dir, entry.c_str(), name.c_str());
			int err = errno;
			os_close(f.fd);
			if (back == 0)
				++given_back;
			if (back == 0 || err == ENOENT)
				continue;
			print_line(r, err == EEXIST
			                  ? "kept " + path + ": " +
			                        stranded_reason(t, (where + name).c_str(), true)
			                  : error_line("cannot rename", path.c_str(), err) +
			                        " (back to " + where + name + ")");
			++r.left_kept;
			continue;
		}
		// Removed under a name of this run's own, that nobody can have put another file
		// under; where it can't be moved, under its own, where it is still the file read.
		unsigned char bytes[TEMP_RANDOM_LEN];
		char temp[NAME_BUFFER_SIZE + TEMP_NAME_EXTRA];
		bool aside =
		    tag == FILL_TAG && draw_random(random, bytes) == 0 &&
		    make_temp_name(name.c_str(), bytes, PART_TAG, temp, sizeof temp) == 0 &&
		    os_rename_aside(p.dir, entry.c_str(), temp) == 0;
		int gone = aside ? os_remove_temp(p.dir, temp, f.info, f.fd)
		                 : os_remove_proven(p.dir, entry.c_str(), f.info, f.fd);
		if (gone == 0)
			print_line(r, "removed " + path + ": " + part_reason(t));
		else if (gone == 1)
			print_line(r, "kept " + path + ": replaced while it was read");
		else if (errno != ENOENT)
			print_line(r, error_line("cannot remove",
			                         aside ? (where + temp).c_str() : path.c_str(),
			                         errno));
		if (gone == 1 || (gone == -1 && errno != ENOENT))
			++r.left_kept;
	}
	return given_back;
}

} // namespace

int
run_clean(int argc, char *const argv[], double want_size, std::FILE *out)
{
	return run_clean_with(argc, argv, want_size, out, {});
}

int
run_clean_with(int argc, char *const argv[], double want_size, std::FILE *out,
               const step_hook &before_removal)
{
	const command_syntax syntax{
	    "sample_clean",
	    "SAMPLE",
	    "Removes the set that sample_fill SAMPLE writes, each copy only once it is read whole\n"
	    "and proven to be the copy; anything else under a copy's name is kept, and said so.\n",
	    nullptr,
	    0,
	    1,
	    1,
	    true,
	    true};
	parsed_command p;
	if (int status = parse_command(syntax, argc, argv, p, out); status != -1)
		return status;
	// Named after the file the sample is, however its name was spelt.
	std::string stored = os_stored_path(p.operands[0]);
	const char *path = stored.c_str();
	sample_name n;
	parse_sample_name(path, n);
	os_dir dir;
	if (open_sample_dir(n, false, dir, out) != 0)
		return 2;
	worker_facts facts = system_worker_facts(dir, 0);
	int workers = pick_removers(facts);
	sample s;
	if (load_clean_sample(dir, n, s, workers, out) != 0)
		return 2;
	copy_place place{dir, {}, n.leaf};
	if (stat_place(path, place, out) != 0)
		return 2;
	// The sample, or where it lies elsewhere the first copy: a directory that can only be
	// searched can't be flushed through its own handle.
	os_hold_for_flush(dir, file_name_of(n));
	if (copy_step first; name_copy(n, 1, first) == 0)
		os_hold_for_flush(dir, first.name + n.leaf);
	long long last = last_copy_index(s.size, want_size);
	// Every copy must fit the directory under its temporary name too.
	read_name_limit(dir, n);
	if (!names_fit(n, last, out, TEMP_NAME_EXTRA))
		return 2;
	std::atomic<bool> stop{false};
	copy_rules rules;
	rules.name = &n;
	rules.dir = &dir;
	rules.ref = s.bytes.get();
	rules.ref_size = s.size;
	rules.last = last;
	rules.has_sample = true;
	rules.sample = s.file;
	rules.hold = true;
	rules.stop = &stop;
	copy_listing listing;
	list_copies(dir, n, last, listing);
	if (report_listing(out, n, listing, false) != 0)
		return 2;
	clean_report r{out, &n, &listing, s.size, &stop};
	// Names given back are copies again, for a listing of their own.
	long long given_back = settle_leftovers(place, rules, listing, r);
	if (given_back > 0) {
		list_copies(dir, n, last, listing);
		if (report_listing(out, n, listing, true) != 0)
			return 2;
	}
	rules.listing = &listing;
	probe_cache(facts, dir, n, last);
	workers = pick_removers(facts);
	copy_claims claims{&rules, place.dir_info, before_removal, os_stream_descriptor(out),
	                   &stop};
	read_set(set_plan{&rules, last, &listing, workers, !reads_in_order(facts), &stop, &claims},
	         [&](checked_copy &c) { return account(r, c); });
	// Removed only once the removals are on the storage.
	bool flushed = r.removed + given_back == 0 || flush_place(place, path, out) == 0;
	long long extra = report_extra(out, n, listing, false);
	bool interrupted = report_interrupt(out);
	long long not_reached = last - r.removed - r.absent - r.kept - r.failed;
	std::string tail;
	if (r.failed > 0)
		tail += ", " + std::to_string(r.failed) + " failed";
	if (extra > 0)
		tail += ", " + std::to_string(extra) + " extra";
	if (not_reached > 0)
		tail += ", " + std::to_string(not_reached) + " not reached";
	std::fprintf(out, "removed %lld copies, %lld absent, %lld kept%s\n", r.removed, r.absent,
	             r.kept + r.left_kept, tail.c_str());
	if (r.failed_run)
		return 2;
	return r.kept + r.left_kept == 0 && r.failed == 0 && extra == 0 && not_reached == 0 &&
	               !interrupted && !stop.load() && flushed
	           ? 0
	           : 1;
}
