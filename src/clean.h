#pragma once

#include <cstdio>

#include "step_hook.h"

// Removes the set that sample_fill writes from SAMPLE, as the arguments "[--] SAMPLE" say,
// with the total want_size, and nothing else: each name a copy may have is read whole, as
// sample_check reads it, and removed only where it is a regular file on the directory's own mount,
// not a link, not the sample itself under another name, holding exactly the copy's bytes, and still
// that file when it goes.  Prints "kept NAME: REASON" for each other file under a copy's name, the
// "extra" lines for names of copies beyond the set (kept), an error line for a file that
// can't be read or removed, and then "removed R copies, A absent, K kept" (", F failed",
// ", E extra" where there are such).  A stop signal ends the removals between two copies,
// with the interruption line and the summary.  The removals are flushed to the storage before
// the summary ("error : cannot flush DIR: REASON" where that fails).  Returns 0 when nothing
// was kept, failed or left and the removals are on the storage, 1 otherwise, and 2 for wrong
// usage or a sample that can't be read; --help and --version print the help or the version
// and give 0.
int run_clean(int argc, char *const argv[], double want_size, std::FILE *out);

// run_clean with before_removal called before each copy that was proven is removed.
int run_clean_with(int argc, char *const argv[], double want_size, std::FILE *out,
                   const step_hook &before_removal);
