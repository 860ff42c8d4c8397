#pragma once

#include <climits>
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

// A file to check: it must hold exactly the reference bytes followed by text.
struct check_target {
	const char *name;
	const char *text;
	std::size_t text_len;
	checked_copy *c;
};

// The most files check_files reads side by side.
inline constexpr std::size_t GROUP_MAX = 8;

// Checks each of the n targets (at most GROUP_MAX): opens and measures it, and reads its
// bytes from lo up to hi once: sets its c.v, and c.line, or c.what and c.err, for a file
// that is not as it must be there.  A file that does not exist is MISSING with no line.  The
// files are read block by block side by side, so that each block of the reference is
// fetched from memory once for all of them.
void check_files(copy_reader &r, const check_target *targets, std::size_t n, long long lo = 0,
                 long long hi = LLONG_MAX);

// check_files for the copies *cs[0] to *cs[n - 1] of r.source (n at most GROUP_MAX), each
// c.index naming its copy.
void check_copies(copy_reader &r, checked_copy *const *cs, std::size_t n, long long lo,
                  long long hi);

// Returns the verdict for a whole file from those for its parts, in order: the first that
// is not good, since a part's first difference is the file's.
checked_copy merge_parts(const checked_copy *parts, std::size_t n);
