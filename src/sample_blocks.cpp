#include "sample_blocks.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{

// Returns a hash of the SAMPLE_BLOCK bytes at p: four independent lanes of 64-bit words, so
// that a thread hashes some 5 GB/s, about as fast as memory gives the bytes.
std::uint64_t
hash_block(const char *p)
{
	constexpr std::uint64_t K = 0x9e3779b97f4a7c15;
	std::uint64_t h[4] = {1, 2, 3, 4};
	for (std::size_t i = 0; i < SAMPLE_BLOCK; i += 32) {
		for (std::size_t lane = 0; lane < 4; ++lane) {
			std::uint64_t w;
			std::memcpy(&w, p + i + 8 * lane, 8);
			h[lane] = (h[lane] ^ w) * K;
			h[lane] ^= h[lane] >> 29;
		}
	}
	std::uint64_t x = h[0];
	for (std::size_t lane = 1; lane < 4; ++lane)
		x = ((x ^ h[lane]) * K) ^ (x >> 31);
	return x ^ (x >> 32);
}

} // namespace

bool
make_hashes(block_hashes &h, std::size_t size)
{
	h = block_hashes{};
	std::size_t n = size / SAMPLE_BLOCK;
	if (n == 0)
		return true;
	h.of.reset(new (std::nothrow) hashed_block[n]);
	if (!h.of)
		return false;
	h.blocks = n;
	return true;
}

void
hash_blocks(block_hashes &h, const char *p, std::size_t from, std::size_t n)
{
	std::size_t first = from / SAMPLE_BLOCK;
	for (std::size_t i = 0; first + i < h.blocks && (i + 1) * SAMPLE_BLOCK <= n; ++i)
		h.of[first + i] =
		    hashed_block{hash_block(p + i * SAMPLE_BLOCK), from + i * SAMPLE_BLOCK};
}

void
count_repeats(block_hashes &h, block_repeats &r, const block_source &bytes)
{
	r = block_repeats{};
	std::size_t n = h.blocks;
	hashed_block *blocks = h.of.get();
	std::sort(blocks, blocks + n, [](const hashed_block &a, const hashed_block &b) {
		return a.hash != b.hash ? a.hash < b.hash : a.offset < b.offset;
	});
	static const char zeros[SAMPLE_BLOCK] = {};
	char first[SAMPLE_BLOCK];
	char other[SAMPLE_BLOCK];
	long long repeats = 0;
	// Among blocks of one hash, each is compared with the first of the run, the earliest
	// of them; blocks that differ from it despite the hash (all but never) count as distinct.
	// A hash of its own is all but always a block of its own, so only runs are brought in.
	std::uint64_t zero_hash = hash_block(zeros);
	for (std::size_t i = 0; i < n;) {
		std::size_t j = i + 1;
		while (j < n && blocks[j].hash == blocks[i].hash)
			++j;
		if ((j - i > 1 || blocks[i].hash == zero_hash) && bytes(blocks[i].offset, first)) {
			repeats += std::memcmp(first, zeros, SAMPLE_BLOCK) == 0 ? 1 : 0;
			for (std::size_t k = i + 1; k < j; ++k)
				repeats += bytes(blocks[k].offset, other) &&
				                   std::memcmp(other, first, SAMPLE_BLOCK) == 0
				               ? 1
				               : 0;
		}
		i = j;
	}
	r.blocks = static_cast<long long>(n);
	r.repeats = repeats;
}

bool
weak_sample(const block_repeats &r)
{
	return r.blocks > 0 && r.repeats * 2 > r.blocks;
}
