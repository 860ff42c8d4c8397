#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum verdict : unsigned char { GOOD, MISSING, DAMAGED, SAMPLE_UNREADABLE };

// One copy of a set, checked: its index in, its verdict and report line out.  Copies that a
// listing shows absent share one, as a run of count copies from index on.
struct checked_copy {
	int index = 0;
	int count = 1;
	verdict v = GOOD;
	std::string line; // for a copy that is damaged; empty otherwise
	// For a copy that could not be read: what failed and the error, so that the line is
	// written, with strerror's text, on the one thread that may call strerror.
	const char *what = nullptr;
	int err = 0;
	// For SAMPLE_UNREADABLE: the bytes of the sample that could be read, and the error, or 0
	// where the sample ended early.
	long long sample_got = 0;
	int sample_err = 0;
};

// What one thread needs to check copies: the open sample, which it reads block by block as
// the copies need it rather than holding it whole, and buffers it keeps from copy to copy.
struct copy_reader {
	copy_reader(const char *source, int sample_fd, std::int32_t sample_size);

	const char *source;
	int sample_fd;
	std::int32_t sample_size;
	std::vector<char> copy_block;
	std::vector<char> sample_block;
	long long cached = -1; // the index of the sample block held in sample_block
};

// Checks copy c.index of r.source, reading it once: sets c.v, and c.line, or c.what and c.err,
// for a damaged copy.
// A copy that does not exist is MISSING with no line.  Sets SAMPLE_UNREADABLE when the
// sample itself can't be read to its measured end.
void check_copy(copy_reader &r, checked_copy &c);
