#include "block.h"

#include "os.h"

void
block_unmap::operator()(char *p) const
{
	os_free(p, size);
}

block_ptr
alloc_block(std::size_t size)
{
	// An empty sample still gets a real address, for the calls that take one.
	std::size_t len = size > 0 ? size : 1;
	char *p = os_alloc(len);
	if (p == nullptr)
		return block_ptr(nullptr, block_unmap{0});
	return block_ptr(p, block_unmap{len});
}
