#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "block.h"
#include "sample_blocks.h"

// A stripe of the reference: the bytes of every copy at the same offsets, read side by
// side by the workers while the reference's own bytes there sit in one buffer.
inline constexpr long long STRIPE = 4 << 20;

// The reference held a few stripes at a time, read from its file as the workers come to
// them, into buffers the run keeps.  Where a large sample is held whole, its memory is
// fresh, and on a virtual machine whose host took free memory back, each page of it costs
// a fault in the host: a check's start with a 64 MiB sample took 40 ms there, against
// 64 ms for a parallel cat of the whole set.
struct ref_stripes {
	int fd = -1;
	std::int32_t size = 0;
	long long stripes = 0; // of STRIPE bytes, the last one shorter
	std::size_t ring = 1;  // the buffers in use: stripe k goes to k % ring
	std::size_t most = 1;  // the buffers there is room for
	block_ptr memory;      // most buffers of STRIPE bytes, each touched once used
	block_hashes *hashes;  // the stripes' blocks hashed as each is read first, or null
	std::atomic<bool> failed{false};
	int err = 0;       // why a stripe could not be read: errno, or 0 for a short read
	long long got = 0; // where the reference ended, for a short read

	// A buffer: the stripe it holds, read in pieces by every thread that needs it before
	// it is whole, so that no thread waits long on one that reads it alone.
	struct slot {
		long long stripe = -1; // held, or being read
		bool ready = false;
		bool hash = false; // its pieces are hashed as they are read
		int users = 0;
		int pieces = 0;
		std::atomic<int> next{0}; // the next piece to read
		std::atomic<int> read{0}; // the pieces read
	};
	std::unique_ptr<slot[]> slots;
	std::vector<char> hashed; // per stripe: its blocks hashed
	std::mutex mutex;
	std::condition_variable changed;
};

// Takes room in s for most stripes of the reference of size bytes open as fd, hashed into
// hashes where given.  Returns false, with errno, where the memory can't be had.
bool make_stripes(ref_stripes &s, int fd, std::int32_t size, std::size_t most,
                  block_hashes *hashes);

// Returns the bytes of stripe k of s, read in where no buffer holds them, for this thread to
// compare until it gives them back (give_stripe).  Reads pieces of them while another does,
// and waits while the buffer they go to is still in use.  Returns null, with s.failed set, where
// the stripe can't be read whole.
const char *take_stripe(ref_stripes &s, long long k);

// Gives back stripe k of s, taken with take_stripe.
void give_stripe(ref_stripes &s, long long k);

// Hashes the stripes of s not yet read, so that its hashes cover the whole reference.
// Returns false, with s.failed set, where one can't be read.
bool hash_all_stripes(ref_stripes &s);
