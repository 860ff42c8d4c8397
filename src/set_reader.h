#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

#include "copy_check.h"
#include "copy_claim.h"
#include "copy_listing.h"
#include "sample.h"
#include "step_hook.h"

// Loads the s.size bytes of the reference, open as fd at path, into s.bytes (already taken),
// read by workers threads at once: on some machines, taking fresh memory costs more than
// reading into it.  Hashes its blocks into s.hashes where that has room for them.  Returns
// 0, or 2 after printing why it could not be read whole.
int load_reference(int fd, const char *path, sample &s, int workers, std::FILE *out);

// Returns whether the reference of size bytes is to be held in stripes while a set is read:
// where the set is read side by side, the reference spans several, and nothing needs it
// whole (a sample to compare with an original, leftovers to examine).
bool reference_in_stripes(std::int32_t size, bool side_by_side, bool needed_whole);

// Holds the reference s, open as fd at path, for rules: in stripes where in_stripes is set,
// its blocks hashed into s.hashes as each is first read where that has room for them,
// else loaded whole now by workers threads.  Returns 0, or 2 after printing why not.
int hold_reference(int fd, const char *path, sample &s, int workers, bool in_stripes,
                   ref_stripes &stripes, copy_rules &rules, std::FILE *out);

// Prints why a stripe of the reference s, at path, could not be read, where one could not.
// Returns 0, or 2 after the line.
int report_stripes(const ref_stripes &stripes, const sample &s, const char *path, std::FILE *out);

// How a set is read: what its copies must hold, which of them, and by how many threads.
struct set_plan {
	const copy_rules *rules;
	long long count;             // copies 1 to count are read
	const copy_listing *listing; // which of them exist
	int workers;
	bool side_by_side;             // several copies and byte ranges of them at once
	std::atomic<bool> *stop;       // rules->stop too: set to end the run early
	copy_claims *claims = nullptr; // where each copy is moved aside to be read, then settled
	step_hook before_read{};       // called on a worker with the first copy of each group read
	bool log_progress = false;     // progress lines where standard error is no terminal
};

// Reads copies 1 to p.count of the set on up to p.workers threads, as many side by side as
// the descriptors this process may raise its limit to allow, and calls each on this thread
// with every verdict in the order of the copies, a run of copies that the listing shows
// absent as one.  With claims, each copy is moved aside before it is read and settled once
// it is.  each returning false, or a stop signal, sets p.stop: the copies not yet read are
// left UNCHECKED, no others are taken up, and each still gets every verdict of those that
// were, so that it can account for them.  What a verdict holds open is closed once each is
// done with it.  Shows the status line on standard error where that is a terminal: the
// copies read, or with claims those removed.
void read_set(const set_plan &p, const std::function<bool(checked_copy &)> &each);

// Prints "WORD NAME" for the copy first of n, or "WORD FIRST to LAST (N UNIT)" for the run
// first to last, each name spelled as stored found it stored where stored is given.
void print_run(std::FILE *out, const char *word, const sample_name &n, long long first,
               long long last, const char *unit, const copy_listing *stored = nullptr);

// Prints the "extra" lines for the names of copies beyond the set in listing, as they are
// stored, a run of consecutive indices on one line.  Returns how many there are.
long long report_extra(std::FILE *out, const sample_name &n, const copy_listing &listing,
                       bool quiet);

// Prints, for listing, the note for the directory of n that can't be listed, whose names
// are then tried one by one (unless quiet), or the error line for a listing that failed
// (partway, or for want of memory or descriptors).  Returns 0 to go on, or 2 after the
// error line.
int report_listing(std::FILE *out, const sample_name &n, const copy_listing &listing, bool quiet);
