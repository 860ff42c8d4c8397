#include "copy_listing.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "copy_name.h"
#include "name_text.h"
#include "os.h"

namespace
{

// Returns whether the n bytes at a are the n bytes at b under rule, with folded for FOLDED.
bool
same_under(const char *a, const char *b, std::size_t n, spelling_rule rule,
           const std::u32string &folded)
{
	if (std::memcmp(a, b, n) == 0)
		return true;
	return rule != EXACT && same_but_case(a, b, n, rule == FOLDED ? &folded : nullptr);
}

} // namespace

long long
copy_index_of(const char *entry, const sample_name &n, spelling_rule rule)
{
	const char *stem = n.path + n.leaf;
	std::size_t stem_len = n.base - n.leaf;
	const char *ext = n.path + n.base;
	std::size_t ext_len = n.len - n.base;
	std::size_t len = std::strlen(entry);
	if (len < stem_len + 2 + ext_len ||
	    !same_under(entry, stem, stem_len, rule, n.rules.folded) || entry[stem_len] != '_' ||
	    !same_under(entry + len - ext_len, ext, ext_len, rule, n.rules.folded))
		return 0;
	return parse_index(entry + stem_len + 1, entry + len - ext_len);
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

// Returns whether l, its indices in order, holds copy index.
bool
has_copy(const copy_listing &l, long long index)
{
	if (!l.bits.empty())
		return (l.bits[static_cast<std::size_t>(index / 64)] >> (index % 64) & 1) != 0;
	return std::binary_search(l.indices.begin(), l.indices.end(), index);
}

// Sorts v and drops repeated values.
template <typename T>
void
order(std::vector<T> &v)
{
	std::sort(v.begin(), v.end());
	v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The most spellings a listing keeps: more, on a directory that folds case, and names are
// tried one by one rather than risk missing a copy.
constexpr std::size_t SPELLINGS_MAX = 255;

// The most entries kept that spell the sample's own name in some case: a directory that
// folds case has one.
constexpr std::size_t OWN_MAX = 16;

// What one pass over the directory found besides the copies under their own spelling.
struct pass {
	std::vector<std::string> own; // entries that are the sample's name in some case
	std::size_t in_set = 0;       // entries of l.spelled at or below l.last
	std::size_t last_used = 0;    // the spelling found last, tried first
	bool overflow = false;        // more spellings than SPELLINGS_MAX
};

// Records that copy index of n is stored under entry, of len bytes, which spells it
// otherwise than n does.
void
add_spelled(copy_listing &l, pass &p, const sample_name &n, long long index, const char *entry,
            std::size_t len)
{
	std::size_t stem_len = n.base - n.leaf;
	std::size_t ext_len = n.len - n.base;
	std::string spelling(entry, stem_len);
	spelling.append(entry + len - ext_len, ext_len);
	std::size_t id = p.last_used;
	if (id >= l.spellings.size() || l.spellings[id] != spelling) {
		id = static_cast<std::size_t>(
		    std::find(l.spellings.begin(), l.spellings.end(), spelling) -
		    l.spellings.begin());
		if (id == l.spellings.size()) {
			if (id == SPELLINGS_MAX) {
				p.overflow = true;
				return;
			}
			l.spellings.push_back(std::move(spelling));
		}
		p.last_used = id;
	}
	auto tag = static_cast<std::uint8_t>(id + 1);
	if (index <= l.last && !l.spelled_dense.empty()) {
		auto &at = l.spelled_dense[static_cast<std::size_t>(index)];
		at = at != 0 ? at : tag;
		return;
	}
	l.spelled.emplace_back(index, tag);
	if (index > l.last)
		return;
	// One byte per index of the set, once the pairs would take more.
	if (++p.in_set * sizeof l.spelled[0] <= static_cast<std::size_t>(l.last) + 1)
		return;
	l.spelled_dense.assign(static_cast<std::size_t>(l.last) + 1, 0);
	std::vector<std::pair<long long, std::uint8_t>> beyond;
	for (const auto &[i, t] : l.spelled) {
		if (i > l.last)
			beyond.emplace_back(i, t);
		else if (auto &at = l.spelled_dense[static_cast<std::size_t>(i)]; at == 0)
			at = t;
	}
	l.spelled = std::move(beyond);
}

// Returns the case_key of each letter of n's file name that the directory dir takes in its
// other case, as far as trying the name with that letter turned tells: a name in other
// case that leads to a file while no entry bears it (own: the entries that spell the
// sample's name in some case).  The identity of files is not asked, since some file systems
// (FUSE without fixed inode numbers) number a file anew for each name it is looked up by.
std::u32string
folded_letters(const os_dir &dir, const sample_name &n, const std::vector<std::string> &own)
{
	std::string typed(n.path + n.leaf, n.len - n.leaf);
	bool typed_is_entry = std::find(own.begin(), own.end(), typed) != own.end();
	// Typed in other case than stored, the stored spelling is the one to turn.
	const std::string &base = !typed_is_entry && own.size() == 1 ? own[0] : typed;
	std::u32string folded;
	std::u32string tried;
	for (std::size_t i = 0; i < base.size();) {
		char32_t c;
		std::size_t len = next_char(base.data() + i, base.size() - i, c);
		i += len;
		char32_t key = case_key(c);
		if (case_partner(c) == c || tried.find(key) != std::u32string::npos)
			continue;
		tried += key;
		std::string turned = base;
		turn_case(turned.data(), turned.size(), key);
		os_file_info info;
		if (std::find(own.begin(), own.end(), turned) == own.end() &&
		    os_link_info_at(dir, turned.c_str(), info) == 0)
			folded += key;
	}
	return folded;
}

} // namespace

namespace
{

// Keeps of what l.spelled and l.spelled_dense record the names whose spelling n.rules
// takes for the copy's, where the copy was not also found under its own (an entry of that
// very name wins), and adds those to the copies and names beyond the set found.
void
settle_spellings(copy_listing &l, const sample_name &n)
{
	std::string own(n.path + n.leaf, n.base - n.leaf);
	own.append(n.path + n.base, n.len - n.base);
	std::vector<bool> taken;
	for (const std::string &s : l.spellings)
		taken.push_back(same_but_case(s.data(), own.data(), own.size(), &n.rules.folded));
	auto takes = [&](std::uint8_t tag) { return tag != 0 && taken[tag - 1u]; };
	// The first entry of a name wins over another spelling of it later in the listing.
	std::stable_sort(l.spelled.begin(), l.spelled.end(),
	                 [](const auto &a, const auto &b) { return a.first < b.first; });
	l.spelled.erase(
	    std::unique(l.spelled.begin(), l.spelled.end(),
	                [](const auto &a, const auto &b) { return a.first == b.first; }),
	    l.spelled.end());
	std::vector<long long> copies;
	std::vector<std::pair<long long, std::uint8_t>> kept;
	std::size_t exact_extra = l.extra.size();
	for (const auto &[index, tag] : l.spelled) {
		if (!takes(tag))
			continue;
		if (index <= l.last ? has_copy(l, index)
		                    : std::binary_search(
		                          l.extra.begin(),
		                          l.extra.begin() + static_cast<long>(exact_extra), index))
			continue;
		(index <= l.last ? copies : l.extra).push_back(index);
		kept.emplace_back(index, tag);
	}
	l.spelled = std::move(kept);
	bool any_dense = false;
	for (std::size_t i = 1; i < l.spelled_dense.size(); ++i) {
		std::uint8_t &tag = l.spelled_dense[i];
		if (!takes(tag) || has_copy(l, static_cast<long long>(i)))
			tag = 0;
		else
			copies.push_back(static_cast<long long>(i));
		any_dense = any_dense || tag != 0;
	}
	if (!any_dense)
		l.spelled_dense = {};
	for (long long index : copies)
		add_copy(l, index);
}

} // namespace

void
list_copies(const os_dir &dir, sample_name &n, long long last, copy_listing &l)
{
	l = copy_listing{};
	l.last = last;
	n.rules.folded.clear();
	int told = os_folds_case(dir);
	spelling_rule rule = told == 0 ? EXACT : ANY_CASE;
	const char *file = n.path + n.leaf;
	std::size_t file_len = n.len - n.leaf;
	std::size_t stem_len = n.base - n.leaf;
	std::size_t ext_len = n.len - n.base;
	pass p;
	std::string inner;
	int status = os_list_dir(dir, [&](const char *entry) {
		std::size_t len = std::strlen(entry);
		const char *tag = nullptr;
		if (entry[0] == '.') {
			std::size_t at = temp_name_of(entry, &tag);
			if (at != 0 &&
			    copy_index_of(inner.assign(entry + 1, at).c_str(), n, rule) != 0) {
				l.leftovers.emplace_back(entry);
				return;
			}
		}
		if (len == file_len) {
			if (rule != EXACT && p.own.size() < OWN_MAX &&
			    same_but_case(entry, file, len, nullptr))
				p.own.emplace_back(entry);
			return;
		}
		long long index = copy_index_of(entry, n, rule);
		if (index == 0)
			return;
		if (std::memcmp(entry, file, stem_len) != 0 ||
		    std::memcmp(entry + len - ext_len, file + stem_len, ext_len) != 0)
			add_spelled(l, p, n, index, entry, len);
		else if (index <= last)
			add_copy(l, index);
		else
			l.extra.push_back(index);
	});
	if (status != 0 || p.overflow) {
		int err = status != 0 ? errno : 0;
		l = copy_listing{};
		l.err = err;
		return;
	}
	if (l.bits.empty())
		order(l.indices);
	order(l.extra);
	if (told == 1) {
		// The system says the whole volume folds: every letter of the name.
		for (std::size_t i = 0; i < file_len;) {
			char32_t c;
			i += next_char(file + i, file_len - i, c);
			if (case_partner(c) != c)
				n.rules.folded += case_key(c);
		}
	} else if (told == -1 && !l.spellings.empty()) {
		n.rules.folded = folded_letters(dir, n, p.own);
	}
	// A leftover is its copy's where the copy's name in it is, as a copy's must be.
	std::erase_if(l.leftovers, [&](const std::string &entry) {
		const char *tag = nullptr;
		inner.assign(entry, 1, temp_name_of(entry.c_str(), &tag));
		return copy_index_of(inner.c_str(), n, FOLDED) == 0;
	});
	if (!l.spellings.empty()) {
		settle_spellings(l, n);
		if (l.bits.empty())
			order(l.indices);
		order(l.extra);
	}
	l.listed = true;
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

void
respell(const copy_listing &l, const sample_name &n, long long index, char *name)
{
	if (l.spellings.empty())
		return;
	std::uint8_t tag = 0;
	if (index <= l.last && !l.spelled_dense.empty()) {
		tag = l.spelled_dense[static_cast<std::size_t>(index)];
	} else {
		auto at = std::lower_bound(l.spelled.begin(), l.spelled.end(), index,
		                           [](const std::pair<long long, std::uint8_t> &e,
		                              long long i) { return e.first < i; });
		if (at != l.spelled.end() && at->first == index)
			tag = at->second;
	}
	if (tag == 0)
		return;
	const std::string &s = l.spellings[tag - 1u];
	std::size_t stem_len = n.base - n.leaf;
	std::size_t ext_len = n.len - n.base;
	std::memcpy(name + n.leaf, s.data(), stem_len);
	std::memcpy(name + std::strlen(name) - ext_len, s.data() + stem_len, ext_len);
}
