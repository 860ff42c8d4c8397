#pragma once

#include <vector>

// Which copies of a sample exist, as one listing of their directory showed them: it spares a
// probe per name on a set that stopped short, such as one that ran out of inodes.
struct copy_listing {
	bool listed = false; // false: nothing is known, every name must be probed
	int limit = 0;       // the highest index the listing answers for
	std::vector<bool> present;
};

// Lists the directory of source, where every copy lands, into l, for the indices 1 to limit.
// Leaves l.listed false where the directory can't be listed.
void list_copies(const char *source, int limit, copy_listing &l);

// Returns whether the listing l shows that copy index does not exist.
bool known_absent(const copy_listing &l, int index);

// Returns the index of the copy that name (a file name, no directory) is among the copies
// of a sample named stem + ext, or 0 when it is none of them.  With caseless set, ASCII
// letters match in either case, as the system would open them.
long long copy_index_of(const char *name, const char *stem, std::size_t stem_len, const char *ext,
                        std::size_t ext_len, bool caseless);
