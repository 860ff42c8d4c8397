#pragma once

#include <cstdio>

// Checks the set that sample_fill writes from argv[1] with the total want_size: every copy
// must exist, be a regular file and hold exactly the sample's bytes followed by its index.
// Prints a line on out for each problem in the order of the copies ("missing NAME", or
// "missing FIRST to LAST (N copies)" for a run of them, "size NAME: expected X, found Y",
// "differs NAME at byte OFFSET", or an error line) and then a summary line.  Returns 0 when
// every copy is good, 1 when any is not, and 2 for wrong usage or a sample that can't be
// read.
int run_check(int argc, char *const argv[], double want_size, std::FILE *out);

// run_check with the copies read by workers threads (at least 1) at once.
int run_check_on(int argc, char *const argv[], double want_size, int workers, std::FILE *out);

// Returns the number of threads that run_check reads copies with on this machine.
int check_workers();
