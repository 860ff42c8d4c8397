#include "copy_listing.h"

#include <charconv>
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
	const char *digits = name + stem_len + 1;
	const char *end = name + len - ext_len;
	// Only the index text a copy is named with: no sign, no leading zero.
	if (digits[0] < '1' || digits[0] > '9' || end - digits > 10)
		return 0;
	long long index = 0;
	auto [stop, ec] = std::from_chars(digits, end, index);
	return ec == std::errc() && stop == end ? index : 0;
}

void
list_copies(const char *source, int limit, copy_listing &l)
{
	l = copy_listing{};
	const char *name = source + name_position(source, OS_SEPARATORS);
	const char *ext = source + index_position(source, OS_SEPARATORS);
	std::string dir = name == source
	                      ? std::string(".")
	                      : std::string(source, static_cast<std::size_t>(name - source));
	auto stem_len = static_cast<std::size_t>(ext - name);
	std::size_t ext_len = std::strlen(ext);
	// Where the system folds case beyond ASCII, a listing could miss a copy it would open.
	if (OS_CASELESS_NAMES && !ascii(name, stem_len + ext_len))
		return;
	std::vector<bool> present;
	int status = os_list_dir(dir.c_str(), [&](const char *entry) {
		long long index =
		    copy_index_of(entry, name, stem_len, ext, ext_len, OS_CASELESS_NAMES);
		if (index < 1 || index > limit)
			return;
		auto at = static_cast<std::size_t>(index);
		if (present.size() <= at)
			present.resize(at + 1);
		present[at] = true;
	});
	if (status != 0)
		return;
	l.listed = true;
	l.limit = limit;
	l.present = std::move(present);
}

bool
known_absent(const copy_listing &l, int index)
{
	if (!l.listed || index > l.limit)
		return false;
	auto at = static_cast<std::size_t>(index);
	return at >= l.present.size() || !l.present[at];
}
