#include "block.h"

#include <sys/mman.h>

void
block_unmap::operator()(char *p) const
{
	(void)munmap(p, size);
}

block_ptr
alloc_block(std::size_t size)
{
	// An empty sample still gets a real address, for the calls that take one.
	std::size_t len = size > 0 ? size : 1;
	void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		return block_ptr(nullptr, block_unmap{0});
#ifdef MADV_HUGEPAGE
	// Only advice: without huge pages the block works the same, just slower to fill.
	(void)madvise(p, len, MADV_HUGEPAGE);
#endif
	return block_ptr(static_cast<char *>(p), block_unmap{len});
}
