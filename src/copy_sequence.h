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

// Moves step on to the next copy of source, unless total (the sample and the copies so far)
// has reached want: the sequence ends at the first copy after which the total is at or above
// want.  Returns 1 with step holding the next copy, 0 when the total is reached, or -1 with
// errno set to ENAMETOOLONG when the next copy's name doesn't fit NAME_BUFFER_SIZE.
int next_copy(const char *source, double total, double want, copy_step &step);

// Sets step to copy index of source, as next_copy would reach it.  Returns 0, or -1 with
// errno set to ENAMETOOLONG when the name doesn't fit NAME_BUFFER_SIZE.
int name_copy(const char *source, int index, copy_step &step);

// Returns the index of the last copy of a set whose sample holds sample_size bytes, as
// next_copy reaches it for the total want, without naming every copy: 0 when the sample
// alone reaches want.
long long last_copy_index(std::int32_t sample_size, double want);

// Returns whether the names of the copies 1 to last of source all fit NAME_BUFFER_SIZE and
// their file names, with extra bytes more for a temporary's name, name_max (as
// os_name_length counts; -1 for no limit), after printing the error line for the first that
// does not.  Names grow only with the index's digits, so one name per digit count tells.
bool names_fit(const char *source, long long last, long name_max, std::FILE *out,
               std::size_t extra = 0);

// Prints the error line for copy index of source, whose name does not fit.
void report_unnamed_copy(std::FILE *out, const char *source, long long index);
