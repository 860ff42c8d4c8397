#include "copy_listing.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "copy_name.h"
#include "os.h"

namespace
{

// Returns whether the n bytes at a and b are the same, ASCII letters in either case where
// caseless is set.
bool
same_bytes(const char *a, const char *b, std::size_t n, bool caseless)
{
	if (!caseless)
		return std::memcmp(a, b, n) == 0;
	auto lower = [](char c) {
		return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
	};
	for (std::size_t i = 0; i < n; ++i)
		if (lower(a[i]) != lower(b[i]))
			return false;
	return true;
}

// Returns whether the n bytes at s are all ASCII.
bool
ascii(const char *s, std::size_t n)
{
	for (std::size_t i = 0; i < n; ++i)
		if (static_cast<unsigned char>(s[i]) >= 0x80)
			return false;
	return true;
}

} // namespace

long long
copy_index_of(const char *name, const char *stem, std::size_t stem_len, const char *ext,
              std::size_t ext_len, bool caseless)
{
	std::size_t len = std::strlen(name);
	if (len < stem_len + 2 + ext_len || !same_bytes(name, stem, stem_len, caseless) ||
	    name[stem_len] != '_' || !same_bytes(name + len - ext_len, ext, ext_len, caseless))
		return 0;
	return parse_index(name + stem_len + 1, name + len - ext_len);
}

namespace
{

// Adds copy index (1 to l.last) to l, turning the list into bits once those take less room.
void
add_copy(copy_listing &l, long long index)
{
	if (l.bits.empty()) {
		l.indices.push_back(static_cast<int>(index));
		auto words = static_cast<std::size_t>(l.last / 64 + 1);
		if (l.indices.size() * sizeof(int) <= words * sizeof(std::uint64_t))
			return;
		l.bits.assign(words, 0);
		for (int i : l.indices)
			l.bits[static_cast<std::size_t>(i) / 64] |= std::uint64_t{1} << (i % 64);
		l.indices = {};
		return;
	}
	l.bits[static_cast<std::size_t>(index / 64)] |= std::uint64_t{1} << (index % 64);
}

} // namespace

void
list_copies(const os_dir &dir, const sample_name &n, long long last, bool caseless, copy_listing &l)
{
	l = copy_listing{};
	l.last = last;
	const char *name = n.path + n.leaf;
	const char *ext = n.path + n.base;
	std::size_t stem_len = n.base - n.leaf;
	std::size_t ext_len = n.len - n.base;
	// Where the system folds case beyond ASCII, a listing could miss a copy it would open.
	if (caseless && !ascii(name, stem_len + ext_len))
		return;
	int status = os_list_dir(dir, [&](const char *entry) {
		long long index = copy_index_of(entry, name, stem_len, ext, ext_len, caseless);
		if (index >= 1 && index <= last)
			add_copy(l, index);
		else if (index > last && index <= INT_MAX) // a copy's index is an int
			l.extra.push_back(static_cast<int>(index));
	});
	if (status != 0) {
		int err = errno;
		l = copy_listing{};
		l.err = err;
		return;
	}
	// Directories list in no particular order; where names differ only in case, one copy
	// may show twice.
	auto order = [](std::vector<int> &v) {
		std::sort(v.begin(), v.end());
		v.erase(std::unique(v.begin(), v.end()), v.end());
	};
	if (l.bits.empty())
		order(l.indices);
	order(l.extra);
	l.listed = true;
}

bool
folds_case(const os_dir &dir, const sample_name &n)
{
	if (int told = os_folds_case(dir); told != -1)
		return told == 1;
	// The sample's name with the case of every ASCII letter turned: where it leads to the
	// sample's own entry, the directory folds case.  A name without letters has no case to
	// fold, nor have its copies' names.
	const char *own_name = n.path + n.leaf;
	std::string name(own_name);
	bool letters = false;
	for (char &c : name) {
		if (c >= 'a' && c <= 'z')
			c = static_cast<char>(c - 'a' + 'A');
		else if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c - 'A' + 'a');
		else
			continue;
		letters = true;
	}
	os_file_info own;
	os_file_info other;
	if (!letters || os_link_info_at(dir, own_name, own) != 0 ||
	    os_link_info_at(dir, name.c_str(), other) != 0)
		return false;
	if (same_file(own, other))
		return true;
	// Some FUSE file systems (exfat-fuse) number a file anew for each name it is looked up
	// by: there, a name that leads to a file but that no entry bears is folded.
	bool listed = false;
	if (os_list_dir(dir, [&](const char *entry) { listed = listed || name == entry; }) != 0)
		return false;
	return !listed;
}

long long
next_possible(const copy_listing &l, long long from)
{
	if (!l.listed)
		return from;
	if (from > l.last)
		return l.last + 1;
	if (l.bits.empty()) {
		auto at = std::lower_bound(l.indices.begin(), l.indices.end(), from);
		return at == l.indices.end() ? l.last + 1 : *at;
	}
	auto word = static_cast<std::size_t>(from / 64);
	std::uint64_t w = l.bits[word] & (~std::uint64_t{0} << (from % 64));
	while (w == 0 && ++word < l.bits.size())
		w = l.bits[word];
	if (w == 0)
		return l.last + 1;
	return static_cast<long long>(word * 64) + std::countr_zero(w);
}
