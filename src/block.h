#pragma once

#include <cstddef>
#include <memory>

// Unmaps a block from alloc_block.
struct block_unmap {
	std::size_t size = 0;
	void operator()(char *p) const;
};

using block_ptr = std::unique_ptr<char[], block_unmap>;

// Returns a block of size bytes of fresh memory, in huge pages where the kernel offers them:
// faulting a large sample in 4 KiB at a time costs more than reading it.  Returns null
// (errno set) when the memory can't be had.
block_ptr alloc_block(std::size_t size);
