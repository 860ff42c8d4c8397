#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum verdict : unsigned char { GOOD, MISSING, DAMAGED };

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
};

// What one thread needs to check copies: the bytes every copy must start with, held once in
// memory and shared by all threads, and a buffer it keeps from copy to copy.
struct copy_reader {
	copy_reader(const char *source, const char *ref, std::int32_t ref_size);

	const char *source;
	const char *ref;
	std::int32_t ref_size;
	std::vector<char> block;
};

// Checks that the file name holds exactly r.ref followed by text (text_len bytes), reading
// it once: sets c.v, and c.line, or c.what and c.err, for a file that is not so.  A file
// that does not exist is MISSING with no line.
void check_file(copy_reader &r, const char *name, const char *text, std::size_t text_len,
                checked_copy &c);

// check_file for copy c.index of r.source and its index text.
void check_copy(copy_reader &r, checked_copy &c);
