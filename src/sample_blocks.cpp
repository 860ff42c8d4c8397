#include "sample_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "work_pool.h"

namespace
{

// A block's hash, and where the block starts.
struct hashed {
	std::uint64_t hash;
	const char *at;
};

// Blocks hashed by one thread at a time.
constexpr std::size_t RUN = 256;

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
count_repeats(const char *p, std::size_t size, int workers, block_repeats &r)
{
	r = block_repeats{};
	std::size_t n = size / SAMPLE_BLOCK;
	if (n == 0)
		return true;
	std::unique_ptr<hashed[]> blocks(new (std::nothrow) hashed[n]);
	if (!blocks)
		return false;
	{
		work_pool pool(workers, [&](int, std::size_t item) {
			for (std::size_t i = item * RUN; i < std::min(n, (item + 1) * RUN); ++i)
				blocks[i] =
				    hashed{hash_block(p + i * SAMPLE_BLOCK), p + i * SAMPLE_BLOCK};
		});
		pool.start((n + RUN - 1) / RUN);
		pool.wait();
	}
	std::sort(blocks.get(), blocks.get() + n, [](const hashed &a, const hashed &b) {
		return a.hash != b.hash ? a.hash < b.hash : a.at < b.at;
	});
	static const char zeros[SAMPLE_BLOCK] = {};
	long long repeats = 0;
	// Among blocks of one hash, each is compared with the first of the run, the earliest
	// of them; blocks that differ from it despite the hash (all but never) count as distinct.
	for (std::size_t i = 0; i < n;) {
		std::size_t j = i + 1;
		while (j < n && blocks[j].hash == blocks[i].hash)
			++j;
		bool zero = std::memcmp(blocks[i].at, zeros, SAMPLE_BLOCK) == 0;
		repeats += zero ? 1 : 0;
		for (std::size_t k = i + 1; k < j; ++k)
			repeats +=
			    std::memcmp(blocks[k].at, blocks[i].at, SAMPLE_BLOCK) == 0 ? 1 : 0;
		i = j;
	}
	r.blocks = static_cast<long long>(n);
	r.repeats = repeats;
	return true;
}

bool
weak_sample(const block_repeats &r)
{
	return r.blocks > 0 && r.repeats * 2 > r.blocks;
}
