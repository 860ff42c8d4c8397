#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>

#include "block.h"
#include <sys/types.h>

// Sizes are signed 32-bit counts, so a sample must stay under 2 GiB.
inline constexpr long SAMPLE_SIZE_MAX = INT32_MAX;

struct sample {
	block_ptr bytes;
	std::int32_t size = 0;
	// The file's identity, to recognise the sample under another name.
	dev_t dev = 0;
	ino_t ino = 0;
};

// Loads the regular file at path into s with one read, refusing FIFOs and devices without
// blocking on them and refusing samples of SAMPLE_SIZE_MAX bytes or more before taking any
// memory.  With report_size set, prints "sample file size = N" once the size is known, and
// with 0 for a file that can't be opened.  Prints an error line for every refusal.
// Returns 0, or 1 when the sample can't be used.
int load_sample(const char *path, bool report_size, sample &s, std::FILE *out);
