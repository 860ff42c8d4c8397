#include "copy_name.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "os.h"

std::size_t
format_index(long long index, char *text)
{
	// Built by hand rather than with snprintf: this runs once per copy, and snprintf for the
	// name and the index text took a third of the tool's user-space work per copy.
	auto len =
	    static_cast<std::size_t>(std::to_chars(text, text + INDEX_TEXT_MAX, index).ptr - text);
	text[len] = '\0';
	return len;
}

long long
parse_index(const char *digits, const char *end)
{
	// Ten digits always fit a long long, so the conversion below can't overflow; "", "0", "-3" and
	// "007" all end here.
	if (digits == end || digits[0] < '1' || digits[0] > '9' || end - digits > 10)
		return 0;
	long long index = 0;
	auto [stop, ec] = std::from_chars(digits, end, index);
	// "12a" converts to 12 but stops before end, so it gives 0 too.
	return ec == std::errc() && stop == end ? index : 0;
}

std::size_t
name_position(const char *path, const char *separators)
{
	std::size_t at = 0;
	// The loop must stop at the terminator itself, as strchr would find it in any separators.
	for (std::size_t i = 0; path[i] != '\0'; ++i)
		if (std::strchr(separators, path[i]) != nullptr)
			at = i + 1;
	return at;
}

std::size_t
index_position(const char *source, const char *separators)
{
	const char *name = source + name_position(source, separators);
	const char *dot = std::strrchr(name, '.');
	return static_cast<std::size_t>((dot != nullptr ? dot : name + std::strlen(name)) - source);
}

void
parse_sample_name(const char *path, sample_name &n)
{
	// Only the pointer is kept: path must outlive n.
	n.path = path;
	n.leaf = name_position(path, OS_SEPARATORS);
	n.base = index_position(path, OS_SEPARATORS);
	n.len = std::strlen(path);
}

int
make_copy_name_from_text(const sample_name &n, char *dest, std::size_t capacity, const char *text,
                         std::size_t text_len)
{
	std::size_t base = n.base;
	const char *ext = n.path + base;
	std::size_t ext_len = n.len - base;
	// The sum leaves out the terminator, hence >=: data.bin with index 12 takes 4 + 1 + 2 + 4 = 11
	// bytes and needs a capacity of 12.
	if (base + 1 + text_len + ext_len >= capacity) {
		if (capacity > 0)
			dest[0] = '\0';
		errno = ENAMETOOLONG;
		return -1;
	}
	char *p = dest;
	std::memcpy(p, n.path, base);
	p += base;
	*p++ = '_';
	std::memcpy(p, text, text_len);
	p += text_len;
	std::memcpy(p, ext, ext_len + 1);
	return 0;
}

int
make_copy_name(const sample_name &n, char *dest, std::size_t capacity, long long index)
{
	char text[INDEX_TEXT_MAX + 1];
	std::size_t len = format_index(index, text);
	return make_copy_name_from_text(n, dest, capacity, text, len);
}

int
make_temp_name(const char *leaf, const unsigned char *random, const char *tag, char *dest,
               std::size_t capacity)
{
	std::size_t leaf_len = std::strlen(leaf);
	std::size_t tag_len = std::strlen(tag);
	if (3 + leaf_len + TEMP_RANDOM_LEN + tag_len >= capacity) {
		if (capacity > 0)
			dest[0] = '\0';
		errno = ENAMETOOLONG;
		return -1;
	}
	static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
	char *p = dest;
	*p++ = '.';
	std::memcpy(p, leaf, leaf_len);
	p += leaf_len;
	*p++ = '.';
	// 256 is not a multiple of 36: the first four characters come a little more often,
	// which costs the name under a tenth of a bit of its 41.
	for (std::size_t i = 0; i < TEMP_RANDOM_LEN; ++i)
		*p++ = DIGITS[random[i] % (sizeof DIGITS - 1)];
	*p++ = '.';
	std::memcpy(p, tag, tag_len + 1);
	return 0;
}

std::size_t
temp_name_of(const char *name, const char **tag)
{
	if (name[0] != '.')
		return 0;
	std::size_t len = std::strlen(name);
	for (const char *t : {FILL_TAG, CLEAN_TAG, PART_TAG}) {
		std::size_t tag_len = std::strlen(t);
		// The shortest copy name is "_1": at least two bytes of it.
		if (len < 3 + TEMP_RANDOM_LEN + tag_len + 2 ||
		    std::strcmp(name + len - tag_len, t) != 0)
			continue;
		const char *random = name + len - tag_len - 1 - TEMP_RANDOM_LEN;
		if (random[-1] != '.' || random[TEMP_RANDOM_LEN] != '.')
			continue;
		bool chars = true;
		for (std::size_t i = 0; i < TEMP_RANDOM_LEN; ++i)
			chars = chars && ((random[i] >= '0' && random[i] <= '9') ||
			                  (random[i] >= 'a' && random[i] <= 'z'));
		if (!chars)
			continue;
		*tag = t;
		return static_cast<std::size_t>(random - 1 - (name + 1));
	}
	return 0;
}

int
draw_random(random_pool &pool, unsigned char *out)
{
	// A new pool starts used up, so the first call fills it; one filling serves 256 / 8 = 32
	// calls.
	if (pool.used + TEMP_RANDOM_LEN > sizeof pool.bytes) {
		if (os_random(pool.bytes, sizeof pool.bytes) != 0)
			return -1;
		// Reset only after success, so a failed filling is tried again by the next call.
		pool.used = 0;
	}
	std::memcpy(out, pool.bytes + pool.used, TEMP_RANDOM_LEN);
	pool.used += TEMP_RANDOM_LEN;
	return 0;
}
