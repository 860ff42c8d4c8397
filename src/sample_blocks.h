#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// The size of the blocks a store writes, moves and deduplicates a file by, as the sample's
// blocks are weighed here.
inline constexpr std::size_t SAMPLE_BLOCK = 4096;

// A block's hash, and where in the sample the block starts.
struct hashed_block {
	std::uint64_t hash;
	std::size_t offset;
};

// The hashes of a sample's whole blocks, block i's at of[i]: taken by the threads that load
// the sample, each as it reads a part in, while the bytes are still in its cache.
struct block_hashes {
	std::unique_ptr<hashed_block[]> of;
	std::size_t blocks = 0;
};

// How the whole blocks of a sample stand to one another.
struct block_repeats {
	long long blocks = 0;  // whole blocks of SAMPLE_BLOCK bytes
	long long repeats = 0; // of them, those all zeros or the same as an earlier one
};

// Takes room in h for the hashes of the whole blocks of size bytes.  Returns false, h left
// empty, where the memory can't be had.
bool make_hashes(block_hashes &h, std::size_t size);

// Hashes into h the whole blocks among the n bytes at p, which are the sample's from byte
// from on, a multiple of SAMPLE_BLOCK.
void hash_blocks(block_hashes &h, const char *p, std::size_t from, std::size_t n);

// Brings the SAMPLE_BLOCK bytes of the sample at offset into the buffer given.  Returns
// false where they can't be had.
using block_source = std::function<bool(std::size_t offset, char *into)>;

// Counts into r the blocks of h, every one hashed, and those of them that are all zeros or
// repeat an earlier block: only blocks whose hashes match are compared, brought by bytes.
// A block that can't be brought counts as distinct.  Sorts h's hashes.
void count_repeats(block_hashes &h, block_repeats &r, const block_source &bytes);

// Returns whether a sample of r's blocks is weak, its copies unable to show most blocks
// written in the wrong place or replaced with zeros: more than half of its blocks are zeros
// or repeats.  A sample under one block is not: each copy is then a block of its own,
// which holds the copy's index.
bool weak_sample(const block_repeats &r);
