#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "copy_listing.h"
#include "copy_name.h"
#include "os.h"
#include "sample.h"

// The temporaries a run of sample_fill or sample_clean left beside the copies when it was
// killed or its system went down, found by their names (copy_name.h): the next run of either
// tool deals with them before it starts.  A run at work holds each of its temporaries'
// locks (os_lock_file) from before anyone can find it under its name: sample_fill's taken
// under the directory's shared lock between its creation and its own, sample_clean's taken
// on the copy before it is moved aside.  A temporary whose lock another run holds is that
// run's, and is left alone without a word.

// One temporary: its file name in the set's directory, the copy it was made for (its index
// and file name), and its tag (FILL_TAG, CLEAN_TAG or PART_TAG).
struct leftover {
	std::string name;
	long long index = 0;
	const char *tag = FILL_TAG;
	std::string copy;
};

// Returns the temporary entry, a name that temp_name_of takes, of a copy of n, its index
// read as fold says.
leftover leftover_of(const std::string &entry, const sample_name &n, spelling_rule fold);

// Returns whether something bears t's copy's own name in dir, never followed.
bool copy_name_taken(const os_dir &dir, const leftover &t);

// Lists dir, the directory of the sample n, into found: the temporaries of copies of n, by
// any index.  Returns 0, or -1 with errno set where dir can't be listed to its end (found
// then holds what was seen).
int find_leftovers(const os_dir &dir, const sample_name &n, std::vector<leftover> &found);

// What a temporary must hold to be the tools' own.
struct leftover_rules {
	const copy_place *place;
	const char *ref; // the bytes every copy starts with
	std::int32_t ref_size;
	const os_file_info *sample; // the sample's file, or null where there is none
};

// What examine_leftover found a temporary to be.
enum leftover_state {
	LEFT_GONE,    // nothing bears its name by now
	LEFT_LIVE,    // a run at work holds it
	LEFT_OURS,    // what its tag says, left by a run that did not end
	LEFT_FOREIGN, // anything else: why says what
	LEFT_FAILED,  // it could not be opened or read: err says why
};

// A temporary as examine_leftover found it.
struct left_file {
	int fd = -1; // for LEFT_OURS, open with its lock held; else -1
	os_file_info info;
	const char *why = nullptr;        // for LEFT_FOREIGN
	const char *what = "cannot read"; // for LEFT_FAILED: the call that failed ...
	int err = 0;                      // ... and why
};

// Opens t in r's place and tries its lock, under the directory's exclusive lock, then reads
// it into f.  Returns LEFT_OURS where it is a regular file on the directory's own mount,
// not a link, not the sample, whose bytes are those of its copy (CLEAN_TAG) or no more than
// their start (FILL_TAG, PART_TAG, and with no other name); else what it is.
leftover_state examine_leftover(const leftover_rules &r, const leftover &t, left_file &f);

// Returns the reason of the line for t, found LEFT_FOREIGN as f: what it is, and that the
// user must move or remove it.
std::string foreign_reason(const leftover &t, const left_file &f);

// Returns the reason of the line for t, a whole copy that a sample_clean moved aside and
// left, whose copy, at copy_name, is taken again where taken is set.
std::string stranded_reason(const leftover &t, const char *copy_name, bool taken);

// Returns the reason of the line for t, a part of a copy a sample_fill did not finish.
std::string part_reason(const leftover &t);
