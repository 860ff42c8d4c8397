#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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
	std::vector<long long> extra;    // names of copies beyond last, in order: none of the set's
	// The spellings other than the sample's own that names of copies are stored under, on
	// a directory that folds case: each the stem and the extension as the entry has them,
	// as many bytes as the sample's.
	std::vector<std::string> spellings;
	// Which names are stored so, as (index, 1 + spelling), in order of the index: those
	// beyond last, and those of the set while they are few ...
	std::vector<std::pair<long long, std::uint8_t>> spelled;
	// ... or, once that takes less room, one byte per index 0 to last (0: the sample's own).
	std::vector<std::uint8_t> spelled_dense;
	// Temporary names of copies (make_temp_name's), of either kind, left by a run that
	// did not end: "." + a copy's name as stored + "." + its random part + "." + kind.
	std::vector<std::string> leftovers;
	int err = 0; // why the directory could not be listed
};

// Lists dir, the directory of the sample n where every copy lands, into l, for the indices 1
// to last, and the names of copies beyond it; learns from the listing which letters of the
// sample's name the directory folds, into n.rules.folded, and counts a name that differs
// from a copy's only in their case as that copy, stored under that spelling.  Leaves
// l.listed false with l.err set where the directory can't be listed, and with l.err 0 where
// names in more spellings than a listing keeps would make it miss a copy.  Temporary names
// of the set's copies go to l.leftovers.
void list_copies(const os_dir &dir, sample_name &n, long long last, copy_listing &l);

// Returns the first index from from on (up to l.last + 1) that the listing does not show
// absent: from itself where nothing is listed, else the next copy found, or l.last + 1 when
// none is left.
long long next_possible(const copy_listing &l, long long from);

// How the name of a directory entry may spell a copy's.
enum spelling_rule {
	EXACT,    // byte for byte as the copy's name
	FOLDED,   // with the letters n.rules.folded holds in either case
	ANY_CASE, // with any letter of a case pair in either case
};

// Returns the index of the copy of n that entry (a file name, no directory) names under
// rule, or 0 when it names none of them.
long long copy_index_of(const char *entry, const sample_name &n, spelling_rule rule);

// Spells name, the name of copy index of n as make_copy_name writes it, as the listing l
// found it stored, where that differs.
void respell(const copy_listing &l, const sample_name &n, long long index, char *name);
