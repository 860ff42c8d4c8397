#pragma once

#include <atomic>
#include <cstdio>

#include "copy_check.h"
#include "step_hook.h"

// How sample_clean takes each copy out of everyone else's reach before it proves it: the
// copy's name is moved to a temporary one in the same directory that only this run knows
// (TEMP_RANDOM_LEN random characters), the file is read and proven under it, then removed
// under it, or given its own name back.  What another process does to the copy's name
// meanwhile can't make the run remove anything but the file it proved.
struct copy_claims {
	const copy_rules *rules;  // the copies' names, their directory and listing
	os_file_info dir_info;    // a file on another mount than this is not the set's own
	step_hook before_removal; // called with the copy's index before it goes
	int report = -1;          // the report's descriptor: while it takes no writes, nothing goes
	std::atomic<bool> *halt;  // set: no more removals, and no more reading
	std::atomic<long long> removed{0};
	std::atomic<long long> asked_at{0}; // when the report was last asked, in steady ns
};

// Moves copy c aside from its name, as stored, to a fresh temporary name drawn from random,
// whose random part is kept in c.random.  Returns whether there is a file under it to read; else
// sets c: MISSING where nothing bears the name, DAMAGED with MOUNTED for a mount point there, or
// FAILED ("cannot remove") where the name can't be moved.
bool claim_copy(copy_claims &cl, checked_copy &c, random_pool &random);

// Ends what claim_copy began for c, now read: removes the file under its temporary name
// where c proved it the copy (good, on the directory's own mount) and may_remove lets it,
// else gives it its own name back.  Sets c.end and c.end_err, and closes what c holds.
void settle_copy(copy_claims &cl, checked_copy &c);

// Returns whether removals may go on: cl not halted, no stop signal, and the report still
// taking writes, asked at most every 100 ms.  Halts cl where not.
bool may_remove(copy_claims &cl);
