#include "ref_stripes.h"

#include <algorithm>
#include <cerrno>

#include "os.h"

bool
make_stripes(ref_stripes &s, int fd, std::int32_t size, std::size_t most, block_hashes *hashes)
{
	s.fd = fd;
	s.size = size;
	s.stripes = std::max((size + STRIPE - 1) / STRIPE, 1LL);
	s.most = std::clamp(most, std::size_t{1}, static_cast<std::size_t>(s.stripes));
	s.ring = 1;
	s.hashes = hashes;
	// Address space only: a buffer's pages are taken as it is first read into.
	s.memory = alloc_block(s.most * static_cast<std::size_t>(STRIPE));
	if (!s.memory)
		return false;
	s.slots = std::make_unique<ref_stripes::slot[]>(s.most);
	s.hashed.assign(static_cast<std::size_t>(s.stripes), 0);
	return true;
}

namespace
{

// The bytes a thread reads of a stripe at a time, while others read the rest.
constexpr long long PIECE = 256 << 10;

// Records in s why the reference could not be read whole: err, or a read that ended at got;
// of several pieces that failed, the first in the reference.
void
record_failure(ref_stripes &s, int err, long long got)
{
	{
		std::lock_guard<std::mutex> lock(s.mutex);
		if (s.failed.load() && s.got <= got)
			return;
		s.err = err;
		s.got = got;
		s.failed.store(true);
	}
	s.changed.notify_all();
}

// Reads the pieces of stripe k into at, the buffer of slot, that no other thread has taken,
// hashing each where the slot says so; the thread that reads the last one marks the slot
// ready.  Returns once no piece is left to take.
void
read_pieces(ref_stripes &s, ref_stripes::slot &slot, long long k, char *at)
{
	long long from = k * STRIPE;
	long long size = std::min<long long>(STRIPE, s.size - from);
	for (int i; (i = slot.next.fetch_add(1)) < slot.pieces;) {
		long long off = i * PIECE;
		auto n = static_cast<std::size_t>(std::min(PIECE, size - off));
		long long got = os_read_at(s.fd, at + off, n, from + off);
		if (got != static_cast<long long>(n))
			record_failure(s, got < 0 ? errno : 0,
			               got < 0 ? from + off : from + off + got);
		else if (slot.hash && s.hashes != nullptr)
			hash_blocks(*s.hashes, at + off, static_cast<std::size_t>(from + off), n);
		if (slot.read.fetch_add(1) + 1 == slot.pieces) {
			{
				std::lock_guard<std::mutex> lock(s.mutex);
				slot.ready = true;
			}
			s.changed.notify_all();
		}
	}
}

} // namespace

const char *
take_stripe(ref_stripes &s, long long k)
{
	std::size_t i = static_cast<std::size_t>(k) % s.ring;
	ref_stripes::slot &slot = s.slots[i];
	char *at = s.memory.get() + i * static_cast<std::size_t>(STRIPE);
	std::unique_lock<std::mutex> lock(s.mutex);
	for (;;) {
		if (s.failed.load())
			return nullptr;
		if (slot.stripe == k)
			break;
		if (slot.users == 0) {
			// This thread reads it first: what the stripe holds is read once a run, and
			// hashed the first time.
			slot.stripe = k;
			slot.ready = false;
			slot.hash = s.hashed[static_cast<std::size_t>(k)] == 0;
			s.hashed[static_cast<std::size_t>(k)] = 1;
			long long size = std::min<long long>(STRIPE, s.size - k * STRIPE);
			slot.pieces = static_cast<int>(std::max((size + PIECE - 1) / PIECE, 1LL));
			slot.next.store(0);
			slot.read.store(0);
			break;
		}
		s.changed.wait(lock);
	}
	++slot.users;
	if (!slot.ready) {
		lock.unlock();
		read_pieces(s, slot, k, at);
		lock.lock();
		s.changed.wait(lock, [&] { return slot.ready || s.failed.load(); });
	}
	if (s.failed.load()) {
		--slot.users;
		slot.stripe = -1;
		return nullptr;
	}
	return at;
}

void
give_stripe(ref_stripes &s, long long k)
{
	ref_stripes::slot &slot = s.slots[static_cast<std::size_t>(k) % s.ring];
	{
		std::lock_guard<std::mutex> lock(s.mutex);
		if (--slot.users > 0)
			return;
	}
	s.changed.notify_all();
}

bool
hash_all_stripes(ref_stripes &s)
{
	for (long long k = 0; k < s.stripes; ++k) {
		if (s.hashed[static_cast<std::size_t>(k)] != 0)
			continue;
		if (take_stripe(s, k) == nullptr)
			return false;
		give_stripe(s, k);
	}
	return true;
}
