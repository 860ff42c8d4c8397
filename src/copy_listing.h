#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "copy_name.h"
#include "os.h"

// Which copies of a sample exist, as one listing of their directory showed them: it spares a
// probe per name on a set that stopped short, such as one that ran out of inodes.  It takes
// memory in proportion to the copies found, or one bit per index of the set where that is
// less, never in proportion to the range of indices alone.
struct copy_listing {
	bool listed = false;             // false: nothing is known, every name must be probed
	long long last = 0;              // the highest index the listing answers for
	std::vector<int> indices;        // the copies found, in order, while they are few
	std::vector<std::uint64_t> bits; // or one bit per index 0 to last, once that is less
	std::vector<int> extra;          // names of copies beyond last, in order: none of the set's
	int err = 0;                     // why the directory could not be listed
};

// Lists dir, the directory of the sample n where every copy lands, into l, for the indices 1
// to last, and the names of copies beyond it.  With caseless set, a name in other letter
// case counts as the copy's.  Leaves l.listed false, with l.err set, where the directory
// can't be listed, or where caseless names beyond ASCII would make it miss a copy.
void list_copies(const os_dir &dir, const sample_name &n, long long last, bool caseless,
                 copy_listing &l);

// Returns whether the directory dir takes the name of the sample n in other letter case as
// the sample's own: the file systems of Windows, macOS, FAT and many shares do.
bool folds_case(const os_dir &dir, const sample_name &n);

// Returns the first index from from on (up to l.last + 1) that the listing does not show
// absent: from itself where nothing is listed, else the next copy found, or l.last + 1 when
// none is left.
long long next_possible(const copy_listing &l, long long from);

// Returns the index of the copy that name (a file name, no directory) is among the copies
// of a sample named stem + ext, or 0 when it is none of them.  With caseless set, ASCII
// letters match in either case, as the system would open them.
long long copy_index_of(const char *name, const char *stem, std::size_t stem_len, const char *ext,
                        std::size_t ext_len, bool caseless);
