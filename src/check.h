#pragma once

#include <cstdio>

#include "step_hook.h"

// Checks the set that sample_fill writes from SAMPLE with the total want_size, as the
// arguments "[-dq] [-j N] [-n N] [--] SAMPLE [ORIGINAL]" say: every copy must exist, be a
// regular file, not a link, and hold exactly the sample's bytes followed by its index; with
// ORIGINAL, the original's bytes, and the sample itself must equal ORIGINAL.  -j N reads
// with N threads, -n N checks copies 1 to N only, -q prints the summary alone, -d reads
// every file from the storage rather than from this machine's cache of it.  Prints a line
// on out for each problem in the order of the files ("missing NAME", or "missing FIRST to
// LAST (N copies)" for a run of them, "size NAME: expected X, found Y", "differs NAME at
// byte OFFSET", "link NAME: ...", or an error line), the "extra" lines for names of copies
// beyond the set, a note where every copy shares one fault, and then a summary line.  A
// stop signal ends the check between two copies, with the interruption line and the summary
// of the copies checked.  Returns 0 when every file is good and none is extra, 1 otherwise,
// and 2 for wrong usage or a sample or original that can't be read; --help and --version
// print the help or the version and give 0.
int run_check(int argc, char *const argv[], double want_size, std::FILE *out);

// run_check with the copies read by workers threads at once, whatever -j says; with workers
// 0, as many as run_check chooses.
int run_check_on(int argc, char *const argv[], double want_size, int workers, std::FILE *out);

// run_check with before_read called on a worker with the index of the first copy of
// each group of copies it reads.
int run_check_with(int argc, char *const argv[], double want_size, std::FILE *out,
                   const step_hook &before_read);
