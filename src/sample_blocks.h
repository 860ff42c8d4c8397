#pragma once

#include <cstddef>

// The size of the blocks a store writes, moves and deduplicates a file by, as the sample's
// blocks are weighed here.
inline constexpr std::size_t SAMPLE_BLOCK = 4096;

// How the whole blocks of a sample stand to one another.
struct block_repeats {
	long long blocks = 0;  // whole blocks of SAMPLE_BLOCK bytes
	long long repeats = 0; // of them, those all zeros or the same as an earlier one
};

// Counts into r the whole blocks of the size bytes at p, and those of them that are all
// zeros or repeat an earlier block: each is hashed once, on up to workers threads, and only
// blocks whose hashes match are compared.  Returns false, counting nothing, where the memory
// for the hashes can't be had.
bool count_repeats(const char *p, std::size_t size, int workers, block_repeats &r);

// Returns whether a sample of r's blocks is weak, its copies unable to show most blocks
// written in the wrong place or replaced with zeros: more than half of its blocks are zeros
// or repeats.  A sample under one block is not: each copy is then a block of its own,
// which holds the copy's index.
bool weak_sample(const block_repeats &r);
