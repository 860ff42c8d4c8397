#pragma once

#include <cstdio>

// Checks the set that sample_fill writes from argv[1] with the total want_size: every copy
// must exist, be a regular file and hold exactly the sample's bytes followed by its index.
// Prints a line on out for each problem ("missing NAME", "size NAME: expected X, found Y",
// "differs NAME at byte OFFSET", or an error line) and then a summary line.  Returns 0 when
// every copy is good, 1 when any is not, and 2 for wrong usage or a sample that can't be
// read.
int run_check(int argc, char *const argv[], double want_size, std::FILE *out);
