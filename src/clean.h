#pragma once

#include <cstdio>

// Removes the set that sample_fill writes from argv[1] with the total want_size, and
// nothing else: a name is removed only when it is a regular file (a link is not followed),
// not the sample itself under another name, and exactly a copy's size.  Prints
// "kept NAME: REASON" for each other file under a copy's name, "error : cannot remove NAME:
// REASON" for a removal that fails, and then "removed R copies, A absent, K kept".  Returns 0
// when nothing was kept and nothing failed, 1 otherwise, and 2 for wrong usage or a sample
// that can't be read.
int run_clean(int argc, char *const argv[], double want_size, std::FILE *out);
