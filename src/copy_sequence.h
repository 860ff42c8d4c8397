#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "copy_name.h"

// The size a sample and its copies reach together: 5 GiB.
inline constexpr double WANT_SIZE = 5368709120.0;

// Where the sequence of copies stands: the current copy's index, name and index text.
struct copy_step {
	int index = 0; // 0 before the first copy
	char name[NAME_BUFFER_SIZE] = {};
	char text[NAME_BUFFER_SIZE] = {};
	std::size_t text_len = 0;
};

// Moves step on to the next copy of n, unless total (the sample and the copies so far)
// has reached want: the sequence ends at the first copy after which the total is at or above
// want.  Returns 1 with step holding the next copy, 0 when the total is reached, or -1 with
// errno set to ENAMETOOLONG when the next copy's name doesn't fit NAME_BUFFER_SIZE.
int next_copy(const sample_name &n, double total, double want, copy_step &step);

// Sets step to copy index of n, as next_copy would reach it.  Returns 0, or -1 with errno
// set to ENAMETOOLONG when the name doesn't fit NAME_BUFFER_SIZE.
int name_copy(const sample_name &n, int index, copy_step &step);

// Returns the index of the last copy of a set whose sample holds sample_size bytes, as
// next_copy reaches it for the total want, without naming every copy: 0 when the sample
// alone reaches want.
long long last_copy_index(std::int32_t sample_size, double want);

// Returns whether the names of the copies 1 to last of n all fit NAME_BUFFER_SIZE and their
// file names, with extra units more for a temporary's name, the directory's limit in
// n.rules, after printing the error line for the first that does not.  Names grow only with
// the index's digits, so one name per digit count tells.
bool names_fit(const sample_name &n, long long last, std::FILE *out, std::size_t extra = 0);

// Prints the error line for copy index of n, whose name does not fit.
void report_unnamed_copy(std::FILE *out, const sample_name &n, long long index);
