#pragma once

#include <cstddef>
#include <cstdio>

#include "step_hook.h"

// Runs the tool on argv[1]: loads the sample and writes numbered copies beside it, each the
// sample's bytes followed by its index and made as a new file, until the sample and its
// copies hold want_size bytes together, with a line on out for the sample's size and for
// each copy.  The copies are flushed to the storage as the run goes, never more than about
// half a second of the device's work behind the lines, and all of them before it ends.
// Without an argument, prints want_size only.  Returns the exit status: 0 when the total was
// reached and every copy is on the storage, or there was no argument; 1 after printing why
// the run stopped short, including a stop signal ("error : interrupted by SIGINT"), seen
// between copies or between the pieces of a large one, which is then removed.
int run_fill(int argc, char *const argv[], double want_size, std::FILE *out);

// run_fill with before_copy called before each copy is created.
int run_fill_with(int argc, char *const argv[], double want_size, std::FILE *out,
                  const step_hook &before_copy);

// Prints sample_fill's help or its version where arg is "--help" or "--version", the only
// options it takes, and only as its first argument.  Returns whether it printed either.
bool print_fill_info(const char *arg, std::FILE *out);

// Returns the size of the stream buffer each copy of a sample_size-byte sample is written
// through.
std::size_t write_buffer_size(std::size_t sample_size);
