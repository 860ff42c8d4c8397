#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os.h"
#include "sample.h"

// The temporaries a run of sample_fill or sample_clean left beside the copies when it was
// killed or its system went down, found by their names (copy_name.h): the next run of either
// tool deals with them before it starts.

// One temporary: its file name in the set's directory and the copy it was made for.
struct leftover {
	std::string name;
	long long index = 0;
	bool fill = true; // made by sample_fill; else by sample_clean, holding a copy to prove
};

// Lists dir, the directory of the sample n, into found: the temporaries of copies of n, by
// any index.  Returns 0, or -1 with errno set where dir can't be listed to its end (found
// then holds what was seen).
int find_leftovers(const os_dir &dir, const sample_name &n, std::vector<leftover> &found);

// Removes t, a temporary of sample_fill's in p, where it is a regular file on p's own mount,
// not a link, that holds no more than the start of its copy: the ref_size bytes at ref, then
// the index text; a copy never finished.  Returns 0 once removed; 1 keeping it, with *why
// set to the reason; or -1 with errno set where it can't be read or removed.
int remove_fill_leftover(const copy_place &p, const leftover &t, const char *ref,
                         std::int32_t ref_size, const char **why);
