#include "clean.h"

#include <cerrno>
#include <string>

#include "copy_check.h"
#include "copy_listing.h"
#include "copy_name.h"
#include "copy_sequence.h"
#include "interrupt.h"
#include "os.h"
#include "report.h"
#include "sample.h"
#include "set_reader.h"
#include "workers.h"

namespace
{

enum outcome { REMOVED, ABSENT, KEPT, FAILED_REMOVAL };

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
	default: // never read whole
		return "not read";
	}
}

// Removes the copy that c proves, named copy, in p, or keeps what is not one: a copy holds
// ref_size bytes and its index text; the removal, after before_removal, closes the file c
// holds.  Returns what became of it, after printing its line for KEPT and FAILED_REMOVAL.
outcome
clean_copy(const copy_place &p, const step_hook &before_removal, checked_copy &c,
           const copy_step &copy, std::int32_t ref_size, std::FILE *out)
{
	std::string reason;
	if (c.v == DAMAGED && c.f == FAILED) {
		report_error(out, c.what, copy.name, c.err);
		return FAILED_REMOVAL;
	}
	// Only what was read whole and matched may go.
	if (c.v != GOOD)
		reason = kept_reason(c, ref_size + static_cast<long long>(copy.text_len));
	else if (!same_mount(c.file, p.dir_info))
		reason = "on another file system";
	if (reason.empty()) {
		if (before_removal)
			before_removal(c.index);
		int gone = os_remove_proven(p.dir, copy.name + p.leaf, c.file, c.held);
		if (gone == 0)
			return REMOVED;
		if (gone == -1 && errno == ENOENT)
			return ABSENT;
		if (gone == -1) {
			report_error(out, "cannot remove", copy.name, errno);
			return FAILED_REMOVAL;
		}
		reason = "changed since it was read";
	}
	std::fprintf(out, "kept %s: %s\n", copy.name, reason.c_str());
	return KEPT;
}

// Opens and loads the sample at path, in dir, into s.  Returns 0, or 2 after printing why
// not.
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
	if (argc != 2) {
		std::fprintf(out, "usage: sample_clean SAMPLE\n");
		return 2;
	}
	const char *path = argv[1];
	sample_name n;
	parse_sample_name(path, n);
	os_dir dir;
	if (open_sample_dir(n, false, dir, out) != 0)
		return 2;
	worker_facts facts = system_worker_facts(dir, 0);
	int workers = pick_workers(facts);
	sample s;
	if (load_clean_sample(dir, n, s, workers, out) != 0)
		return 2;
	copy_place place{dir, {}, n.leaf};
	if (stat_place(path, place, out) != 0)
		return 2;
	long long last = last_copy_index(s.size, want_size);
	read_name_limit(dir, n);
	if (!names_fit(n, last, out))
		return 2;
	copy_rules rules;
	rules.name = &n;
	rules.dir = &dir;
	rules.ref = s.bytes.get();
	rules.ref_size = s.size;
	rules.last = last;
	rules.has_sample = true;
	rules.sample = s.file;
	rules.hold = true;
	copy_listing listing;
	list_copies(dir, n, last, listing);
	if (report_listing(out, n, listing, false) != 0)
		return 2;
	rules.listing = &listing;

	long long counts[4] = {0, 0, 0, 0};
	read_set(set_plan{&rules, last, &listing, workers, facts.rotational != 1},
	         [&](checked_copy &c) {
		         // Between two removals: every line so far is a copy dealt with.
		         if (interrupt_signal() != 0 || c.f == UNCHECKED)
			         return false;
		         if (c.v == MISSING) {
			         counts[ABSENT] += c.count;
			         return true;
		         }
		         copy_step copy;
		         (void)name_copy(n, c.index, copy);
		         respell(listing, n, c.index, copy.name);
		         ++counts[clean_copy(place, before_removal, c, copy, s.size, out)];
		         return true;
	         });
	long long extra = report_extra(out, n, listing, false);
	if (int sig = interrupt_signal(); sig != 0)
		std::fprintf(out, "error : interrupted by %s\n", signal_name(sig));
	std::string tail;
	if (counts[FAILED_REMOVAL] > 0)
		tail += ", " + std::to_string(counts[FAILED_REMOVAL]) + " failed";
	if (extra > 0)
		tail += ", " + std::to_string(extra) + " extra";
	std::fprintf(out, "removed %lld copies, %lld absent, %lld kept%s\n", counts[REMOVED],
	             counts[ABSENT], counts[KEPT], tail.c_str());
	return counts[KEPT] == 0 && counts[FAILED_REMOVAL] == 0 && extra == 0 &&
	               interrupt_signal() == 0
	           ? 0
	           : 1;
}
