#pragma once

#include "step_hook.h"

// The whole process of each tool around its run, for the mains and the benchmark driver:
// standard descriptors kept taken, the report on standard output, and its final flush
// checked.  Each returns the exit status.

// sample_fill: the report paced rather than line-buffered, one character read at the end.
int fill_main(int argc, char *argv[], double want_size);

// sample_check: reads nothing from standard input; a report that can't be written gives 2.
// A stop signal ends the check between two copies: the report so far and the summary of
// what was checked are written, then the process ends as killed by that signal.
int check_main(int argc, char *argv[], double want_size);

// check_main with before_read called on a worker with the index of the first copy of
// each group of copies it reads.
int check_main_with(int argc, char *argv[], double want_size, const step_hook &before_read);

// sample_clean: reads nothing from standard input; a report that can't be written gives 1,
// as for any removal left undone.  A stop signal ends the removals between two copies: the
// report so far and the summary are written, then the process ends as killed by that
// signal.
int clean_main(int argc, char *argv[], double want_size);

// clean_main with before_removal called before each copy is removed.
int clean_main_with(int argc, char *argv[], double want_size, const step_hook &before_removal);
