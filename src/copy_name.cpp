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
	if (digits == end || digits[0] < '1' || digits[0] > '9' || end - digits > 10)
		return 0;
	long long index = 0;
	auto [stop, ec] = std::from_chars(digits, end, index);
	return ec == std::errc() && stop == end ? index : 0;
}

std::size_t
name_position(const char *path, const char *separators)
{
	std::size_t at = 0;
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
make_temp_name(const char *file, const char *tag, const char *kind, char *dest,
               std::size_t capacity)
{
	std::size_t file_len = std::strlen(file);
	std::size_t kind_len = std::strlen(kind);
	if (file_len + 3 + TEMP_TAG_LEN + kind_len >= capacity) {
		if (capacity > 0)
			dest[0] = '\0';
		errno = ENAMETOOLONG;
		return -1;
	}
	char *p = dest;
	*p++ = '.';
	std::memcpy(p, file, file_len);
	p += file_len;
	*p++ = '.';
	std::memcpy(p, tag, TEMP_TAG_LEN);
	p += TEMP_TAG_LEN;
	*p++ = '.';
	std::memcpy(p, kind, kind_len + 1);
	return 0;
}

std::size_t
temp_name_of(const char *name, const char *kind)
{
	std::size_t len = std::strlen(name);
	std::size_t kind_len = std::strlen(kind);
	if (len < 4 + TEMP_TAG_LEN + kind_len || name[0] != '.' ||
	    std::strcmp(name + len - kind_len, kind) != 0 || name[len - kind_len - 1] != '.')
		return 0;
	const char *tag = name + len - kind_len - 1 - TEMP_TAG_LEN;
	for (std::size_t i = 0; i < TEMP_TAG_LEN; ++i)
		if (!((tag[i] >= '0' && tag[i] <= '9') || (tag[i] >= 'a' && tag[i] <= 'z')))
			return 0;
	if (tag[-1] != '.')
		return 0;
	return static_cast<std::size_t>(tag - 1 - (name + 1));
}

int
make_temp_tag(char *tag, random_pool &pool)
{
	for (std::size_t i = 0; i < TEMP_TAG_LEN;) {
		if (pool.used == sizeof pool.bytes) {
			if (os_random(pool.bytes, sizeof pool.bytes) != 0)
				return -1;
			pool.used = 0;
		}
		// 36 does not divide 256: the first 252 values give each character equally
		// often, and a byte above them is passed over.
		unsigned char b = pool.bytes[pool.used++];
		if (b < 252)
			tag[i++] = "0123456789abcdefghijklmnopqrstuvwxyz"[b % 36];
	}
	tag[TEMP_TAG_LEN] = '\0';
	return 0;
}
