#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "copy_listing.h"
#include "copy_name.h"
#include "copy_sequence.h"
#include "os.h"
#include "ref_stripes.h"

enum verdict : unsigned char { GOOD, MISSING, DAMAGED };

// Why a file under a copy's name is not that copy.
enum flaw : unsigned char {
	NO_FLAW,
	WRONG_SIZE,  // at: the size found
	DIFFERS,     // at: the first byte that differs; holds: the index its text names instead
	NOT_REGULAR, // a directory, FIFO or device
	SYMLINK,     // a symbolic link (on Windows, any reparse point), never followed
	THE_SAMPLE,  // the sample itself, through a hard link
	REPLACED,    // another file by the time a later part of it was read
	MOUNTED,     // a mount point: another file system is mounted over the name
	FAILED,      // a call failed: what, and err
	UNCHECKED,   // left unread, the run stopping
};

// What became of a copy that sample_clean moved aside to prove it.
enum fate : unsigned char {
	UNMOVED,   // never moved: absent, or not reached
	REMOVED,   // proven and removed
	RESTORED,  // given its name back: not proven, not removed, or not reached
	STRANDED,  // left under its temporary name: err tells why its own could not be given back
	UNREMOVED, // proven, but the removal failed (err), and given its name back
};

// Returns whether err, met on a copy, is a want of the process or the system (descriptors,
// memory) rather than anything about the copy: the run can't go on.
bool fails_the_run(int err);

// One copy of a set, checked: its index in, its verdict out.  Copies that a listing shows
// absent share one, as a run of count copies from index on.  The reason is kept, not a line,
// so that the checker and the remover each word it their own way, on the one thread that
// may call strerror.
struct checked_copy {
	int index = 0;
	int count = 1;
	verdict v = GOOD;
	flaw f = NO_FLAW;
	int holds = 0;
	long long at = 0;
	const char *what = nullptr;
	int err = 0;
	os_file_info file; // the file read, which a good copy's removal must still find
	// The file read, still open where the rules hold good copies: while it is, no file made
	// anew can get its id, so the id still tells whether a name leads to it.
	int held = -1;
	// Whether the copy was moved aside, to the temporary name made with random; what
	// became of it then.
	bool moved = false;
	unsigned char random[TEMP_RANDOM_LEN] = {};
	// Where it was moved aside, the file opened and locked before, held until it is
	// settled: the mark of a live run's temporary (leftover.h).  Only the whole copy holds
	// it, never its parts.
	int lock = -1;
	fate end = UNMOVED;
	int end_err = 0;
};

// Closes the files c holds, if any: the one read, and its lock.
void let_go(checked_copy &c);

// What every copy of a set is checked against, shared by all threads.
struct copy_rules {
	const sample_name *name = nullptr;     // the sample's, that the copies are named after
	const os_dir *dir = nullptr;           // the sample's directory, held, where the copies lie
	const copy_listing *listing = nullptr; // how the names are stored, where it tells
	// The bytes every copy starts with: held once in memory, or else a few stripes at a
	// time in stripes.
	const char *ref = nullptr;
	ref_stripes *stripes = nullptr;
	std::int32_t ref_size = 0;
	long long last = 0; // the set's last index: another index a copy may hold
	bool has_sample = false;
	os_file_info sample;   // the sample's file, where has_sample is set
	bool hold = false;     // a good copy's file, read whole, is kept open in its c.held
	bool uncached = false; // every file read from the storage (os_bypass_cache)
	// Set once the run stops early: reading stops between two blocks.  A stop signal
	// stops it too.
	const std::atomic<bool> *stop = nullptr;
};

// Returns whether the reading of copies under r is to stop: r's stop set, a stripe of the
// reference that could not be read, or a stop signal.
bool stopping(const copy_rules &r);

// Writes into dest (NAME_BUFFER_SIZE + TEMP_NAME_EXTRA bytes) the file name that copy c is read
// under, its name as r's listing found it stored, or its temporary name where it was moved
// aside, and into step its name and index text.  Returns 0, or -1 where its name does not
// fit.
int read_name_of(const copy_rules &r, const checked_copy &c, copy_step &step, char *dest);

// What one thread needs to check copies: the rules, and a buffer it keeps from copy to copy.
struct copy_reader {
	explicit copy_reader(const copy_rules &r);

	const copy_rules *rules;
	std::vector<char> block;
	random_pool random; // for temporary names
	// The reference's bytes that this thread compares, from byte ref_from on: all of them,
	// or the stripe it holds.
	const char *ref = nullptr;
	long long ref_from = 0;
};

// A file to check: it must hold exactly the reference bytes followed by text.
struct check_target {
	const char *name; // in rules.dir
	const char *text;
	std::size_t text_len;
	bool follow; // through a symbolic link: only the sample itself may be one
	checked_copy *c;
};

// The most files check_files reads side by side.
inline constexpr std::size_t GROUP_MAX = 8;

// Checks each of the n targets (at most GROUP_MAX): opens and measures it, and reads its
// bytes from lo up to hi once: sets its c.v and c.f, or c.what and c.err, for a file that is
// not as it must be there, and c.file for the file read; c.held, where the rules hold, the
// file found good from byte 0.  A file that does not exist is MISSING.  The files are read
// block by block side by side, so that each block of the reference is fetched from memory
// once for all of them.
void check_files(copy_reader &r, const check_target *targets, std::size_t n, long long lo = 0,
                 long long hi = LLONG_MAX);

// check_files for the copies *cs[0] to *cs[n - 1] of the set (n at most GROUP_MAX), each
// c.index naming its copy.
void check_copies(copy_reader &r, checked_copy *const *cs, std::size_t n, long long lo,
                  long long hi);

// Returns the verdict for a whole file from those for its parts, in order: the first that
// is not good, since a part's first difference is the file's; REPLACED where good parts were
// read from different files.  The file the first part holds is the whole's, if still good,
// else closed.
checked_copy merge_parts(checked_copy *parts, std::size_t n);
